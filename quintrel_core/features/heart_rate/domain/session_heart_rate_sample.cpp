/*
 * Answers the questions about one reading from either of two sources: a table row, read at each
 * call, or a record held in the object itself. Each getter tests for the row reference first and
 * otherwise takes the record, the only other alternative. The table header is included here
 * because the sample's own header only forward-declares the table.
 */
#include "quintrel_core/features/heart_rate/domain/session_heart_rate_sample.h"

#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"

namespace quintrel {

qint64 SessionHeartRateSample::elapsedMs() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->elapsedMsAt(ref->row);
    return std::get<HeartRateSampleRecord>(value_).elapsedMs;
}

SampleInstant SessionHeartRateSample::timestamp() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->timestampAt(ref->row);
    return std::get<HeartRateSampleRecord>(value_).timestamp;
}

qint64 SessionHeartRateSample::heartRateBpm() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->heartRateBpmAt(ref->row);
    return std::get<HeartRateSampleRecord>(value_).heartRateBpm;
}

std::optional<bool> SessionHeartRateSample::sensorContactDetected() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->sensorContactDetectedAt(ref->row);
    return std::get<HeartRateSampleRecord>(value_).sensorContactDetected;
}

HeartRateSampleRecord SessionHeartRateSample::stored() const
{
    // A record is copied as it is; a row view is read field by field, which detaches the result
    // from the table.
    if (const auto *record = std::get_if<HeartRateSampleRecord>(&value_))
        return *record;
    return {elapsedMs(), timestamp(), heartRateBpm(), sensorContactDetected()};
}

// The result is a free-standing record even when this is a row view; heart rate and sensor contact
// carry over.
SessionHeartRateSample SessionHeartRateSample::copyWith(qint64 elapsedMs, SampleInstant timestamp) const
{
    HeartRateSampleRecord out = stored();
    out.elapsedMs = elapsedMs;
    out.timestamp = timestamp;
    return out;
}

bool SessionHeartRateSample::operator==(const SessionHeartRateSample &other) const
{
    const auto *a = std::get_if<RowRef>(&value_);
    const auto *b = std::get_if<RowRef>(&other.value_);
    // Row views compare by table address and row number, not by content, so a view never equals a
    // record, even one made by its own stored().
    if (a || b)
        return a && b && a->table == b->table && a->row == b->row;
    return std::get<HeartRateSampleRecord>(value_) == std::get<HeartRateSampleRecord>(other.value_);
}

} // namespace quintrel
