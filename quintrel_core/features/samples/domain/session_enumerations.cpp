/*
 * Turns the session enumerations into the text they are stored as and back again. Reading a name
 * scans a table of values and compares each one's enumName, so the two directions share one
 * spelling. Vehicle types are the exception: they are read by a direct test for "kart" and fall
 * back to car, where the other readers return nullopt for an unknown name.
 */
#include "quintrel_core/features/samples/domain/session_enumerations.h"

#include <array>

namespace quintrel {

namespace {

template <typename E, std::size_t N>
std::optional<E> fromName(const std::array<E, N> &values, const QString &name)
{
    for (E v : values) {
        // The match is exact and case-sensitive: "inLap" is found, "inlap" is not.
        if (enumName(v) == name)
            return v;
    }
    return std::nullopt;
}

// These tables decide what can be read back: an enumerator given a name below but left out of its
// table is written as text that fromName then rejects.
constexpr std::array kPhases{SessionRecordingPhase::recording, SessionRecordingPhase::complete,
                             SessionRecordingPhase::failed};
constexpr std::array kSaveStates{SessionFirebaseSaveState::pending, SessionFirebaseSaveState::saved,
                                 SessionFirebaseSaveState::notSaved};
constexpr std::array kLapTypes{SessionLapType::out, SessionLapType::timed, SessionLapType::inLap};
constexpr std::array kGearSources{SessionGearSource::none, SessionGearSource::synthetic, SessionGearSource::obd};
constexpr std::array kCaptureClocks{SessionCaptureClock::host, SessionCaptureClock::device};

} // namespace

QString enumName(VehicleType value) { return value == VehicleType::kart ? QStringLiteral("kart") : QStringLiteral("car"); }

QString enumName(SessionRecordingPhase value)
{
    switch (value) {
    case SessionRecordingPhase::recording: return QStringLiteral("recording");
    case SessionRecordingPhase::failed: return QStringLiteral("failed");
    // Leaves the switch for the shared return, which also catches a value outside the enumerators.
    // A new enumerator without its own case would therefore be written as "complete".
    case SessionRecordingPhase::complete: break;
    }
    return QStringLiteral("complete");
}

QString enumName(SessionFirebaseSaveState value)
{
    switch (value) {
    case SessionFirebaseSaveState::pending: return QStringLiteral("pending");
    case SessionFirebaseSaveState::saved: return QStringLiteral("saved");
    case SessionFirebaseSaveState::notSaved: break;
    }
    return QStringLiteral("notSaved");
}

QString enumName(SessionLapType value)
{
    switch (value) {
    case SessionLapType::out: return QStringLiteral("out");
    case SessionLapType::inLap: return QStringLiteral("inLap");
    case SessionLapType::timed: break;
    }
    return QStringLiteral("timed");
}

QString enumName(SessionGearSource value)
{
    switch (value) {
    case SessionGearSource::synthetic: return QStringLiteral("synthetic");
    case SessionGearSource::obd: return QStringLiteral("obd");
    case SessionGearSource::none: break;
    }
    return QStringLiteral("none");
}

QString enumName(SessionCaptureClock value)
{
    return value == SessionCaptureClock::device ? QStringLiteral("device") : QStringLiteral("host");
}


std::optional<QString> storageValue(VehicleType value)
{
    // Cars survive the round trip because vehicleTypeFromJson reads a null value as car, so the
    // two defaults must change together.
    if (value == VehicleType::car)
        return std::nullopt;
    return enumName(value);
}

QString storageValue(SessionGearSource value) { return enumName(value); }
QString storageValue(SessionCaptureClock value) { return enumName(value); }

VehicleType vehicleTypeFromJson(const Json &value)
{
    // The type test has to come first, since get_ref throws when the JSON value is not a string.
    return value.is_string() && value.get_ref<const std::string &>() == "kart" ? VehicleType::kart : VehicleType::car;
}

std::optional<SessionRecordingPhase> sessionRecordingPhaseFromName(const QString &name) { return fromName(kPhases, name); }
std::optional<SessionFirebaseSaveState> sessionFirebaseSaveStateFromName(const QString &name)
{
    return fromName(kSaveStates, name);
}
std::optional<SessionLapType> sessionLapTypeFromName(const QString &name) { return fromName(kLapTypes, name); }

std::optional<SessionGearSource> sessionGearSourceFromStorageValue(const Json &value)
{
    const auto text = jsonString(value);
    // The text "none" yields SessionGearSource::none, which differs from the nullopt given for a
    // value without text or with an unknown name.
    return text ? fromName(kGearSources, *text) : std::nullopt;
}

std::optional<SessionCaptureClock> sessionCaptureClockFromStorageValue(const Json &value)
{
    const auto text = jsonString(value);
    return text ? fromName(kCaptureClocks, *text) : std::nullopt;
}

} // namespace quintrel
