#pragma once

#include "quintrel_core/features/obd/domain/obd_sample_table.h"

#include <QCoro/QCoroTask>

namespace quintrel {

class Clock;
class TimerService;
struct SessionRecordingSummary;
struct SyntheticGearEstimate;

// Whether the session's "obd" stream says the car reported its gears.
bool hasRealObdGearSamples(const SessionRecordingSummary &summary);

// A free-standing copy of the sample with the estimated gear, marked as not reported.
SessionTelemetrySample sampleWithGearEstimate(const SessionTelemetrySample &sample, const SyntheticGearEstimate &estimate);

// Gives every sample the gear named by the synthetic gear estimator over the session's
// profile; samples whose gear the car reported keep it. Returns the very list when nothing
// changes.
TelemetrySampleList fillMissingSyntheticGears(const TelemetrySampleList &samples, const SessionRecordingSummary &summary);

// The same work in slices of about 6 ms on the caller's event loop, yielding between slices.
QCoro::Task<TelemetrySampleList> fillMissingSyntheticGearsInSlices(TelemetrySampleList samples,
                                                                   SessionRecordingSummary summary, const Clock &clock,
                                                                   TimerService &timers);

} // namespace quintrel
