#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/smoothed_brake_estimate_series.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace quintrel {

// Brake percent over a session's GPS rows, with the playback times of the rows whose
// longitudinal acceleration was estimated from GPS motion rather than recorded.
struct SessionGpsBrakeEstimate {
    SmoothedBrakeEstimateSeries series;
    std::shared_ptr<const std::vector<qint64>> derivedInstants;

    int derivedLongitudinalSampleCount() const { return static_cast<int>(derivedInstants->size()); }
    bool usesGpsMotionFallback() const { return !derivedInstants->empty(); }
    // Rows start to end - 1, keeping the derived instants within firstMs..lastMs.
    SessionGpsBrakeEstimate slice(int start, int end, qint64 firstMs, qint64 lastMs) const;
};

const BrakeEstimatorTuning &brakeTuningFor(VehicleType vehicleType);

SessionGpsBrakeEstimate deriveSessionGpsBrakeEstimate(const CoastProfile &coastProfile, const GpsSampleList &rows,
                                                      VehicleType vehicleType);
// Long sessions (4,096 rows and more) are derived on a worker; the inputs are immutable and
// shared with it.
QCoro::Task<SessionGpsBrakeEstimate> deriveSessionGpsBrakeEstimateAtLoad(CoastProfile coastProfile, GpsSampleList rows,
                                                                         VehicleType vehicleType);
QCoro::Task<SessionGpsBrakeEstimate> deriveSessionGpsBrakeEstimateOnWorker(CoastProfile coastProfile, GpsSampleList rows,
                                                                           VehicleType vehicleType);

} // namespace quintrel
