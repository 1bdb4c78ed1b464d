/*
 * Prepares everything an export needs before rendering and returns it as one immutable spec. The
 * request is traced as a whole, then goes through fixed stages: the overlay timeline, corner
 * markers and chase frames for a single-session export, the codec preference, and the audio mix.
 * Each stage adds its result to the spec left by the one before, and the audio stage reads the
 * source path and windows that the timeline stage set. Cancellation leaves as an exception, not as
 * an empty result.
 */
#include "quintrel_core/features/video_export/data/default_video_export_preparer.h"

#include "quintrel_core/features/session_audio_runtime/data/session_audio_export_preparer.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

#include <stdexcept>

namespace quintrel {

namespace {

// An empty callback counts as not cancelled. Throwing ends the coroutine at the check, so no
// half-filled spec is returned.
void stopPreparationIfCancelled(const std::function<bool()> &isCancelled)
{
    if (isCancelled && isCancelled())
        throw VideoExportPreparationCancelled();
}

// Restates the spec's clip, video sources and audio windows in the audio side's own type, keeping
// their order. The session keys on the windows are matched by the keys under which the day's
// sessions are added to the audio request.
SessionAudioExportRange preparerAudioRangeOf(const SessionVideoExportSpec &spec)
{
    SessionAudioExportRange range;
    range.sourcePath = spec.sourcePath;
    range.clipStartMs = spec.clipStartMs;
    range.clipEndMs = spec.clipEndMs;
    for (const auto &source : spec.primaryVideoSources)
        range.primaryVideoSources.append({source.path, source.startMs, source.endMs, source.sourceStartMs, source.sourceEndMs});
    for (const auto &window : spec.audioWindows)
        range.audioWindows.append({window.sessionKey, window.telemetryStartMs, window.durationMs});
    return range;
}

} // namespace

DefaultVideoExportPreparer::DefaultVideoExportPreparer(Collaborators collaborators) : m_c(std::move(collaborators))
{
}

// Thins per-frame progress to one report per change of whole percent, so a long pass does not
// flood the listener.
std::function<void(int, int)>
DefaultVideoExportPreparer::framePercentReporter(std::function<void(const SessionVideoExportProgress &)> onProgress)
{
    // Starts at -1 so that 0 percent is reported too. It is shared because copies of the returned
    // function must remember the same last value.
    auto last = std::make_shared<int>(-1);
    return [onProgress = std::move(onProgress), last](int done, int total) {
        // No frames means no percentage, and this also avoids dividing by zero.
        if (total <= 0)
            return;
        // Widened to 64 bits because the product can exceed an int for a large count. With 300
        // frames, frames 1 and 2 both give 0 and only the first is reported; frame 3 gives 1.
        const int percent = int(qint64(done) * 100 / total);
        if (percent == *last)
            return;
        *last = percent;
        SessionVideoExportProgress progress;
        progress.phase = SessionVideoExportProgressPhase::generatingOverlay;
        progress.fraction = double(done) / double(total);
        progress.completed = done;
        progress.total = total;
        if (onProgress)
            onProgress(progress);
    };
}

QCoro::Task<std::shared_ptr<const SessionVideoExportSpec>>
DefaultVideoExportPreparer::prepare(VideoExportPrepareRequest request, std::function<bool()> isCancelled,
                                    std::function<void(const SessionVideoExportProgress &)> onProgress)
{
    // Mutable so that the captured request and callbacks can be moved on into the traced
    // coroutine, which means the body is good for a single call. It captures this, so the preparer
    // must outlive the preparation.
    auto body = [this, request = std::move(request), isCancelled = std::move(isCancelled),
                 onProgress = std::move(onProgress)]() mutable {
        return prepareTraced(std::move(request), std::move(isCancelled), std::move(onProgress));
    };
    const QString trace = QStringLiteral("video_export_prepare");
    std::shared_ptr<const SessionVideoExportSpec> spec = co_await PerformanceMonitor::trace(trace, std::move(body));
    co_return spec;
}

QCoro::Task<std::shared_ptr<const SessionVideoExportSpec>>
DefaultVideoExportPreparer::prepareTraced(VideoExportPrepareRequest request, std::function<bool()> isCancelled,
                                          std::function<void(const SessionVideoExportProgress &)> onProgress)
{
    // A default progress goes out before the checks, so a listener hears of the start even if the
    // request is then refused.
    if (onProgress)
        onProgress(SessionVideoExportProgress{});
    if (request.dayOptimal && !m_c.dayOptimalBuilder)
        throw std::logic_error("Day-optimal exports are composed by the day-optimal timeline");
    // Both pointers are dereferenced further down without another test.
    if (!request.layout || !request.playbackData)
        throw std::invalid_argument("An export request needs its layout and playback data");

    SessionVideoExportSpec spec;
    if (request.dayOptimal) {
        DayOptimalSpecInputs day;
        day.allTimeBestLapDurationMs = request.allTimeBestLapDurationMs;
        day.anchorSessionId = request.session.id;
        const auto &clips = request.playbackData->videoSegments();
        day.anchorClips = QList<SessionVideoSegment>(clips.begin(), clips.end());
        day.dayOptimal = *request.dayOptimal;
        day.labels = request.labels;
        day.layoutPayload = request.layoutPayload;
        day.layout = request.layout;
        // The builder is present here because a day-optimal request without one was refused above.
        SessionVideoExportSpec built = co_await m_c.dayOptimalBuilder->buildDayOptimalSpecAsync(std::move(day));
        spec = std::move(built);
    } else {
        VideoExportFrameInputs inputs;
        inputs.allTimeBestLapDurationMs = request.allTimeBestLapDurationMs;
        inputs.deltaReference = request.deltaReference;
        inputs.labels = request.labels;
        inputs.playback = request.playbackData;
        inputs.sectorTimingSnapshot = request.sectorTimingSnapshot;
        inputs.summary = std::make_shared<const SessionRecordingSummary>(request.session);
        inputs.target = request.target;
        SessionVideoExportSpec built = co_await m_c.builder.buildAsync(inputs, request.layoutPayload, request.layout);
        spec = std::move(built);
    }
    // The timeline builders are not given the cancel callback, so a cancellation during their work
    // takes effect here.
    stopPreparationIfCancelled(isCancelled);

    // A day-optimal composition cuts between sessions on the output's clock: there is no one
    // session's route to label corners on or to chase.
    if (!request.dayOptimal) {
        // Labelled from the session and the request's markers; the result is used only by the
        // chase pass.
        const std::vector<CornerSpeedMarker> markers
            = co_await m_c.builder.labelExportCornerMarkers(request.session, request.cornerMarkers);
        stopPreparationIfCancelled(isCancelled);

        if (m_c.chasePrePass) {
            VideoExportChasePassInput pass;
            // Captures its own copy of the markers, so the pass does not depend on this local
            // variable.
            pass.cornerMarkers = [markers] { return markers; };
            pass.textDirection = request.labels.textDirection;
            pass.isCancelled = isCancelled;
            pass.layout = request.layout;
            pass.minimumSpeedLabel = request.labels.minSpeed;
            pass.progress = framePercentReporter(onProgress);
            pass.route = request.playbackData->positionedGpsSamples();
            pass.sessionId = request.session.id;
            pass.sourceVideoPath = spec.sourcePath;
            // One telemetry time per overlay frame in frame order, so entry 0 belongs to frame 0.
            // The spec's frames must be final by this point.
            pass.overlayFrameTelemetryMs.reserve(std::size_t(spec.frames.size()));
            for (const auto &frame : spec.frames)
                pass.overlayFrameTelemetryMs.push_back(frame.emittedTelemetryMs);
            pass.speedUnit = request.playbackData->speedUnit();
            pass.vehicleType = request.session.vehicleType;
            std::vector<SessionVideoMapboxChaseFrame> frames = co_await m_c.chasePrePass(std::move(pass));
            spec = spec.copyWith(
                {.mapboxChaseFrames = QList<SessionVideoMapboxChaseFrame>(frames.begin(), frames.end())});
        }
    }

    // Stays false when no preference loader is configured.
    bool preferHevc = false;
    if (m_c.loadPreferHevc)
        preferHevc = co_await m_c.loadPreferHevc();
    AppLog::of("video_export").info(QStringLiteral("export codec resolved"), {{"preferHevc", preferHevc}});
    spec = spec.copyWith({.preferHevc = preferHevc});

    // A null value, an array or an empty object asks for no audio mix, and then a missing audio
    // collaborator is no error.
    if (request.audioSnapshots.is_object() && !request.audioSnapshots.empty()) {
        if (!m_c.audio)
            throw std::logic_error("Audio runtime unavailable");
        SessionAudioExportRequest audioRequest;
        audioRequest.session = {request.session, request.playbackData->phoneClockLagMs()};
        audioRequest.audioSnapshots = request.audioSnapshots;
        // A contributor's own copies live in its folder, and its windows move by its own lag.
        if (request.dayOptimal) {
            // The keys are those the audio windows carry. A contributor without playback data is
            // entered with a lag of 0.
            for (const auto &[key, contributor] : request.dayOptimal->sessions.entries())
                audioRequest.daySessions.insert(key, {contributor.summary, contributor.playbackData
                                                                               ? contributor.playbackData->phoneClockLagMs()
                                                                               : 0});
        }
        // Runs after the timeline stage because the range is taken from the spec. Without a mix in
        // the result, the spec's mix path is left as it was.
        const std::optional<QString> mix = co_await m_c.audio->prepare(preparerAudioRangeOf(spec), audioRequest, isCancelled);
        if (mix)
            spec = spec.copyWith({.audioMixPath = *mix});
    }
    co_return std::make_shared<const SessionVideoExportSpec>(std::move(spec));
}

} // namespace quintrel
