/*
 * Stores heart-rate samples by column and rebuilds single readings from a row number. The builder
 * appends each sample to five column builders in step, and build() moves control to an immutable
 * table shared by pointer. Timestamps are stored against the elapsed time, so writing and reading
 * must derive the same reference.
 */
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"

#include "quintrel_core/features/samples/domain/sample_row_set.h"

namespace quintrel {

HeartRateSampleList HeartRateSampleTable::rows() const
{
    return HeartRateSampleList::ofTable(shared_from_this());
}

SampleInstant HeartRateSampleTable::timestampAt(int row) const
{
    // Must match the reference used in add(): 2500 ms gives 2500000 µs, which is also the answer
    // when the row has no stored timestamp.
    const qint64 reference = elapsedMsAt(row) * 1000;
    return {timestamps_->at(row, reference).value_or(reference), !(localTime_ && localTime_->isTrueAt(row))};
}

std::optional<bool> HeartRateSampleTable::sensorContactDetectedAt(int row) const
{
    // Checked here because without a contact column nothing else would look at the row.
    checkRowIndex(row, length_);
    return contact_ ? (*contact_)[row] : std::nullopt;
}

HeartRateSampleTableBuilder::HeartRateSampleTableBuilder(int capacityHint)
    : elapsed_(capacityHint), heartRates_(capacityHint), contact_(capacityHint), timestamps_(capacityHint),
      localTime_(capacityHint)
{
}

void HeartRateSampleTableBuilder::add(const HeartRateSampleRecord &sample)
{
    elapsed_.add(sample.elapsedMs);
    heartRates_.add(sample.heartRateBpm);
    contact_.add(sample.sensorContactDetected);
    timestamps_.add(sample.timestamp.micros, sample.elapsedMs * 1000);
    // Only local times leave a mark; UTC rows stay empty, and a missing column reads as UTC.
    localTime_.add(sample.timestamp.isUtc ? std::nullopt : std::optional<bool>(true));
    ++rowCount_;
}

HeartRateSampleTablePtr HeartRateSampleTableBuilder::build()
{
    // The constructor is private, so make_shared cannot reach it.
    auto table = std::shared_ptr<HeartRateSampleTable>(new HeartRateSampleTable());
    table->length_ = rowCount_;
    table->elapsed_ = elapsed_.build();
    // The accessors dereference this column untested, so a null result becomes an empty column;
    // contact_ and localTime_ may stay null.
    if (!table->elapsed_)
        table->elapsed_ = std::make_shared<SampleIntColumn>();
    table->heartRates_ = heartRates_.build();
    if (!table->heartRates_)
        table->heartRates_ = std::make_shared<SampleIntColumn>();
    table->contact_ = contact_.build();
    table->timestamps_ = timestamps_.build();
    if (!table->timestamps_)
        table->timestamps_ = std::make_shared<SampleOffsetColumn>();
    table->localTime_ = localTime_.build();
    return table;
}

} // namespace quintrel
