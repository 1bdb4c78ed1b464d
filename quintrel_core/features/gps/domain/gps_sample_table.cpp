/*
 * Stores a GPS stream as shared columns and answers row reads, blends and time searches from them.
 * A builder collects rows and hands its columns to one table; finished columns can also be adopted
 * directly. Changes copy the table object, which shares its columns, and then swap the affected
 * ones before the copy is handed out as const. A null column means that no row has that value, so
 * readers test for it first.
 */
#include "quintrel_core/features/gps/domain/gps_sample_table.h"

#include "quintrel_core/features/samples/domain/sample_row_set.h"
#include "quintrel_core/platform/number_text.h"

#include <stdexcept>
#include <string>

namespace quintrel {
namespace {

// A static object gives customFieldsAt something lasting to return by reference.
const Json &emptyJsonObject()
{
    static const Json empty = Json::object();
    return empty;
}

} // namespace

const GpsSampleTable *gpsSampleTableOf(const GpsSampleList &rows)
{
    return rows.table();
}

GpsSampleList GpsSampleTable::rows() const
{
    return GpsSampleList::ofTable(shared_from_this());
}

// The instant is the reference elapsed time in microseconds plus the base and the row's offset:
// 1500 ms, base 7000000 and offset 20 give 8500020. A row without an offset gets the elapsed part
// alone, without the base.
SampleInstant GpsSampleTable::timestampAt(int row) const
{
    std::int64_t elapsed = 0;
    referenceElapsed_->tryRead(row, elapsed);
    const qint64 reference = elapsed * 1000;
    std::int64_t offset;
    const qint64 micros = timestamps_->offsets().tryRead(row, offset) ? reference + timestamps_->base() + offset : reference;
    // The flag marks local time but is passed on inverted; without the column, no row is local.
    const bool local = localTime_ && localTime_->isTrueAt(row);
    return {micros, !local};
}

// Only the difference is scaled and rounded, so f = 0 gives row a's microseconds exactly.
SampleInstant GpsSampleTable::timestampBetween(int a, int b, double f) const
{
    const SampleInstant aTime = timestampAt(a);
    return aTime.plusMicros(roundHalfAwayFromZero(static_cast<double>(timestampAt(b).micros - aTime.micros) * f));
}

std::optional<bool> GpsSampleTable::isFreshPositionFixAt(int row) const
{
    if (!freshFix_) {
        // The row index is checked even though there is no column to read.
        checkRowIndex(row, length_);
        return std::nullopt;
    }
    return (*freshFix_)[row];
}

// Only rows with custom fields have an entry in the map; any other row number gives null.
GpsCustomFields GpsSampleTable::sharedCustomFieldsAt(int row) const
{
    if (!customFields_)
        return nullptr;
    const auto it = customFields_->find(row);
    return it == customFields_->end() ? nullptr : it->second;
}

const Json &GpsSampleTable::customFieldsAt(int row) const
{
    // The returned reference outlives this local pointer because the map holds the same object. It
    // must not be used after the table is gone.
    const auto found = sharedCustomFieldsAt(row);
    return found ? *found : emptyJsonObject();
}

qint64 GpsSampleTable::deliveryLagMsAt(int row) const
{
    // A row's own lag comes first; a null entry falls back to the table-wide lag.
    if (rowLags_)
        if (const auto lag = (*rowLags_)[row])
            return *lag;
    return deliveryLagMs_;
}

bool GpsSampleTable::hasPositionAt(int row) const
{
    const auto &lat = reals_[static_cast<size_t>(GpsRealField::latitude)];
    const auto &lon = reals_[static_cast<size_t>(GpsRealField::longitude)];
    return lat && lon && lat->hasValueAt(row) && lon->hasValueAt(row);
}

void GpsSampleTable::checkLength(int count) const
{
    checkColumnLength(count, length_);
}

GpsSampleTablePtr GpsSampleTable::withVelocity(SampleDoubleColumnPtr heading, SampleDoubleColumnPtr speed) const
{
    // Lengths are checked before the copy is made, so a mismatch leaves nothing half done. A null
    // column passes and clears that field for every row.
    if (speed)
        checkLength(speed->length());
    if (heading)
        checkLength(heading->length());
    // The copy constructor is private, which std::make_shared could not call.
    auto copy = std::shared_ptr<GpsSampleTable>(new GpsSampleTable(*this));
    copy->reals_[static_cast<size_t>(GpsRealField::speedKph)] = std::move(speed);
    copy->reals_[static_cast<size_t>(GpsRealField::headingDegrees)] = std::move(heading);
    return copy;
}

GpsSampleTablePtr GpsSampleTable::withDerivedAcceleration(SampleDoubleColumnPtr lateral, SampleDoubleColumnPtr longitudinal) const
{
    if (longitudinal)
        checkLength(longitudinal->length());
    if (lateral)
        checkLength(lateral->length());
    auto copy = std::shared_ptr<GpsSampleTable>(new GpsSampleTable(*this));
    // Longitudinal goes to X and lateral to Y, the reverse of the parameter order.
    copy->reals_[static_cast<size_t>(GpsRealField::accelerationXMetresPerSecondSquared)] = std::move(longitudinal);
    copy->reals_[static_cast<size_t>(GpsRealField::accelerationYMetresPerSecondSquared)] = std::move(lateral);
    return copy;
}

GpsSampleTablePtr GpsSampleTable::withDeliveryLag(qint64 ms) const
{
    // With per-row lags present a copy is needed even if the table-wide value already matches,
    // since those rows may differ.
    if (!rowLags_ && ms == deliveryLagMs_)
        return shared_from_this();
    auto copy = std::shared_ptr<GpsSampleTable>(new GpsSampleTable(*this));
    copy->deliveryLagMs_ = ms;
    // Lags left in place would override the new value in deliveryLagMsAt.
    copy->rowLags_.reset();
    return copy;
}

// A null axis removes the current one.
GpsSampleTablePtr GpsSampleTable::withSessionAxis(GpsSessionAxisPtr axis) const
{
    if (axis)
        checkLength(axis->length());
    auto copy = std::shared_ptr<GpsSampleTable>(new GpsSampleTable(*this));
    copy->axis_ = std::move(axis);
    return copy;
}

// Every column must be cut to the same range, so a new column member needs a line here too. The
// ordered flag is kept: part of an ordered table is ordered, and part of an unordered one still
// counts as unordered.
GpsSampleTablePtr GpsSampleTable::slice(int start, int end) const
{
    checkSliceRange(start, end, length_);
    auto copy = std::shared_ptr<GpsSampleTable>(new GpsSampleTable(*this));
    copy->length_ = end - start;
    copy->elapsed_ = elapsed_->slice(start, end);
    copy->timestamps_ = timestamps_->slice(start, end);
    // Keeps the two pointers identical when they were, so storageBytes goes on counting that
    // column once.
    copy->referenceElapsed_ = referenceElapsed_ == elapsed_ ? copy->elapsed_ : referenceElapsed_->slice(start, end);
    copy->localTime_ = localTime_ ? localTime_->slice(start, end) : nullptr;
    for (auto &column : copy->reals_)
        if (column)
            column = column->slice(start, end);
    for (auto &column : copy->ints_)
        if (column)
            column = column->slice(start, end);
    copy->freshFix_ = freshFix_ ? freshFix_->slice(start, end) : nullptr;
    // Custom fields are keyed by row number, so the map has to be cut along with the columns.
    copy->customFields_ = sliceRowMap(customFields_, start, end);
    copy->rowLags_ = rowLags_ ? rowLags_->slice(start, end) : nullptr;
    copy->axis_ = axis_ ? axis_->slice(start, end) : nullptr;
    return copy;
}

// Custom fields, the session axis and attachments are not part of the sum.
size_t GpsSampleTable::storageBytes() const
{
    size_t total = elapsed_->storageBytes() + timestamps_->storageBytes();
    if (referenceElapsed_ != elapsed_)
        total += referenceElapsed_->storageBytes();
    for (const auto &c : reals_)
        total += c ? c->storageBytes() : 0;
    for (const auto &c : ints_)
        total += c ? c->storageBytes() : 0;
    for (const auto *c : {&localTime_, &freshFix_})
        total += *c ? (*c)->storageBytes() : 0;
    total += rowLags_ ? rowLags_->storageBytes() : 0;
    return total;
}

int GpsSampleTable::lowerBoundElapsed(qint64 t, int fromRow) const
{
    // The ordered flag goes along with the search, as the column alone does not carry it.
    return sampleLowerBound(*elapsed_, t, fromRow, elapsedOrdered_);
}

std::optional<SampleRowRange> GpsSampleTable::rowRangeBetween(qint64 startMs, qint64 endMs) const
{
    if (!elapsedOrdered_)
        return std::nullopt;
    const int s = lowerBoundElapsed(startMs);
    // The end is searched from s onward, and an empty or reversed span gives an empty range at s.
    const int e = startMs < endMs ? lowerBoundElapsed(endMs, s) : s;
    return SampleRowRange{s, e};
}

GpsSampleTableBuilder::GpsSampleTableBuilder(int capacityHint)
    : time_(capacityHint), freshFix_(capacityHint),
      rowLags_(capacityHint)
{
    // One builder per field, placed so that its position equals the enum value.
    reals_.reserve(kGpsRealFieldCount);
    for (int i = 0; i < kGpsRealFieldCount; ++i)
        reals_.emplace_back(capacityHint);
    ints_.reserve(kGpsIntFieldCount);
    for (int i = 0; i < kGpsIntFieldCount; ++i)
        ints_.emplace_back(capacityHint);
}

void GpsSampleTableBuilder::add(const SessionGpsSample &sample)
{
    add(sample.stored());
}

void GpsSampleTableBuilder::add(const GpsSampleRecord &sample)
{
    time_.add(sample.elapsedMs, sample.timestamp);
    for (int i = 0; i < kGpsRealFieldCount; ++i)
        reals_[static_cast<size_t>(i)].add(sample.real(GpsRealField(i)));
    for (int i = 0; i < kGpsIntFieldCount; ++i)
        ints_[static_cast<size_t>(i)].add(sample.integer(GpsIntField(i)));
    freshFix_.add(sample.isFreshPositionFix);
    // Empty custom fields are treated like missing ones. Row numbers only grow, so the end is
    // always the right hint for the insertion.
    if (sample.customFields && !sample.customFields->empty()) {
        if (!customFields_)
            customFields_ = std::make_shared<GpsSampleTable::CustomFieldMap>();
        customFields_->emplace_hint(customFields_->end(), rowCount_, sample.customFields);
    }
    if (!deliveryLagMs_)
        deliveryLagMs_ = sample.deliveryLagMs;
    // The lag column starts only when a lag differs from the first one, and earlier rows are then
    // filled in. Lags 20, 20, 35 add 20 twice at the third row, then 35 below.
    if (!hasLagColumn_ && sample.deliveryLagMs != *deliveryLagMs_) {
        hasLagColumn_ = true;
        for (int i = 0; i < rowCount_; ++i)
            rowLags_.add(*deliveryLagMs_);
    }
    if (hasLagColumn_)
        rowLags_.add(sample.deliveryLagMs);
    // Must come last, because the steps above use the count as the current row's number.
    ++rowCount_;
}

GpsSampleTablePtr GpsSampleTableBuilder::build()
{
    auto table = std::shared_ptr<GpsSampleTable>(new GpsSampleTable());
    table->length_ = rowCount_;
    auto time = time_.build();
    table->elapsedOrdered_ = time.elapsedOrdered;
    table->elapsed_ = std::move(time.elapsed);
    table->timestamps_ = std::move(time.timestamps);
    // Sharing the pointer makes timestampAt start from the row's own elapsed time.
    table->referenceElapsed_ = table->elapsed_;
    table->localTime_ = std::move(time.localTime);
    for (int i = 0; i < kGpsRealFieldCount; ++i)
        table->reals_[static_cast<size_t>(i)] = reals_[static_cast<size_t>(i)].build();
    for (int i = 0; i < kGpsIntFieldCount; ++i)
        table->ints_[static_cast<size_t>(i)] = ints_[static_cast<size_t>(i)].build();
    table->freshFix_ = freshFix_.build();
    // The map is moved out, which is one reason a builder serves for one table.
    table->customFields_ = std::move(customFields_);
    // A builder that received no rows has no first lag and gives 0.
    table->deliveryLagMs_ = deliveryLagMs_.value_or(0);
    if (hasLagColumn_)
        table->rowLags_ = rowLags_.build();
    return table;
}

GpsSampleTablePtr GpsSampleTableBuilder::fromColumns(SampleTimeColumns time, const GpsSampleTable::RealColumns &reals,
                                                     const GpsSampleTable::IntColumns &ints, SampleBoolColumnPtr freshFix)
{
    auto table = std::shared_ptr<GpsSampleTable>(new GpsSampleTable());
    // Read before the column is moved away below. The elapsed column must not be null, and its
    // length is what the field columns are checked against.
    table->length_ = time.elapsed->length();
    table->elapsedOrdered_ = time.elapsedOrdered;
    table->elapsed_ = std::move(time.elapsed);
    table->timestamps_ = std::move(time.timestamps);
    table->referenceElapsed_ = table->elapsed_;
    table->localTime_ = std::move(time.localTime);
    table->reals_ = reals;
    table->ints_ = ints;
    table->freshFix_ = std::move(freshFix);
    for (const auto &c : reals)
        if (c)
            table->checkLength(c->length());
    for (const auto &c : ints)
        if (c)
            table->checkLength(c->length());
    if (table->freshFix_)
        table->checkLength(table->freshFix_->length());
    return table;
}

GpsSampleTablePtr sharedGpsSampleTableOf(const GpsSampleList &rows)
{
    // A subset does not count as a table, so its rows are copied into a new one, numbered from 0
    // and without the source table's session axis.
    if (rows.table())
        return std::static_pointer_cast<const GpsSampleTable>(rows.sourceTable());
    GpsSampleTableBuilder builder(rows.size());
    for (const auto &row : rows)
        builder.add(row.stored());
    return builder.build();
}

} // namespace quintrel
