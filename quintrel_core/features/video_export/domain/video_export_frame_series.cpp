/*
 * Builds the overlay frames of a video export by stepping through session time and asking a frame
 * source for each moment. prepareTimeline comes first and settles the clip, the camera tiles, the
 * texts and a frame source; framesOffWorker takes that result and builds the frames through a
 * worker, or inline if that fails. Both routes end in overlayFramesFor, which hands stitched clips
 * to the spliced loop. Intro timing and the values leading up to a start time are worked out by
 * separate passes.
 */
#include "quintrel_core/features/video_export/domain/video_export_frame_series.h"

#include "quintrel_core/features/laps/domain/sector_split_line_estimation.h"
#include "quintrel_core/features/session/domain/session_track_layout.h"
#include "quintrel_core/features/video_export/domain/video_export_clip_resolution.h"
#include "quintrel_core/features/video_overlay/domain/intro_title_timeline.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <algorithm>
#include <utility>

namespace quintrel {

namespace {

// ⌈value / step⌉ × step for any sign.
qint64 frameSeriesCeilToStep(qint64 value, qint64 step)
{
    // Integer division truncates toward zero, so a negative quotient is already rounded up and
    // only a positive remainder needs the extra step. With step 100, 250 becomes 300 and -250
    // becomes -200. The step must not be zero.
    const qint64 q = value / step;
    return (value % step > 0 ? q + 1 : q) * step;
}

} // namespace

std::unique_ptr<SessionVideoOverlayFrameSource> VideoExportFrameSeries::frameSourceFor(
    const VideoExportFrameInputs &inputs, std::vector<TrackNamedCorner> namedCorners, QStringList overlayChannelIds)
{
    SessionVideoOverlayFrameSource::Options options;
    options.allTimeBestLapDurationMs = inputs.allTimeBestLapDurationMs;
    options.deltaReference = inputs.deltaReference;
    options.sectorTimingSnapshot = inputs.sectorTimingSnapshot;
    options.overlayChannelIds = std::move(overlayChannelIds);
    options.namedCorners = std::move(namedCorners);
    return std::make_unique<SessionVideoOverlayFrameSource>(
        inputs.labels, inputs.playback, inputs.summary, inputs.target, std::move(options));
}

PreparedVideoExportTimeline VideoExportFrameSeries::prepareTimeline(const VideoExportFrameInputs &inputs,
    std::vector<TrackNamedCorner> namedCorners, std::shared_ptr<const std::vector<TestTrack>> cornerCatalog,
    std::shared_ptr<const SessionVideoLayoutDocument> layout,
    std::shared_ptr<const SessionVideoTrackTextFormats> trackTextFormats)
{
    const auto &summary = *inputs.summary;
    PreparedVideoExportTimeline prepared;
    // The clip has to be resolved first: the camera sources are chosen against it and the track
    // text needs its telemetry range. A refused clip throws here, before a frame source is built.
    prepared.clip
        = VideoExportClipResolution::clipFor(layout->mainCameraSourceId, *inputs.playback, summary, inputs.target);
    prepared.cameraSources
        = VideoExportClipResolution::cameraSourcesFor(prepared.clip, *layout, *inputs.playback, &summary);
    prepared.frameSource = frameSourceFor(inputs, std::move(namedCorners), overlayChannelIdsOf(layout->widgets));

    const auto layoutName
        = sessionLayoutDisplayName(summary.trackId, summary.layoutId, summary.layoutName, cornerCatalog.get());
    const auto source = SessionVideoTrackTextSource::forSession(
        summary, inputs.target.type != SessionVideoExportTargetType::optimalLap, layoutName);
    prepared.trackText = resolveSessionVideoTrackOverlayText(inputs.labels, *layout, source, trackTextFormats,
        std::pair {prepared.clip.telemetryStartMs, prepared.clip.telemetryEndMs});
    // Moved last because the steps above still read through this pointer; moving it earlier would
    // leave them with null.
    prepared.layout = std::move(layout);
    return prepared;
}

QCoro::Task<VideoExportFrames> VideoExportFrameSeries::framesOffWorker(
    VideoExportFrameInputs inputs, PreparedVideoExportTimeline prepared, VideoExportFrameWorker worker)
{
    if (!worker)
        worker = [](std::function<VideoExportFrames()> job) { return runOnWorker(std::move(job)); };
    // Kept outside the try block so that the report and the inline build run after the handler has
    // ended.
    std::optional<ErrorInfo> failure;
    try {
        // The worker builds a frame source of its own; corners and channel ids come from the
        // prepared one so that both agree.
        std::function<VideoExportFrames()> job
            = [inputs, clip = prepared.clip, corners = prepared.frameSource->curatedCorners(),
                  ids = prepared.frameSource->overlayChannelIds()]() {
                  return overlayFramesForInputs(inputs, clip, corners, ids);
              };
        auto task = worker(std::move(job));
        VideoExportFrames frames = co_await task;
        co_return frames;
    } catch (...) {
        failure = ErrorInfo::current();
    }
    AppObservability::recordNonFatal(*failure, QString(), QStringLiteral("overlay_frames_worker_failed_built_inline"),
        QStringLiteral("video_export"),
        QStringLiteral("Background overlay frame build failed; frames were built inline"));
    // An exception from this second attempt is not caught and reaches the awaiting caller.
    VideoExportFrames frames = overlayFramesFor(prepared.clip, *prepared.frameSource);
    co_return frames;
}

VideoExportFrames VideoExportFrameSeries::overlayFramesForInputs(const VideoExportFrameInputs &inputs,
    const VideoExportClip &clip, std::vector<TrackNamedCorner> namedCorners, QStringList overlayChannelIds)
{
    auto source = frameSourceFor(inputs, std::move(namedCorners), std::move(overlayChannelIds));
    return overlayFramesFor(clip, *source);
}

VideoExportFrames VideoExportFrameSeries::overlayFramesFor(
    const VideoExportClip &clip, SessionVideoOverlayFrameSource &source)
{
    if (clip.isStitched())
        return stitchedOverlayFramesFor(clip, source);
    VideoExportFrames frames;
    // The loop yields one frame per step plus the one at the start, and a closing frame may
    // follow, hence + 2. With a step of 100, a range of 1050 gives 11 frames and a closing one.
    // The check keeps a reversed range from reserving a negative size.
    if (clip.telemetryEndMs >= clip.telemetryStartMs)
        frames.reserve((clip.telemetryEndMs - clip.telemetryStartMs) / kVideoExportFrameStepMs + 2);
    const auto frameAt = [&](qint64 t) {
        return source.frameAt(t, SessionVideoOverlayFrameRequest {.videoMs = clip.sourceVideoPositionMsFor(t)});
    };
    for (qint64 t = clip.telemetryStartMs; t <= clip.telemetryEndMs; t += kVideoExportFrameStepMs) {
        // Footage before the start of the file has no frame.
        if (clip.sourceVideoPositionMsFor(t) < 0)
            continue;
        frames.append(frameAt(t));
    }
    // When the range is not a whole number of steps, the loop stops short of the end, so a frame
    // exactly at the end is added. The emitted time of the last frame shows whether the end was
    // already reached, which avoids a duplicate. An end that lies before the start of the file
    // gets no frame.
    if (!(!frames.isEmpty() && frames.back().emittedTelemetryMs >= clip.telemetryEndMs)
        && clip.sourceVideoPositionMsFor(clip.telemetryEndMs) >= 0)
        frames.append(frameAt(clip.telemetryEndMs));
    return frames;
}

VideoExportFrames VideoExportFrameSeries::stitchedOverlayFramesFor(
    const VideoExportClip &clip, SessionVideoOverlayFrameSource &source)
{
    QList<VideoExportSplicedWindow> windows;
    for (const auto &segment : clip.stitchedSegments)
        windows.append(
            VideoExportSplicedWindow {segment.telemetryStartMs, segment.telemetryEndMs, segment.outputStartMs});
    // One source serves all windows, and the lap time is looked up by output time. Passing false
    // leaves the emitted time as the source sets it, while videoMs carries the output position.
    return splicedOverlayFrameLoop([&](qsizetype) -> SessionVideoOverlayFrameSource & { return source; },
        [&](qint64 outputMs) { return clip.stitchedLapElapsedMsAt(outputMs); }, false, windows);
}

VideoExportFrames VideoExportFrameSeries::splicedOverlayFrameLoop(
    const std::function<SessionVideoOverlayFrameSource &(qsizetype)> &sourceFor,
    const std::function<qint64(qint64)> &lapElapsedAt, bool emitOutputTime,
    const QList<VideoExportSplicedWindow> &windows)
{
    VideoExportFrames frames;
    const auto append = [&](SessionVideoOverlayFrameSource &source, const VideoExportSplicedWindow &window, qint64 t) {
        // Shifts session time onto the output axis: in a window starting at 60000 that is placed
        // at output 5000, t = 60400 lands on 5400.
        const qint64 o = t + window.outputStartMs - window.telemetryStartMs;
        SessionVideoOverlayFrameRequest request {.lapElapsedMsOverride = lapElapsedAt(o), .videoMs = o};
        if (emitOutputTime)
            request.emittedTelemetryMs = o;
        frames.append(source.frameAt(t, request));
    };
    for (qsizetype i = 0; i < windows.size(); ++i) {
        const auto &window = windows[i];
        auto &source = sourceFor(i);
        // The end is left out because the next window may begin at that same output time. With 0
        // to 1000 placed at 0 and 5000 to 6000 placed at 1000, both t = 1000 and t = 5000 would
        // land on output 1000. The last window has no successor, so its end is added below.
        for (qint64 t = window.telemetryStartMs; t < window.telemetryEndMs; t += kVideoExportFrameStepMs)
            append(source, window, t);
        if (i + 1 == windows.size())
            append(source, window, window.telemetryEndMs);
    }
    return frames;
}

VideoExportFrames VideoExportFrameSeries::framesWithExportElapsed(
    const VideoExportFrames &frames, qint64 clipStartMs, const SessionVideoLayoutDocument &layout)
{
    const auto window = introTimelineBakeWindowMs(layout);
    if (!window || frames.isEmpty())
        return frames;
    auto out = frames;
    for (auto &frame : out) {
        // Counted on the video axis, not in session time. With a clip start of 2000 and a window
        // of 3000, a frame at 4500 gets 1500 and the one at 5000 ends the loop. Stopping there
        // relies on frames in ascending videoMs order; frames before the clip start are held at 0.
        const qint64 elapsed = frame.videoMs - clipStartMs;
        if (elapsed >= *window)
            break;
        frame.exportElapsedMs = std::max<qint64>(elapsed, 0);
    }
    return out;
}

VideoExportPreRoll VideoExportFrameSeries::preRollFor(
    qint64 t0, SessionVideoOverlayFrameSource &source, const std::function<qint64(qint64)> &toVideoMs)
{
    VideoExportPreRoll preRoll;
    if (t0 < 1)
        return preRoll;
    for (const auto &point : source.heartRateTrace()) {
        // Stopping at the first point at or after t0 relies on a trace sorted by time.
        if (point.elapsedMs >= t0)
            break;
        // Only changes are kept, each at the time it first appeared: 120, 120, 121 gives two
        // points. A point without a value is skipped and does not break a run.
        if (!point.bpm || (!preRoll.heartRate.isEmpty() && preRoll.heartRate.back().bpm == *point.bpm))
            continue;
        preRoll.heartRate.append(SessionVideoHeartRatePreRollPoint {toVideoMs(point.elapsedMs), *point.bpm});
    }
    constexpr qint64 kInputPreRollMs = 4100;
    constexpr qint64 kInputPreRollStepMs = 100;
    bool anyValue = false;
    // Starts on a multiple of 100 and never before the session: t0 = 10050 samples 6000 to 10000,
    // and t0 = 2000 samples 0 to 1900. The moment t0 itself is left out.
    for (qint64 s = std::max<qint64>(0, frameSeriesCeilToStep(t0 - kInputPreRollMs, kInputPreRollStepMs)); s < t0;
         s += kInputPreRollStepMs) {
        const auto inputs = source.inputsAt(s);
        anyValue = anyValue || inputs.throttlePercent || inputs.brakePercent;
        preRoll.input.append(SessionVideoInputPreRollPoint {toVideoMs(s), inputs.throttlePercent, inputs.brakePercent});
    }
    // Samples without pedal values are kept as gaps as long as another sample has one; if none
    // does, the list is emptied.
    if (!anyValue)
        preRoll.input.clear();
    return preRoll;
}

} // namespace quintrel
