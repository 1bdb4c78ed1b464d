/*
 * Builds the export spec for one video: it picks the corner names the layout needs, has
 * VideoExportFrameSeries choose the clip and compute the overlay frames, then composes clip,
 * frames, sound windows, video sources and layout settings into one SessionVideoExportSpec.
 * buildAsync drives this order, and composeSpec depends on the prepared timeline and the frames
 * being finished. A separate entry point names the corner markers of the chase map. Both paths
 * share one catalogue lookup, and when that lookup fails the export carries on without corner
 * names.
 */
#include "quintrel_core/features/video_export/data/session_video_overlay_timeline_builder.h"

#include "quintrel_core/features/laps/domain/sector_split_line_estimation.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/tracks/data/track_catalog_loader.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/features/video_export/domain/video_export_timeline_rules.h"
#include "quintrel_core/features/video_overlay/domain/intro_title_timeline.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QSet>

#include <vector>

namespace quintrel {

namespace {

AppLogger &timelineLog()
{
    return AppLog::of("video_export");
}

// An absent value is logged as JSON null, so the field is present in every entry.
Json timelineOptionalInt(const std::optional<qint64> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Where the sound of a plain clip ends on its own timeline.
qint64 plainClipAudioEndMs(const VideoExportClip &clip)
{
    // The ends are tried in a fixed order: the clip's own end, the source's end, then the end of
    // the last primary source. Only when all three are missing is the end worked out from
    // telemetry.
    if (clip.clipEndMs)
        return *clip.clipEndMs;
    if (clip.sourceEndMs)
        return *clip.sourceEndMs;
    if (!clip.primarySources.isEmpty())
        return clip.primarySources.back().endMs;
    // Shifts the telemetry end onto the clip's timeline. With a telemetry end of 60000, an offset
    // of 500, an anchor start of 2000 and a chosen segment start of 1500, the sound ends at 61000.
    return clip.telemetryEndMs + clip.clipOffsetMs + clip.anchorStartMs - clip.chosenSegmentStartMs;
}

// Each window holds the session's storage key, a telemetry start and a length, not an end. A plain
// clip gives one window, a stitched clip one for each segment in segment order.
QList<SessionVideoAudioWindow> exportAudioWindows(const VideoExportClip &clip, const SessionRecordingSummary &summary)
{
    const QString key = summary.storageKey();
    QList<SessionVideoAudioWindow> windows;
    if (clip.stitchedSegments.isEmpty()) {
        // The length is measured on the clip's timeline: an end of 95000 with a clip start of 5000
        // gives a window of 90000 ms from telemetryStartMs.
        windows.append({key, clip.telemetryStartMs, plainClipAudioEndMs(clip) - clip.clipStartMs});
        return windows;
    }
    for (const auto &segment : clip.stitchedSegments)
        windows.append({key, segment.telemetryStartMs, segment.telemetryEndMs - segment.telemetryStartMs});
    return windows;
}

void logTimelineBuilt(const VideoExportFrameInputs &inputs, const PreparedVideoExportTimeline &prepared,
                      const VideoExportFrames &frames, bool layoutMirror)
{
    const VideoExportClip &clip = prepared.clip;
    const SessionVideoExportTarget &target = inputs.target;
    // Counts the distinct combinations of mirroring and rotation among the cuts. Three cuts with
    // the keys 0:0, 0:2 and 0:0 are logged as two pictures; a plain clip has no cuts and logs
    // zero.
    QSet<QString> pictures;
    for (const auto &cut : clip.stitchedCuts) {
        const SessionVideoExportPicture picture = exportCutPicture(cut, layoutMirror);
        pictures.insert(QString::number(picture.mirror) + QLatin1Char(':') + QString::number(picture.quarterTurns));
    }
    Json fields = Json::object();
    fields["target"] = toStd(sessionVideoExportTargetTypeName(target.type));
    fields["timedLapsOnly"] = target.type == SessionVideoExportTargetType::wholeVideo && !target.includeInAndOutLaps;
    fields["lapNumber"] = target.lapNumber ? Json(*target.lapNumber) : Json(nullptr);
    fields["lapRangeFirst"] = target.lapRange ? Json(target.lapRange->firstLapNumber()) : Json(nullptr);
    fields["lapRangeLast"] = target.lapRange ? Json(target.lapRange->lastLapNumber()) : Json(nullptr);
    fields["lapStartedAtMs"] = timelineOptionalInt(target.lapStartedAtMs);
    fields["telemetryStartMs"] = clip.telemetryStartMs;
    fields["telemetryEndMs"] = clip.telemetryEndMs;
    fields["offsetMs"] = clip.clipOffsetMs;
    fields["primaryAlignment"] = toStd(clip.placement);
    fields["referenceSegmentStartMs"] = clip.anchorStartMs;
    fields["chosenSegmentStartMs"] = clip.chosenSegmentStartMs;
    fields["clipStartMs"] = clip.clipStartMs;
    fields["clipEndMs"] = timelineOptionalInt(clip.clipEndMs);
    fields["frameCount"] = frames.size();
    // front and back must not be called on an empty list, so an export without frames logs null
    // for both times.
    fields["framesFirstVideoMs"] = frames.isEmpty() ? Json(nullptr) : Json(frames.front().videoMs);
    fields["framesLastVideoMs"] = frames.isEmpty() ? Json(nullptr) : Json(frames.back().videoMs);
    fields["segmentCount"] = inputs.playback->videoSegments().size();
    fields["primaryChapterCount"] = clip.primarySources.size();
    fields["stitchedSegmentCount"] = clip.stitchedSegments.size();
    fields["primaryPlanStartMs"] = clip.primarySources.isEmpty() ? Json(nullptr) : Json(clip.primarySources.front().startMs);
    fields["primaryPlanEndMs"] = clip.primarySources.isEmpty() ? Json(nullptr) : Json(clip.primarySources.back().endMs);
    fields["cutPictures"] = pictures.size();
    SessionVideoOverlayTimelineBuilder::appendTrackTextLogFields(fields, prepared.trackText, *prepared.layout,
        prepared.frameSource ? prepared.frameSource->curatedCorners().size() : 0);
    timelineLog().info(QStringLiteral("overlay timeline built"), fields);
}

} // namespace

// The title window and the corner flag are read from the layout and are logged even when there is
// no track text.
void SessionVideoOverlayTimelineBuilder::appendTrackTextLogFields(Json &fields,
    const std::optional<SessionVideoTrackOverlayText> &trackText, const SessionVideoLayoutDocument &layout,
    std::size_t curatedCorners)
{
    // The conditional yields a temporary optional, which the const reference keeps alive until the
    // end of the function.
    const auto &trackDate = trackText ? trackText->trackDate : std::nullopt;
    fields["trackDate"] = trackDate.has_value();
    // A track date can be present without a clock, so the two are tested separately. The clock is
    // logged as null in that case.
    fields["trackClockSeconds"] = trackDate && trackDate->clock ? Json(trackDate->clock->count()) : Json(nullptr);
    fields["introTitleMs"] = timelineOptionalInt(introTimelineBakeWindowMs(layout));
    fields["currentCornerWidget"] = layoutShowsCurrentCorner(layout);
    fields["currentCornerCurated"] = curatedCorners;
}

SessionVideoOverlayTimelineBuilder::SessionVideoOverlayTimelineBuilder(Collaborators collaborators)
    : m_collaborators(std::move(collaborators))
{
    // Without a loader from the caller, the shared track catalogue is used. This leaves
    // loadExportCatalog free to call the loader without checking it.
    if (!m_collaborators.catalogLoader)
        m_collaborators.catalogLoader = [] { return loadSharedTrackCatalog(); };
}

QString SessionVideoOverlayTimelineBuilder::exportFileName(const QString &sessionId, const SessionVideoExportTarget &target,
                                                           bool dayOptimal)
{
    return videoExportFileName(sessionId, target, dayOptimal);
}

// Prefers the tracks already held by the runtime catalogue; one that is missing or empty falls
// through to the loader. A loader failure is logged and returned as a null pointer, so callers
// have to test the result before reading it.
QCoro::Task<std::shared_ptr<const std::vector<TestTrack>>> SessionVideoOverlayTimelineBuilder::loadExportCatalog() const
{
    if (m_collaborators.runtimeCatalog && !m_collaborators.runtimeCatalog->tracks().empty())
        co_return m_collaborators.runtimeCatalog->tracksSnapshot();
    try {
        std::vector<TestTrack> tracks = co_await m_collaborators.catalogLoader();
        co_return std::make_shared<const std::vector<TestTrack>>(std::move(tracks));
    } catch (...) {
        timelineLog().warning(QStringLiteral("Track catalogue unavailable; exporting without corner names."),
                              {{"error_type", toStd(logbridge::failureTypeName(std::current_exception()))}});
    }
    co_return std::shared_ptr<const std::vector<TestTrack>>{};
}

// Skips the catalogue load when the layout does not show the current corner. A null result can
// thus mean that no names are needed or that the catalogue could not be loaded, and buildAsync
// handles both alike.
QCoro::Task<std::shared_ptr<const std::vector<TestTrack>>>
SessionVideoOverlayTimelineBuilder::exportCornerCatalog(const SessionVideoLayoutDocument &layout) const
{
    if (!layoutShowsCurrentCorner(layout))
        co_return std::shared_ptr<const std::vector<TestTrack>>{};
    auto catalog = co_await loadExportCatalog();
    co_return catalog;
}

// The arguments are taken by value because they are used again after each suspension. The layout
// pointer and the summary and playback in inputs are dereferenced without a check, so they must
// not be null.
QCoro::Task<SessionVideoExportSpec>
SessionVideoOverlayTimelineBuilder::buildAsync(VideoExportFrameInputs inputs, Json layoutPayload,
                                               std::shared_ptr<const SessionVideoLayoutDocument> layout) const
{
    const std::shared_ptr<const std::vector<TestTrack>> catalog = co_await exportCornerCatalog(*layout);
    // Stays empty without a catalogue; the timeline is still prepared, only without named corners.
    std::vector<TrackNamedCorner> corners;
    if (catalog && layoutShowsCurrentCorner(*layout))
        corners = sessionVideoNamedCorners(*inputs.summary, *catalog);
    // A failed clip choice ends the build here, before any frame is computed.
    PreparedVideoExportTimeline prepared = VideoExportFrameSeries::prepareTimeline(
        inputs, std::move(corners), catalog, layout,
        m_collaborators.trackTextFormats ? m_collaborators.trackTextFormats(inputs.labels) : nullptr);
    // The frames are computed from the prepared timeline, so its clip choice has to be settled by
    // now. Both inputs and prepared live in this coroutine until the await ends.
    const VideoExportFrames frames
        = co_await VideoExportFrameSeries::framesOffWorker(inputs, prepared, m_collaborators.frameWorker);
    SessionVideoExportSpec spec = composeSpec(inputs, prepared, frames, layoutPayload);
    co_return spec;
}

// Runs without suspending and only reads its arguments, so what the spec needs is copied out of
// the prepared timeline and the inputs.
SessionVideoExportSpec SessionVideoOverlayTimelineBuilder::composeSpec(const VideoExportFrameInputs &inputs,
                                                                       const PreparedVideoExportTimeline &prepared,
                                                                       const VideoExportFrames &frames,
                                                                       const Json &layoutPayload)
{
    const VideoExportClip &clip = prepared.clip;
    const SessionVideoLayoutDocument &layout = *prepared.layout;
    const SessionRecordingSummary &summary = *inputs.summary;
    const auto &segments = inputs.playback->videoSegments();
    // Worked out once so that the cuts, the join transitions and the main camera picture all use
    // the same mirroring.
    const bool layoutMirror = layoutOwnBackgroundMirror(layout, QList<SessionVideoSegment>(segments.begin(), segments.end()));

    SessionVideoExportSpec spec;
    // The frames are reworked against the clip start before they are stored. The pre-roll and the
    // log below read this stored list, not the one passed in.
    spec.frames = VideoExportFrameSeries::framesWithExportElapsed(frames, clip.clipStartMs, layout);
    // The pre-roll starts from the telemetry time of the first frame and needs the frame source
    // for its samples. If either is missing, both pre-rolls keep their default values.
    if (!spec.frames.isEmpty() && prepared.frameSource) {
        const VideoExportPreRoll preRoll = VideoExportFrameSeries::preRollFor(
            spec.frames.front().emittedTelemetryMs, *prepared.frameSource,
            [&clip](qint64 telemetryMs) { return clip.runUpVideoMsFor(telemetryMs); });
        spec.heartRatePreRoll = preRoll.heartRate;
        spec.inputPreRoll = preRoll.input;
    }
    logTimelineBuilt(inputs, prepared, spec.frames, layoutMirror);

    spec.audioWindows = exportAudioWindows(clip, summary);
    spec.fileName = exportFileName(summary.id, inputs.target);
    // A stitched clip becomes one source per cut, each with its place in the output, its range in
    // the source file and its own picture. A cut shown at 10000 to 25000 may read 3000 to 18000 of
    // its file. A plain clip passes on its prepared sources unchanged.
    if (!clip.stitchedCuts.isEmpty()) {
        for (const auto &cut : clip.stitchedCuts)
            spec.primaryVideoSources.append({cut.sourcePath, cut.outputStartMs, cut.outputEndMs(), cut.sourceStartMs,
                                             cut.sourceEndMs, exportCutPicture(cut, layoutMirror)});
    } else {
        spec.primaryVideoSources = clip.primarySources;
    }
    // Empty group keys are passed as nullopt, which keeps "no grouping given" apart from a list of
    // keys.
    spec.joinTransitions = joinTransitionsForCuts(
        clip.stitchedCuts, clip.cutGroupKeys.isEmpty() ? std::nullopt : std::optional<QStringList>(clip.cutGroupKeys),
        layoutMirror);

    spec.sourcePath = clip.sourcePath;
    spec.clipStartMs = clip.clipStartMs;
    spec.clipEndMs = clip.clipEndMs;
    spec.offsetMs = clip.clipOffsetMs;
    // Route and outline are copied, so the spec does not depend on the frame source staying alive.
    // Without a frame source both stay empty.
    if (prepared.frameSource) {
        const auto &route = prepared.frameSource->route();
        const auto &outline = prepared.frameSource->outline();
        spec.route = QList<SessionVideoRoutePoint>(route.begin(), route.end());
        spec.outline = QList<SessionVideoOutlinePoint>(outline.begin(), outline.end());
    }
    spec.cameraSources = prepared.cameraSources;
    spec.layoutPayload = layoutPayload;
    spec.inputTelemetryLabel = inputs.labels.telemetry;
    spec.heartRateShortLabel = inputs.labels.heartRateShort;
    spec.peakHeartRateLabel = inputs.labels.peakHeartRate;
    spec.lapTimeLogLabel = inputs.labels.lapTimeLog;
    spec.trackText = prepared.trackText;
    spec.carMaxRpm = summary.carMaxRpm;
    // What the encoder reads of the layout, resolved here once.
    spec.portraitLayout = layout.orientation == VideoOverlayLayoutOrientation::portrait;
    // The mask folds the quarter turns into 0 to 3: five turns become 1, and -1 becomes 3.
    spec.mainCameraPicture = {layoutMirror, layout.mainCameraRotationQuarterTurns & 3};
    spec.mainCameraPanX = layout.mainCameraPanX;
    spec.mainCameraPanY = layout.mainCameraPanY;
    spec.mainCameraZoomScale = layout.mainCameraZoomScale;
    return spec;
}

// Gives the markers the names of the track's corners. An empty list returns at once, before the
// catalogue is loaded.
QCoro::Task<std::vector<CornerSpeedMarker>>
SessionVideoOverlayTimelineBuilder::labelExportCornerMarkers(SessionRecordingSummary summary,
                                                             std::vector<CornerSpeedMarker> markers) const
{
    if (markers.empty())
        co_return markers;
    // Loaded whatever the layout shows, unlike in buildAsync, because these names belong to the
    // chase map's boxes and not to the current-corner widget.
    const std::shared_ptr<const std::vector<TestTrack>> catalog = co_await loadExportCatalog();
    std::optional<TestTrack> track;
    if (catalog)
        track = findCatalogTrack(*catalog, summary.trackId, summary.layoutId);
    // An unknown track or a missing catalogue gives an empty corner list and a null reference.
    // Labelling still runs, so the caller gets its result either way.
    const std::vector<TrackNamedCorner> corners = track ? track->namedCorners : std::vector<TrackNamedCorner>{};
    // Points into the local track, so it is valid only while this coroutine runs and must not be
    // stored beyond the labelling call.
    const TrackCornerReference *reference = track && track->cornerReference ? &*track->cornerReference : nullptr;
    std::vector<CornerSpeedMarker> named = labelCornerSpeedMarkers(
        markers, std::vector<SessionLapSummary>(summary.laps.begin(), summary.laps.end()), corners, reference);
    // Counts the markers that received a label, for the log alone. With 12 markers of which 9 are
    // labelled, it logs 9 named and 3 unnamed; the returned list still holds the unnamed ones.
    qint64 namedCount = 0;
    for (const auto &marker : named) {
        if (marker.label)
            ++namedCount;
    }
    timelineLog().debug(QStringLiteral("Chase map corner boxes named."),
                        {{"named", namedCount},
                         {"unnamed", qint64(named.size()) - namedCount},
                         {"curated", qint64(corners.size())}});
    co_return named;
}

} // namespace quintrel
