/*
 * Prepares recorded vehicle rows for use: their times are corrected first, the outcome is logged,
 * and missing gears are then filled from the corrected rows. The direct and the sliced variant
 * share the same correction step and differ in how the gear fill runs. The log text is chosen from
 * the correction's statistics and has no effect on the rows.
 */
#include "quintrel_core/features/session/domain/recorded_obd_samples.h"

#include "quintrel_core/features/obd/domain/obd_time_corrector.h"
#include "quintrel_core/features/session/domain/synthetic_gear_fill.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/log_bridge.h"

namespace quintrel {

namespace {

const QString kObdAlignmentScope = QStringLiteral("session_obd_alignment");

// Every value goes in one arg() call: a session id holding "%1" must not take a later value.
void logCorrection(const ObdCorrectionStats &stats, int rowCount, const SessionRecordingSummary &session,
                   const std::optional<QString> &surface)
{
    // The surface field is left out of the log entry when the caller gave none.
    Json fields = Json::object();
    if (surface)
        fields["surface"] = *surface;
    // The cases are tested in order: a single row skipped for a device clock selects this message,
    // whatever the other counts say.
    if (stats.skippedDeviceClock >= 1) {
        const QString inferred = stats.captureClockInferred
                                     ? QStringLiteral(", INFERRED from a drifting stale interval — this session "
                                                      "predates recorded provenance")
                                     : QString();
        logbridge::write(LogLevel::info, kObdAlignmentScope,
                         QStringLiteral("OBD alignment skipped (device-stamped capture time%1): session=%2 rows=%3. "
                                        "The stale interval on this stream is the device clock error, not held-value age.")
                             .arg(inferred, session.id, QString::number(stats.skippedDeviceClock)),
                         std::move(fields));
    } else if (stats.corrected < 1) {
        logbridge::write(LogLevel::info, kObdAlignmentScope,
                         QStringLiteral("OBD alignment no-op (no device-capture time): session=%1 rows=%2 "
                                        "(pre-DR-3 or shared/old session).")
                             .arg(session.id, QString::number(rowCount)),
                         std::move(fields));
    } else if (stats.corrected >= 20 && stats.guardCapped * 2 > stats.corrected) {
        // The warning needs at least 20 corrected rows, so a few capped rows in a short stream do
        // not raise it, and more than half of them capped: of 20 corrected rows, 11 capped warn
        // (22 > 20) and 10 do not.
        logbridge::write(LogLevel::warning, kObdAlignmentScope,
                         QStringLiteral("OBD alignment capped on most rows — the stale interval does not look like "
                                        "held-value age: session=%1 %2. Check the stream's capture-clock classification.")
                             .arg(session.id, stats.toString()),
                         std::move(fields));
    } else {
        logbridge::write(LogLevel::info, kObdAlignmentScope,
                         QStringLiteral("OBD alignment applied: session=%1 %2.").arg(session.id, stats.toString()),
                         std::move(fields));
    }
}

} // namespace

TelemetrySampleList correctRecordedObdSamples(const TelemetrySampleList &rows, const SessionRecordingSummary &session,
                                              const std::optional<QString> &surface)
{
    // The session's capture clock goes in with the rows, and the corrector reports through its
    // statistics what it did with them.
    ObdCorrectionResult result = ObdTimeCorrector::correct(rows, session.obdCaptureClock());
    logCorrection(result.stats, static_cast<int>(rows.size()), session, surface);
    // The rows are a member of a local result, which a plain return would copy, so they are moved
    // out explicitly.
    return std::move(result.rows);
}

TelemetrySampleList processRecordedObdSamples(const TelemetrySampleList &rows, const SessionRecordingSummary &session,
                                              const std::optional<QString> &surface)
{
    // The correction has to come first, so that gears are filled on the corrected times.
    return fillMissingSyntheticGears(correctRecordedObdSamples(rows, session, surface), session);
}

// Rows, session and surface are taken by value so that the coroutine owns them across its
// suspensions. The clock and the timer service are references and must outlive the task.
QCoro::Task<TelemetrySampleList> processRecordedObdSamplesInSlices(TelemetrySampleList rows,
                                                                   SessionRecordingSummary session,
                                                                   std::optional<QString> surface, const Clock &clock,
                                                                   TimerService &timers)
{
    // The correction is one pass; only the gear fill is long enough to need slicing.
    TelemetrySampleList corrected = correctRecordedObdSamples(rows, session, surface);
    // The session is moved away here, which is possible because the correction above has finished
    // reading it.
    auto filling = fillMissingSyntheticGearsInSlices(std::move(corrected), std::move(session), clock, timers);
    co_return co_await std::move(filling);
}

} // namespace quintrel
