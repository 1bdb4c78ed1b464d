#pragma once

#include "quintrel_core/features/obd/domain/obd_sample_table.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

class Clock;
class TimerService;
struct SessionRecordingSummary;

// What every consumer applies to recorded vehicle rows before use. The surface names the
// consumer in the log ("day_optimal", "interop_export", ...). Inputs are never modified: the
// same list comes back when nothing changes.

// Re-times the rows against their capture time and logs the outcome under
// "session_obd_alignment"; never fails.
TelemetrySampleList correctRecordedObdSamples(const TelemetrySampleList &rows, const SessionRecordingSummary &session,
                                              const std::optional<QString> &surface = std::nullopt);

// Corrected, then missing gears filled.
TelemetrySampleList processRecordedObdSamples(const TelemetrySampleList &rows, const SessionRecordingSummary &session,
                                              const std::optional<QString> &surface = std::nullopt);

// The same for callers on the UI thread, with the gear filling yielding between slices.
QCoro::Task<TelemetrySampleList> processRecordedObdSamplesInSlices(TelemetrySampleList rows,
                                                                   SessionRecordingSummary session,
                                                                   std::optional<QString> surface, const Clock &clock,
                                                                   TimerService &timers);

} // namespace quintrel
