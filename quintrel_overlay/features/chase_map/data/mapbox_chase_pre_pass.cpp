/*
 * Turns the chase-map widget of an export layout into a sorted list of rendered frames. run()
 * finds the widget, thins the frame times, derives the widget's pixel size from the source video's
 * size, claims an output folder and passes a job to the prerenderer. Problems along the way reduce
 * the result to an empty list so that the export can go on; cancellation is the exception that is
 * passed to the caller.
 */
#include "quintrel_overlay/features/chase_map/data/mapbox_chase_pre_pass.h"

#include "quintrel_core/features/chase_map/data/chase_frame_store.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_overlay/features/chase_map/data/desktop_chase_frame_prerenderer.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

AppLogger &chasePrePassLog() { return AppLog::of("video_export"); }

// Reads the exception currently being handled, so it is called from inside catch blocks.
QString chasePrePassErrorText()
{
    const auto info = ErrorInfo::current();
    return info.typeName + QStringLiteral(": ") + info.text;
}

} // namespace

std::vector<qint64> chasePrePassFrameTimes(const std::vector<qint64> &overlayFrameTelemetryMs)
{
    std::vector<qint64> times;
    std::optional<qint64> lastBucket;
    // 0, 33, 66, 100, 133, 210 give 0, 100 and 210. Each time is compared with the previous bucket
    // alone, so the input must be in order for a bucket to yield one frame.
    for (const qint64 ms : overlayFrameTelemetryMs) {
        // Because of the truncation, -50 and 50 share bucket 0, which spans -99 to 99.
        const qint64 bucket = ms / 100; // truncated toward zero
        if (!lastBucket || *lastBucket != bucket) {
            times.push_back(ms);
            lastBucket = bucket;
        }
    }
    return times;
}

QSize chaseReferenceFrameSize(const std::optional<VideoFileMetadata> &source, VideoOverlayLayoutOrientation orientation)
{
    const QSize fallback
        = orientation == VideoOverlayLayoutOrientation::portrait ? QSize(1080, 1920) : QSize(1920, 1080);
    if (!source || !source->displayWidth || !source->displayHeight || *source->displayWidth <= 0
        || *source->displayHeight <= 0)
        return fallback;
    const double w = *source->displayWidth;
    const double h = *source->displayHeight;
    const double longer = std::max(w, h);
    // 3840x2160 is halved to 1920x1080, while 1280x720 stays as it is because sizes are not scaled
    // up.
    const double scale = longer > 1920 ? 1920 / longer : 1.0;
    // The floor of 2 matters for extreme shapes: 10000x2 would otherwise round to a height of 0.
    return {
        std::max(2, static_cast<int>(std::lround(w * scale))), std::max(2, static_cast<int>(std::lround(h * scale)))};
}

MapboxChasePrePass::MapboxChasePrePass(
    ChaseFramePrerenderer &prerenderer, ChaseFrameStore &store, ChaseVideoMetadataProbe probe)
    : m_prerenderer(prerenderer)
    , m_store(store)
    , m_probe(std::move(probe))
{
}

QCoro::Task<QSize> MapboxChasePrePass::referenceFrameFor(QString path, VideoOverlayLayoutOrientation orientation)
{
    std::optional<VideoFileMetadata> metadata;
    try {
        // Without a probe the metadata stays empty and the layout's orientation decides the size,
        // just as after a failed probe.
        if (m_probe) {
            auto probing = m_probe(path);
            metadata = co_await probing;
        }
    } catch (...) {
        chasePrePassLog().warning(QStringLiteral("Chase pre-pass source geometry probe failed; using layout fallback"),
            Json {{"error", chasePrePassErrorText().toStdString()}});
        metadata.reset();
    }
    co_return chaseReferenceFrameSize(metadata, orientation);
}

QCoro::Task<std::vector<SessionVideoMapboxChaseFrame>> MapboxChasePrePass::run(ChasePrePassInput input)
{
    std::optional<SessionVideoLayoutWidget> element;
    // The first visible chase map in z order is used; further ones get no frames of their own.
    for (const auto &widget : input.layout.visibleWidgetsInZOrder()) {
        if (widget.type == OverlayWidgetType::mapboxChaseMap) {
            element = widget;
            break;
        }
    }
    if (!element || input.overlayFrameTelemetryMs.empty())
        co_return std::vector<SessionVideoMapboxChaseFrame> {};
    auto times = chasePrePassFrameTimes(input.overlayFrameTelemetryMs);
    if (times.empty())
        co_return std::vector<SessionVideoMapboxChaseFrame> {};
    // Asked before and after the probe, which may take a while. Both throws sit outside the try
    // block below and go straight to the caller.
    const auto cancelled = [&] { return input.isCancelled && input.isCancelled(); };
    if (cancelled())
        throw MapboxChaseFramePrerenderCancelled();
    auto referencing = referenceFrameFor(input.sourceVideoPath, input.layout.orientation);
    const QSize frame = co_await referencing;
    if (cancelled())
        throw MapboxChaseFramePrerenderCancelled();
    // The rectangle is in pixels of the reference frame, so the rendered map size follows the
    // source video capped at 1920. A widget smaller than one pixel on a side yields no frames.
    const OverlayRect rect = resolveWidgetRect(*element, frame.width(), frame.height());
    if (rect.width < 1 || rect.height < 1)
        co_return std::vector<SessionVideoMapboxChaseFrame> {};
    const double labelScale = mapboxChaseCornerLabelScale(rect, frame.width(), frame.height());
    chasePrePassLog().debug(QStringLiteral("chase pre-pass label geometry resolved"),
        Json {{"frame", QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height()).toStdString()},
            {"mapPx", QStringLiteral("%1x%2").arg(std::lround(rect.width)).arg(std::lround(rect.height)).toStdString()},
            {"labelScale", QString::number(labelScale, 'f', 2).toStdString()}});
    try {
        auto claiming = m_store.claim(input.sessionId);
        const QString folder = co_await claiming;
        ChaseFramePrerenderJob job;
        // The markers are computed only now, so none of the early exits pays for them.
        job.request.cornerMarkers = input.cornerMarkers ? input.cornerMarkers() : std::vector<CornerSpeedMarker> {};
        job.request.frameTimesMs = std::move(times);
        job.request.minimumSpeedLabel = input.minimumSpeedLabel;
        job.request.route = input.route;
        job.request.mapWidth = rect.width;
        job.request.mapHeight = rect.height;
        job.request.speedUnit = input.speedUnit;
        job.request.labelScale = labelScale;
        job.request.textDirection = input.textDirection;
        job.request.vehicleType = input.vehicleType;
        job.isCancelled = input.isCancelled;
        job.progress = input.progress;
        job.outputDirectory = folder;
        auto rendering = m_prerenderer.render(std::move(job));
        auto result = co_await rendering;
        // Callers are promised frames ordered by time; the stable sort keeps equal times in the
        // order they were rendered.
        std::stable_sort(result.frames.begin(), result.frames.end(),
            [](const auto &a, const auto &b) { return a.telemetryMs < b.telemetryMs; });
        // The explicit move is needed because a member of a local is not moved implicitly on
        // return.
        co_return std::move(result.frames);
    } catch (const MapboxChaseFramePrerenderCancelled &) {
        // This handler must stand before the catch-all, which would log a cancellation as a
        // failure and let the export continue.
        throw;
    } catch (...) {
        chasePrePassLog().error(QStringLiteral("Mapbox chase-map pre-pass failed; exporting without it"),
            Json {{"error", chasePrePassErrorText().toStdString()}});
    }
    co_return std::vector<SessionVideoMapboxChaseFrame> {};
}

} // namespace quintrel
