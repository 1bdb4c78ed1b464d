#pragma once

#include "quintrel_core/features/coaching/domain/coaching_lap_trace.h"
#include "quintrel_core/features/session/domain/session_enumerations.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <QtCore/QList>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class GpsSampleTable;
class ObdSampleTable;
class SmoothedBrakeEstimateSeries;

struct RecordedCoachingLapTraces {
    std::vector<CoachingLapTrace> traces;
    std::optional<double> originLatitude;
    std::optional<double> originLongitude;
    int timedLapCount = 0;

    bool hasOrigin() const { return originLatitude && originLongitude; }
    bool operator==(const RecordedCoachingLapTraces &) const = default;
};

// The session's resolved channels that traces draw on; every part may be absent.
struct CoachingChannelInputs {
    const SmoothedBrakeEstimateSeries *brakeEstimate = nullptr;
    std::optional<double> idleThrottleFloorPercent;
    std::optional<double> wideOpenThrottleCeilingPercent;
    qint64 phoneClockLagMs = 0;
};

struct CoachingTraceBuildOptions {
    VehicleType vehicleType = VehicleType::car;
    bool gearProfileCalibrated = false;
    int minimumTimedLaps = 2;
};

// Turns a session's laps into distance-indexed traces on one plane, in one pass over the GPS rows.
class RecordedCoachingLapTraceBuilder {
public:
    RecordedCoachingLapTraces build(const GpsSampleTable &gps, const QList<SessionLapSummary> &laps, const ObdSampleTable *vehicle,
                                    const CoachingChannelInputs &channels = {}, const CoachingTraceBuildOptions &options = {}) const;
};

} // namespace quintrel
