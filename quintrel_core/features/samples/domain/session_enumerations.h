#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

enum class VehicleType { car, kart };
enum class SessionRecordingPhase { recording, complete, failed };
enum class SessionFirebaseSaveState { pending, saved, notSaved };
enum class SessionLapType { out, timed, inLap };
// Where a vehicle stream's gear channel comes from.
enum class SessionGearSource { none, synthetic, obd };
// Which clock stamped vehicle samples.
enum class SessionCaptureClock { host, device };

// The value's name ("car", "inLap", ...).
QString enumName(VehicleType value);
QString enumName(SessionRecordingPhase value);
QString enumName(SessionFirebaseSaveState value);
QString enumName(SessionLapType value);
QString enumName(SessionGearSource value);
QString enumName(SessionCaptureClock value);

// None for cars, so the JSON form can leave the key out.
std::optional<QString> storageValue(VehicleType value);
QString storageValue(SessionGearSource value);
QString storageValue(SessionCaptureClock value);

// Car for anything but the text "kart".
VehicleType vehicleTypeFromJson(const Json &value);
std::optional<SessionRecordingPhase> sessionRecordingPhaseFromName(const QString &name);
std::optional<SessionFirebaseSaveState> sessionFirebaseSaveStateFromName(const QString &name);
std::optional<SessionLapType> sessionLapTypeFromName(const QString &name);
// None when the value is not text or names nothing.
std::optional<SessionGearSource> sessionGearSourceFromStorageValue(const Json &value);
std::optional<SessionCaptureClock> sessionCaptureClockFromStorageValue(const Json &value);

} // namespace quintrel
