/*
 * Keeps vehicle samples as parallel columns in which a null channel or flag column stands for no
 * value in the whole table. The builder appends one entry per row to its column builders, and
 * build() hands the finished columns to a table. Reads decode in a chain: the reference elapsed
 * time gives the timestamp, and the timestamp gives the device capture time. Edits and slices copy
 * the table object and replace just the columns concerned, sharing the rest through their
 * pointers. The receipt-order flag travels with the elapsed column and decides how time lookups
 * run.
 */
#include "quintrel_core/features/obd/domain/obd_sample_table.h"

#include "quintrel_core/features/samples/domain/sample_row_set.h"

#include <stdexcept>
#include <string>

namespace quintrel {

const ObdSampleTable *obdSampleTableOf(const TelemetrySampleList &rows)
{
    return rows.table();
}

ObdSampleTablePtr sharedObdSampleTableOf(const TelemetrySampleList &rows)
{
    if (rows.empty())
        return nullptr;
    // The cast keeps shared ownership of the existing table, so no row is copied; a list without a
    // table is rebuilt row by row below.
    if (rows.table())
        return std::static_pointer_cast<const ObdSampleTable>(rows.sourceTable());
    ObdSampleTableBuilder builder(rows.size());
    for (const auto &row : rows)
        builder.add(row.stored());
    return builder.build();
}

TelemetrySampleList ObdSampleTable::rows() const
{
    return TelemetrySampleList::ofTable(shared_from_this());
}

// Adds reference elapsed time, column base and row offset, in microseconds: 1500 ms with base
// 1,000,000 and offset 250 gives 2,500,250. A row without a readable offset falls back to its
// reference time alone.
SampleInstant ObdSampleTable::timestampAt(int row) const
{
    std::int64_t elapsed = 0;
    referenceElapsed_->tryRead(row, elapsed);
    const qint64 reference = elapsed * 1000;
    std::int64_t offset;
    const qint64 micros = timestamps_->offsets().tryRead(row, offset) ? reference + timestamps_->base() + offset : reference;
    // The stored flag marks local time, so a missing column or an unset row reads as UTC.
    return {micros, !(localTime_ && localTime_->isTrueAt(row))};
}

bool ObdSampleTable::gearReportedAt(int row) const
{
    checkRowIndex(row, length_);
    return gearReported_ && gearReported_->isTrueAt(row);
}

std::optional<bool> ObdSampleTable::deviceCapturedAtIsDeviceClockAt(int row) const
{
    checkRowIndex(row, length_);
    return deviceClock_ ? (*deviceClock_)[row] : std::nullopt;
}

// The stored offset counts from the row's own timestamp, as add() wrote it. That timestamp rests
// on the reference elapsed times, so capture times stay put after withElapsedMs().
std::optional<SampleInstant> ObdSampleTable::deviceCapturedAtAt(int row) const
{
    checkRowIndex(row, length_);
    if (!deviceCaptured_ || !deviceCaptured_->hasValueAt(row))
        return std::nullopt;
    const qint64 micros = *deviceCaptured_->at(row, timestampAt(row).micros);
    return SampleInstant{micros, !(deviceCapturedLocal_ && deviceCapturedLocal_->isTrueAt(row))};
}

// A gap has neither a device capture time nor a value in any real or integer channel. The
// gear-reported and device-clock flags don't count, so a row carrying just those is still a gap.
bool ObdSampleTable::isGapAt(int row) const
{
    checkRowIndex(row, length_);
    if (deviceCaptured_ && deviceCaptured_->hasValueAt(row))
        return false;
    for (const auto &column : doubles_)
        if (column && column->hasValueAt(row))
            return false;
    for (const auto &column : ints_)
        if (column && column->hasValueAt(row))
            return false;
    return true;
}

void ObdSampleTable::checkLength(int count) const
{
    checkColumnLength(count, length_);
}

// Validates the whole column before copying and works out the receipt order again, because the old
// flag says nothing about the new times. Equal neighbours keep the order, while 100, 100, 90
// breaks it.
ObdSampleTablePtr ObdSampleTable::withElapsedMs(SampleIntColumnPtr elapsed) const
{
    if (!elapsed)
        throw std::invalid_argument("A vehicle table needs an elapsed column.");
    checkLength(elapsed->length());
    bool ordered = true;
    std::optional<qint64> previous;
    for (int row = 0; row < elapsed->length(); ++row) {
        const auto value = (*elapsed)[row];
        if (!value)
            throw std::invalid_argument("Every row needs an elapsed time.");
        if (previous && *value < *previous)
            ordered = false;
        previous = value;
    }
    // Copies pointers, not column data. referenceElapsed_ is deliberately left on the old column,
    // since the timestamp offsets were taken against it.
    auto copy = std::shared_ptr<ObdSampleTable>(new ObdSampleTable(*this));
    copy->elapsed_ = std::move(elapsed);
    copy->inReceiptOrder_ = ordered;
    return copy;
}

// The gear-reported marks are left as they are, whatever happens to the gear values.
ObdSampleTablePtr ObdSampleTable::withSelectedGear(SampleIntColumnPtr gear) const
{
    if (gear)
        checkLength(gear->length());
    auto copy = std::shared_ptr<ObdSampleTable>(new ObdSampleTable(*this));
    copy->ints_[static_cast<size_t>(ObdIntField::selectedGear)] = std::move(gear);
    return copy;
}

ObdSampleTablePtr ObdSampleTable::slice(int start, int end) const
{
    checkSliceRange(start, end, length_);
    auto copy = std::shared_ptr<ObdSampleTable>(new ObdSampleTable(*this));
    // The order flag is carried over unchanged: a run of ordered rows is still ordered, and a
    // slice of an unordered table stays marked unordered even if its own rows happen to rise.
    copy->length_ = end - start;
    copy->elapsed_ = elapsed_->slice(start, end);
    copy->timestamps_ = timestamps_->slice(start, end);
    // Keeps the two pointers equal when they were equal before, so the slice doesn't hold the same
    // times twice and storageBytes() counts them once.
    copy->referenceElapsed_ = referenceElapsed_ == elapsed_ ? copy->elapsed_ : referenceElapsed_->slice(start, end);
    auto sliceBool = [&](const SampleBoolColumnPtr &c) { return c ? c->slice(start, end) : nullptr; };
    copy->localTime_ = sliceBool(localTime_);
    copy->gearReported_ = sliceBool(gearReported_);
    copy->deviceClock_ = sliceBool(deviceClock_);
    copy->deviceCapturedLocal_ = sliceBool(deviceCapturedLocal_);
    copy->deviceCaptured_ = deviceCaptured_ ? deviceCaptured_->slice(start, end) : nullptr;
    for (auto &column : copy->doubles_)
        if (column)
            column = column->slice(start, end);
    for (auto &column : copy->ints_)
        if (column)
            column = column->slice(start, end);
    return copy;
}

// Counts the reference times separately only after withElapsedMs() has split them from the elapsed
// times. Columns shared with another table are counted in full for both.
size_t ObdSampleTable::storageBytes() const
{
    size_t total = elapsed_->storageBytes() + timestamps_->storageBytes();
    if (referenceElapsed_ != elapsed_)
        total += referenceElapsed_->storageBytes();
    for (const auto &c : doubles_)
        total += c ? c->storageBytes() : 0;
    for (const auto &c : ints_)
        total += c ? c->storageBytes() : 0;
    for (const auto *c : {&localTime_, &gearReported_, &deviceClock_, &deviceCapturedLocal_})
        total += *c ? (*c)->storageBytes() : 0;
    total += deviceCaptured_ ? deviceCaptured_->storageBytes() : 0;
    return total;
}

int ObdSampleTable::lowerBoundElapsed(qint64 t, int fromRow) const
{
    return sampleLowerBound(*elapsed_, t, fromRow, inReceiptOrder_);
}

// An ordered table is needed because one row range can't describe matches scattered among other
// rows. For times 0, 50, 100, 150 the window 50 to 150 gives rows 1 to 3, end excluded.
std::optional<SampleRowRange> ObdSampleTable::rowRangeBetween(qint64 startMs, qint64 endMs) const
{
    if (!inReceiptOrder_)
        return std::nullopt;
    const int s = lowerBoundElapsed(startMs);
    // The second search can start at s because the end lies later; an empty or reversed window
    // gives an empty range at s.
    const int e = startMs < endMs ? lowerBoundElapsed(endMs, s) : s;
    return SampleRowRange{s, e};
}

ObdSampleTableBuilder::ObdSampleTableBuilder(int capacityHint)
    : time_(capacityHint), gearReported_(capacityHint),
      deviceClock_(capacityHint), deviceCaptured_(capacityHint), deviceCapturedLocal_(capacityHint)
{
    // Builders are created in field order, so index i here is the same field as index i in the
    // table's arrays.
    doubles_.reserve(kObdRealFieldCount);
    for (int i = 0; i < kObdRealFieldCount; ++i)
        doubles_.emplace_back(capacityHint);
    ints_.reserve(kObdIntFieldCount);
    for (int i = 0; i < kObdIntFieldCount; ++i)
        ints_.emplace_back(capacityHint);
}

void ObdSampleTableBuilder::addSample(const SessionTelemetrySample &sample)
{
    add(sample.stored());
}

// Each column builder receives exactly one entry per call, null included. Skipping a null would
// shift the later values of that column onto the wrong rows.
void ObdSampleTableBuilder::add(const TelemetrySampleRecord &sample)
{
    time_.add(sample.elapsedMs, sample.timestamp);
    for (int i = 0; i < kObdRealFieldCount; ++i)
        doubles_[static_cast<size_t>(i)].add(sample.real(ObdRealField(i)));
    for (int i = 0; i < kObdIntFieldCount; ++i)
        ints_[static_cast<size_t>(i)].add(sample.integer(ObdIntField(i)));
    // Stores true or null, never false; gearReportedAt() reads null as false, and a session
    // without marks needs no column.
    gearReported_.add(sample.gearReported ? std::optional<bool>(true) : std::nullopt);
    deviceClock_.add(sample.deviceCapturedAtIsDeviceClock);
    // The row's timestamp is the base of the offset and must be the same instant that
    // deviceCapturedAtAt() adds back.
    deviceCaptured_.add(sample.deviceCapturedAt ? std::optional<qint64>(sample.deviceCapturedAt->micros) : std::nullopt,
                        sample.timestamp.micros);
    deviceCapturedLocal_.add(sample.deviceCapturedAt && !sample.deviceCapturedAt->isUtc ? std::optional<bool>(true)
                                                                                       : std::nullopt);
    ++rowCount_;
}

ObdSampleTablePtr ObdSampleTableBuilder::build()
{
    auto table = std::shared_ptr<ObdSampleTable>(new ObdSampleTable());
    table->length_ = rowCount_;
    auto time = time_.build();
    table->inReceiptOrder_ = time.elapsedOrdered;
    table->elapsed_ = std::move(time.elapsed);
    table->timestamps_ = std::move(time.timestamps);
    // Shares the column just moved into the table; time.elapsed is already empty here. Timestamps
    // decode against it until withElapsedMs() replaces elapsed_ alone.
    table->referenceElapsed_ = table->elapsed_;
    table->localTime_ = std::move(time.localTime);
    for (int i = 0; i < kObdRealFieldCount; ++i)
        table->doubles_[static_cast<size_t>(i)] = doubles_[static_cast<size_t>(i)].build();
    for (int i = 0; i < kObdIntFieldCount; ++i)
        table->ints_[static_cast<size_t>(i)] = ints_[static_cast<size_t>(i)].build();
    table->gearReported_ = gearReported_.build();
    table->deviceClock_ = deviceClock_.build();
    table->deviceCaptured_ = deviceCaptured_.build();
    table->deviceCapturedLocal_ = deviceCapturedLocal_.build();
    return table;
}

// The elapsed column must be present, as it sets the table's length, and the timestamp offsets
// must have been taken against it. Gear-reported and local capture flags stay null, so they read
// as false and UTC.
ObdSampleTablePtr ObdSampleTableBuilder::fromColumns(SampleTimeColumns time, const ObdSampleTable::RealColumns &doubles,
                                                     const ObdSampleTable::IntColumns &ints, SampleBoolColumnPtr deviceClock,
                                                     SampleOffsetColumnPtr deviceCaptured)
{
    auto table = std::shared_ptr<ObdSampleTable>(new ObdSampleTable());
    table->length_ = time.elapsed->length();
    table->inReceiptOrder_ = time.elapsedOrdered;
    table->elapsed_ = std::move(time.elapsed);
    table->timestamps_ = std::move(time.timestamps);
    table->referenceElapsed_ = table->elapsed_;
    table->localTime_ = std::move(time.localTime);
    table->doubles_ = doubles;
    table->ints_ = ints;
    table->deviceClock_ = std::move(deviceClock);
    table->deviceCaptured_ = std::move(deviceCaptured);
    // Null columns are skipped because they have no length to compare; a present one must match
    // the elapsed column row for row.
    for (const auto &c : doubles)
        if (c)
            table->checkLength(c->length());
    for (const auto &c : ints)
        if (c)
            table->checkLength(c->length());
    if (table->deviceClock_)
        table->checkLength(table->deviceClock_->length());
    if (table->deviceCaptured_)
        table->checkLength(table->deviceCaptured_->length());
    return table;
}

} // namespace quintrel
