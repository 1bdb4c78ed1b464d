/*
 * Reads one vehicle sample from either of two sources, a row of a shared table or a record held by
 * the sample itself. The accessors test which source the variant holds and pass the request on, so
 * callers need not know the difference. Operations that change fields first take a full copy with
 * stored(), edit that record and return it as a new sample, which leaves the table and the
 * original untouched. Equality follows the source as well, by position for rows and by content for
 * records.
 */
#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"

#include "quintrel_core/features/obd/domain/obd_sample_table.h"

#include <cmath>

namespace quintrel {

// Two NaN readings count as equal here, unlike with the built-in comparison; without that, a
// record holding NaN would differ from its own copy. A missing reading still differs from a NaN
// one.
bool TelemetrySampleRecord::operator==(const TelemetrySampleRecord &other) const
{
    if (elapsedMs != other.elapsedMs || !(timestamp == other.timestamp) || gearReported != other.gearReported
        || deviceCapturedAtIsDeviceClock != other.deviceCapturedAtIsDeviceClock || deviceCapturedAt != other.deviceCapturedAt)
        return false;
    // The loops cast plain integers to the enums, which relies on the field indices running from 0
    // to the count without holes.
    for (int i = 0; i < kObdIntFieldCount; ++i)
        if (integer(ObdIntField(i)) != other.integer(ObdIntField(i)))
            return false;
    for (int i = 0; i < kObdRealFieldCount; ++i) {
        const auto a = real(ObdRealField(i));
        const auto b = other.real(ObdRealField(i));
        if (a.has_value() != b.has_value() || (a && !(*a == *b || (std::isnan(*a) && std::isnan(*b)))))
            return false;
    }
    return true;
}

const ObdSampleTable *SessionTelemetrySample::table() const
{
    return isRowView() ? std::get<0>(value_).table : nullptr;
}

int SessionTelemetrySample::rowIndex() const
{
    // A free-standing record has no row, so it answers -1, matching the null pointer from table().
    return isRowView() ? std::get<0>(value_).row : -1;
}

qint64 SessionTelemetrySample::elapsedMs() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->elapsedMsAt(ref->row);
    return std::get<TelemetrySampleRecord>(value_).elapsedMs;
}

SampleInstant SessionTelemetrySample::timestamp() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->timestampAt(ref->row);
    return std::get<TelemetrySampleRecord>(value_).timestamp;
}

std::optional<double> SessionTelemetrySample::real(ObdRealField field) const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->realAt(field, ref->row);
    return std::get<TelemetrySampleRecord>(value_).real(field);
}

std::optional<qint64> SessionTelemetrySample::integer(ObdIntField field) const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->intAt(field, ref->row);
    return std::get<TelemetrySampleRecord>(value_).integer(field);
}

bool SessionTelemetrySample::gearReported() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->gearReportedAt(ref->row);
    return std::get<TelemetrySampleRecord>(value_).gearReported;
}

std::optional<bool> SessionTelemetrySample::deviceCapturedAtIsDeviceClock() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->deviceCapturedAtIsDeviceClockAt(ref->row);
    return std::get<TelemetrySampleRecord>(value_).deviceCapturedAtIsDeviceClock;
}

std::optional<SampleInstant> SessionTelemetrySample::deviceCapturedAt() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->deviceCapturedAtAt(ref->row);
    return std::get<TelemetrySampleRecord>(value_).deviceCapturedAt;
}

bool SessionTelemetrySample::isGap() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->isGapAt(ref->row);
    const auto &record = std::get<TelemetrySampleRecord>(value_);
    // A capture time alone is enough to make the record more than a gap. The gear-reported flag
    // and the device-clock flag are not consulted, so a record that sets nothing else is still a
    // gap.
    if (record.deviceCapturedAt)
        return false;
    for (int i = 0; i < kObdRealFieldCount; ++i)
        if (record.real(ObdRealField(i)))
            return false;
    for (int i = 0; i < kObdIntFieldCount; ++i)
        if (record.integer(ObdIntField(i)))
            return false;
    return true;
}

// Gives an independent record whatever the source: a held record is copied, and a row view is read
// field by field through the accessors. The result no longer depends on the table's lifetime.
TelemetrySampleRecord SessionTelemetrySample::stored() const
{
    if (const auto *record = std::get_if<TelemetrySampleRecord>(&value_))
        return *record;
    TelemetrySampleRecord out;
    out.elapsedMs = elapsedMs();
    out.timestamp = timestamp();
    for (int i = 0; i < kObdRealFieldCount; ++i)
        out.real(ObdRealField(i)) = real(ObdRealField(i));
    for (int i = 0; i < kObdIntFieldCount; ++i)
        out.integer(ObdIntField(i)) = integer(ObdIntField(i));
    out.gearReported = gearReported();
    out.deviceCapturedAtIsDeviceClock = deviceCapturedAtIsDeviceClock();
    out.deviceCapturedAt = deviceCapturedAt();
    return out;
}

// An omitted timestamp keeps the current one, while the elapsed time is replaced in every case.
// The result is a free-standing record even when this sample is a row view.
SessionTelemetrySample SessionTelemetrySample::copyWith(qint64 elapsedMs, std::optional<SampleInstant> timestamp) const
{
    TelemetrySampleRecord out = stored();
    out.elapsedMs = elapsedMs;
    if (timestamp)
        out.timestamp = *timestamp;
    return out;
}

SessionTelemetrySample SessionTelemetrySample::withResolvedChannels(const ResolvedTelemetryChannels &channels) const
{
    // The six channels are overwritten as they come, so an empty resolved channel clears the
    // sample's own reading instead of keeping it. All other fields carry over from the copy.
    TelemetrySampleRecord out = stored();
    out.speedKph = channels.speedKph;
    out.rpm = channels.rpm;
    out.throttlePositionPercent = channels.throttlePositionPercent;
    out.acceleratorPedalPositionPercent = channels.acceleratorPedalPositionPercent;
    out.relativeThrottlePositionPercent = channels.relativeThrottlePositionPercent;
    out.brakePositionPercent = channels.brakePositionPercent;
    return out;
}

bool SessionTelemetrySample::operator==(const SessionTelemetrySample &other) const
{
    const auto *a = std::get_if<RowRef>(&value_);
    const auto *b = std::get_if<RowRef>(&other.value_);
    // Once either side is a row view, both must be. A row view and a record taken from it with
    // stored() therefore compare unequal although their fields agree.
    if (a || b)
        return a && b && a->table == b->table && a->row == b->row;
    return std::get<TelemetrySampleRecord>(value_) == std::get<TelemetrySampleRecord>(other.value_);
}

} // namespace quintrel
