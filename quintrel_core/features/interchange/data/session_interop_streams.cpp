/*
 * Loads the streams an interchange export needs and prepares the vehicle samples for encoding. GPS
 * comes first because it decides whether anything else is worth loading; the remaining loads then
 * overlap. Heart rate is optional and its runtime failures become an empty list, while a vehicle
 * or CAN failure ends the whole load. The repository is held by reference and must stay alive
 * until the task finishes.
 */
#include "quintrel_core/features/interchange/data/session_interop_streams.h"

#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <stdexcept>

namespace quintrel {

namespace {

QCoro::Task<HeartRateSampleList> loadHeartRateForExport(SessionStreamSource &repository, SessionRecordingSummary summary)
{
    try {
        co_return co_await repository.loadHeartRateSamples(summary);
    } catch (const std::logic_error &) {
        // A logic error points to a programming mistake, so it is passed on and not treated as
        // missing data. This handler has to come before the broader one below, which would
        // otherwise catch it.
        throw;
    } catch (const std::exception &error) {
        AppLog::of("session_data_export")
            .warning(QStringLiteral("Heart rate failed to load for an interop export; exporting without it."),
                     Json{{"session", summary.id}, {"error", ErrorInfo::of(error).typeName}});
    }
    co_return HeartRateSampleList();
}

} // namespace

QCoro::Task<SessionInteropStreams> loadSessionInteropStreams(SessionStreamSource &repository,
                                                             const SessionRecordingSummary &summaryRef,
                                                             InteropExportFormat format,
                                                             InteropVehiclePreparation preparation)
{
    // Copied because the caller's summary may not survive the first suspension.
    const SessionRecordingSummary summary = summaryRef;
    SessionInteropStreams streams;
    streams.gpsSamples = co_await repository.loadGpsSamples(summary);
    // GPX uses no other stream, and without GPS samples there is nothing to export.
    if (streams.gpsSamples.empty() || format == InteropExportFormat::gpx)
        co_return streams;

    // Tasks start eagerly: the three loads run side by side.
    auto heartRate = loadHeartRateForExport(repository, summary);
    auto obd = repository.loadObdSamples(summary);
    auto canBus = repository.loadCanBusChannels(summary);
    TelemetrySampleList obdSamples;
    // A failure is held back so the remaining tasks are still awaited before it is thrown. If both
    // loads fail, the vehicle one is reported.
    std::exception_ptr failure;
    try {
        obdSamples = co_await obd;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        streams.canBusChannels = co_await canBus;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    streams.heartRateSamples = co_await heartRate;
    if (failure)
        std::rethrow_exception(failure);

    // Retiming runs first so that the gear step sees the adjusted samples. Either hook may be
    // empty and is then skipped.
    if (preparation.retime)
        obdSamples = preparation.retime(obdSamples, summary, QStringLiteral("interop_export"));
    if (preparation.fillGears) {
        auto job = [fill = preparation.fillGears, obdSamples, summary] { return fill(obdSamples, summary); };
        auto filled = runOnWorker(std::move(job));
        obdSamples = co_await filled;
    }
    streams.obdSamples = std::move(obdSamples);
    co_return streams;
}

} // namespace quintrel
