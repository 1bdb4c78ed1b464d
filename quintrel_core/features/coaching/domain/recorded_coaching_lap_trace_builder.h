#pragma once

#include "quintrel_core/features/coaching/domain/coaching_lap_trace.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <QtCore/QList>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class CoastProfile;
class GpsSampleTable;
class ObdSampleTable;
class SessionChannels;

struct RecordedCoachingLapTraces {
    std::vector<CoachingLapTrace> traces;
    std::optional<double> originLatitude;
    std::optional<double> originLongitude;
    int timedLapCount = 0;

    bool hasOrigin() const { return originLatitude && originLongitude; }
    bool operator==(const RecordedCoachingLapTraces &) const = default;
};

struct CoachingTraceBuildOptions {
    VehicleType vehicleType = VehicleType::car;
    bool gearProfileCalibrated = false;
    int minimumTimedLaps = 2;
};

// Turns a session's laps into distance-indexed traces on one plane, in one pass over the GPS rows.
// Brake estimates and pedal scaling come from the session's resolved channels; vehicle rows are
// matched against the GPS time less the phone clock lag.
class RecordedCoachingLapTraceBuilder {
public:
    // resolved: the session's channels where they were already resolved over these rows on their
    // elapsed times with this coast profile, vehicle rows and vehicle type; else they are resolved here.
    RecordedCoachingLapTraces build(const CoastProfile &coastProfile, const GpsSampleTable &gps, const QList<SessionLapSummary> &laps,
                                    const ObdSampleTable *vehicle, const CoachingTraceBuildOptions &options = {},
                                    const SessionChannels *resolved = nullptr) const;
};

} // namespace quintrel
