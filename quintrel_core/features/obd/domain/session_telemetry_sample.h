/*
 * Declares the two forms of a vehicle sample and the sample type that hides which one is in use.
 * The record has ordinary named members, and arrays of member pointers, generated from the shared
 * field lists, let loops reach the same members by enum index. The sample type holds either such a
 * record or a table pointer with a row number. Its named getters are generated from the same lists
 * and go through the two indexed accessors, so a new channel has to be added to the lists and to
 * the record together.
 */
#pragma once

#include "quintrel_core/features/obd/domain/telemetry_sample_fields.h"
#include "quintrel_core/features/samples/domain/sample_instant.h"

#include <QtCore/QtGlobal>

#include <array>
#include <cstddef>
#include <optional>
#include <variant>

namespace quintrel {

// A forward declaration is enough because this header holds only a pointer and a reference to the
// table; the code that reads rows includes the full type.
class ObdSampleTable;

// A free-standing vehicle sample; members in the sample's field order, which designated
// initialisers must keep.
struct TelemetrySampleRecord {
    qint64 elapsedMs = 0;
    SampleInstant timestamp;
    std::optional<qint64> speedKph;
    std::optional<qint64> rpm;
    std::optional<double> throttlePositionPercent;
    std::optional<double> acceleratorPedalPositionPercent;
    std::optional<double> relativeThrottlePositionPercent;
    std::optional<double> brakePositionPercent;
    std::optional<qint64> coolantTemperatureCelsius;
    std::optional<double> batteryVoltage;
    std::optional<double> engineLoadPercent;
    std::optional<qint64> intakeAirTemperatureCelsius;
    std::optional<qint64> ambientAirTemperatureCelsius;
    std::optional<qint64> oilTemperatureCelsius;
    std::optional<double> fuelLevelPercent;
    std::optional<double> fuelRateLitresPerHour;
    std::optional<qint64> manifoldAbsolutePressureKpa;
    std::optional<double> reportedManifoldRelativePressureKpa;
    std::optional<double> barometricPressureKpa;
    std::optional<double> massAirFlowGramsPerSecond;
    std::optional<double> timingAdvanceDegrees;
    std::optional<double> tyrePressureFlKpa;
    std::optional<double> tyrePressureFrKpa;
    std::optional<double> tyrePressureRlKpa;
    std::optional<double> tyrePressureRrKpa;
    std::optional<double> tyreTemperatureFlCelsius;
    std::optional<double> tyreTemperatureFrCelsius;
    std::optional<double> tyreTemperatureRlCelsius;
    std::optional<double> tyreTemperatureRrCelsius;
    std::optional<qint64> selectedGear;
    // Kept outside the indexed channels, as are the two device fields below, so loops over the
    // field enums do not touch them and they must be copied and compared by name.
    bool gearReported = false;
    std::optional<bool> deviceCapturedAtIsDeviceClock;
    std::optional<SampleInstant> deviceCapturedAt;

    // The enum value is the index into the member-pointer array, and the pointer found there is
    // applied to this record. No range check is made, so the value must be a declared field. The
    // result refers into the record and lives as long as it does.
    const std::optional<double> &real(ObdRealField field) const
    {
        return this->*realMembers()[static_cast<std::size_t>(field)];
    }
    // The writable form lets a loop assign by index, as in out.real(field) = value.
    std::optional<double> &real(ObdRealField field) { return this->*realMembers()[static_cast<std::size_t>(field)]; }
    const std::optional<qint64> &integer(ObdIntField field) const
    {
        return this->*intMembers()[static_cast<std::size_t>(field)];
    }
    std::optional<qint64> &integer(ObdIntField field) { return this->*intMembers()[static_cast<std::size_t>(field)]; }

    // Inline, so that a loop over the fields reads the members directly.
    using RealMember = std::optional<double> TelemetrySampleRecord::*;
    using IntMember = std::optional<qint64> TelemetrySampleRecord::*;
    // Only declared here, because the arrays they return list members of this struct and are
    // defined after it is complete.
    static constexpr const std::array<RealMember, kObdRealFieldCount> &realMembers();
    static constexpr const std::array<IntMember, kObdIntFieldCount> &intMembers();

    bool operator==(const TelemetrySampleRecord &other) const;
};

// The index argument is ignored: a pointer's place in the array comes from its place in the list.
// List order and index values must therefore agree, or real() and integer() would reach the wrong
// member.
#define QUINTREL_MEMBER(name, index) &TelemetrySampleRecord::name,
// A list longer than the count fails to compile, but a shorter one would leave null member
// pointers at the end, so the count has to follow the list.
inline constexpr std::array<TelemetrySampleRecord::RealMember, kObdRealFieldCount> kObdRecordRealMembers{
    QUINTREL_OBD_REAL_FIELDS(QUINTREL_MEMBER)};
inline constexpr std::array<TelemetrySampleRecord::IntMember, kObdIntFieldCount> kObdRecordIntMembers{
    QUINTREL_OBD_INT_FIELDS(QUINTREL_MEMBER)};
#undef QUINTREL_MEMBER

constexpr const std::array<TelemetrySampleRecord::RealMember, kObdRealFieldCount> &TelemetrySampleRecord::realMembers()
{
    return kObdRecordRealMembers;
}
constexpr const std::array<TelemetrySampleRecord::IntMember, kObdIntFieldCount> &TelemetrySampleRecord::intMembers()
{
    return kObdRecordIntMembers;
}

// The six channels the playback data resolves from a sample's own readings.
struct ResolvedTelemetryChannels {
    // An empty value here means the channel resolved to nothing, and withResolvedChannels() passes
    // that on as a cleared field.
    std::optional<qint64> speedKph;
    std::optional<qint64> rpm;
    std::optional<double> throttlePositionPercent;
    std::optional<double> acceleratorPedalPositionPercent;
    std::optional<double> relativeThrottlePositionPercent;
    std::optional<double> brakePositionPercent;
};

// One vehicle sample: a view of a table row (valid while the table lives) or a free-standing
// record. Row views are equal when they share the table and index; records compare by value.
class SessionTelemetrySample {
public:
    // Not explicit, so functions can build a record and return it directly where a sample is
    // expected.
    SessionTelemetrySample(TelemetrySampleRecord record) : value_(std::move(record)) {}
    // Keeps the table's address without sharing ownership, so a temporary table must not be passed
    // and the table must stay in place while the view is used. The row is not checked here.
    SessionTelemetrySample(const ObdSampleTable &table, int row) : value_(RowRef{&table, row}) {}

    // Index 0 is RowRef, so the order of the variant's alternatives matters to this test.
    bool isRowView() const { return value_.index() == 0; }
    const ObdSampleTable *table() const;
    int rowIndex() const;
    // The fields of a free-standing sample; null for a row view.
    const TelemetrySampleRecord *record() const { return std::get_if<TelemetrySampleRecord>(&value_); }

    qint64 elapsedMs() const;
    SampleInstant timestamp() const;
    std::optional<double> real(ObdRealField field) const;
    std::optional<qint64> integer(ObdIntField field) const;
// Generates one named getter per listed channel, such as rpm(), which forwards to
// integer(ObdIntField::rpm) and so works for both forms.
#define QUINTREL_INT_GETTER(name, index) std::optional<qint64> name() const { return integer(ObdIntField::name); }
    QUINTREL_OBD_INT_FIELDS(QUINTREL_INT_GETTER)
#undef QUINTREL_INT_GETTER
#define QUINTREL_REAL_GETTER(name, index) std::optional<double> name() const { return real(ObdRealField::name); }
    QUINTREL_OBD_REAL_FIELDS(QUINTREL_REAL_GETTER)
#undef QUINTREL_REAL_GETTER
    bool gearReported() const;
    std::optional<bool> deviceCapturedAtIsDeviceClock() const;
    std::optional<SampleInstant> deviceCapturedAt() const;

    // True when the sample carries no channel value and no device capture time.
    bool isGap() const;

    TelemetrySampleRecord stored() const;
    SessionTelemetrySample copyWith(qint64 elapsedMs, std::optional<SampleInstant> timestamp = std::nullopt) const;
    SessionTelemetrySample withResolvedChannels(const ResolvedTelemetryChannels &channels) const;

    bool operator==(const SessionTelemetrySample &other) const;

private:
    struct RowRef {
        const ObdSampleTable *table;
        int row;
    };
    // Set by the constructors to one of the two forms; no member function changes it afterwards.
    std::variant<RowRef, TelemetrySampleRecord> value_;
};

} // namespace quintrel
