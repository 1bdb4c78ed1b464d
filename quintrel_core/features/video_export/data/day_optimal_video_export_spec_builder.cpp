/*
 * Turns a day-optimal plan, a lap put together from windows of the day's sessions, into the spec
 * an export is rendered from. The async build awaits the corner catalogue, resolves the cuts, has
 * the overlay frames made by a worker, and passes the results to a synchronous composing step. The
 * resolved cuts tie it together: their output windows say which session is on screen at which
 * output time, and frames, route, pre-roll and audio windows are derived from them. Building and
 * composing must therefore get the same cuts and the same mirror flag.
 */
#include "quintrel_core/features/video_export/data/day_optimal_video_export_spec_builder.h"

#include "quintrel_core/features/laps/domain/sector_split_line_estimation.h"
#include "quintrel_core/features/session/domain/session_track_layout.h"
#include "quintrel_core/features/session_playback/presentation/overlay_route_geometry.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/session_playback/presentation/session_video_track_text.h"
#include "quintrel_core/features/video_export/domain/video_export_timeline_rules.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QSet>

#include <algorithm>
#include <map>

namespace quintrel {

namespace {

// Empty when there is no catalogue or the layout shows no current corner, so the corners are
// looked up only for a layout that displays them.
std::vector<TrackNamedCorner> dayOptimalCornersFor(const SessionVideoLayoutDocument &layout,
                                                   const SessionRecordingSummary &summary,
                                                   const std::shared_ptr<const std::vector<TestTrack>> &catalog)
{
    if (!catalog || !layoutShowsCurrentCorner(layout))
        return {};
    return sessionVideoNamedCorners(summary, *catalog);
}

} // namespace

// Reads its arguments and builds its own frame sources, so the same call serves the worker and the
// inline fallback. Each window's session key must be present in the day's sessions, as the lookup
// result is dereferenced.
VideoExportFrames dayOptimalOverlayFramesFor(const DayOptimalSpecInputs &inputs, const DayOptimalResolvedCuts &cuts,
                                             const std::vector<TrackNamedCorner> &namedCorners,
                                             const QStringList &overlayChannelIds)
{
    const auto &day = inputs.dayOptimal;
    // One delta reference is worked out up front and given to the source of each session, so the
    // delta keeps the same basis when the picture cuts from one session to another. The day-best
    // session is passed beside the contributors because it need not be one of them.
    const auto delta =
        dayOptimalDeltaReferenceFor(day.dayBestLapNumber, day.dayBestLapSessionKey, day.sessions, day.dayBestSession);
    // One frame source per session, made on first use and kept for all its windows.
    std::map<QString, std::unique_ptr<SessionVideoOverlayFrameSource>> sources;
    // The returned reference stays valid while further sessions are added, since the map holds
    // pointers to the sources. The lambda refers to local variables and must not be kept beyond
    // this call.
    const auto sourceFor = [&](qsizetype index) -> SessionVideoOverlayFrameSource & {
        const QString &key = cuts.outputWindows[index].sessionKey;
        auto &slot = sources[key];
        // Indexing the map has already inserted a null slot for a new key. With windows from
        // sessions A, B, A, the first two calls fill a slot and the third finds A's source again.
        if (!slot) {
            DayOptimalFrameSourceExtras extras;
            extras.allTimeBestLapDurationMs = inputs.allTimeBestLapDurationMs;
            extras.dayBestLapDurationMs = day.dayBestLapDurationMs;
            extras.deltaReference = delta;
            extras.namedCorners = namedCorners;
            extras.overlayChannelIds = overlayChannelIds;
            slot = dayOptimalFrameSourceFor(*day.sessions.find(key), inputs.labels, day.plan, key, extras);
        }
        return *slot;
    };
    // Keeps the order of the output windows, because sourceFor uses its index to look up the
    // session in that list.
    QList<VideoExportSplicedWindow> windows;
    for (const auto &window : cuts.outputWindows)
        windows.append(VideoExportSplicedWindow{window.telemetryStartMs, window.telemetryEndMs, window.outputStartMs});
    const qint64 lapMs = day.plan.lapDurationMs();
    const qint64 leadIn = cuts.leadInMs;
    // Maps output time to lap time and holds it at both ends. With a lead-in of 2000 ms and a lap
    // of 90000 ms, output 1500 gives 0, output 50000 gives 48000, and output 93000 stays at 90000
    // during the trail-out.
    return VideoExportFrameSeries::splicedOverlayFrameLoop(
        sourceFor, [leadIn, lapMs](qint64 outputMs) { return std::clamp<qint64>(outputMs - leadIn, 0, lapMs); }, true,
        windows);
}

// The timeline builder is made from the member, not the parameter, which has been moved from by
// then. This relies on m_collaborators being declared before m_timeline.
DayOptimalVideoExportSpecBuilder::DayOptimalVideoExportSpecBuilder(Collaborators collaborators)
    : m_collaborators(std::move(collaborators)), m_timeline(m_collaborators.timeline)
{
}

// Takes the inputs by value so that the coroutine owns them across its suspensions; the layout
// reference below points into them. The layout must not be null.
QCoro::Task<SessionVideoExportSpec> DayOptimalVideoExportSpecBuilder::buildDayOptimalSpecAsync(DayOptimalSpecInputs inputs) const
{
    const SessionVideoLayoutDocument &layout = *inputs.layout;
    const std::shared_ptr<const std::vector<TestTrack>> catalog = co_await m_timeline.exportCornerCatalog(layout);
    // Decided once from the anchor's clips, then used both to resolve the cuts and to compose the
    // spec, where the picture of each cut is expressed relative to it.
    const bool mirror = layoutOwnBackgroundMirror(layout, inputs.anchorClips);
    const DayOptimalResolvedCuts cuts = resolveDayOptimalCuts(&layout, inputs.dayOptimal.plan, inputs.dayOptimal.sessions, mirror);
    const QStringList channelIds = overlayChannelIdsOf(layout.widgets);
    // Corner names come from the anchor session alone. Without an anchor among the sessions the
    // frames are built with no named corners, and the export still goes on.
    const DayOptimalExportSession *anchor = dayOptimalAnchor(inputs.dayOptimal.sessions, inputs.anchorSessionId);
    const std::vector<TrackNamedCorner> corners =
        anchor ? dayOptimalCornersFor(layout, anchor->summary, catalog) : std::vector<TrackNamedCorner>{};

    VideoExportFrames frames;
    bool computed = false;
    try {
        // A copy of the configured worker, kept in the coroutine while its task runs. With none
        // configured, the job goes to runOnWorker.
        auto worker = m_collaborators.timeline.frameWorker;
        if (!worker)
            worker = [](std::function<VideoExportFrames()> job) { return runOnWorker(std::move(job)); };
        // The worker gets copies of everything and makes frame sources of its own.
        std::function<VideoExportFrames()> job = [inputs, cuts, corners, channelIds]() {
            return dayOptimalOverlayFramesFor(inputs, cuts, corners, channelIds);
        };
        auto task = worker(std::move(job));
        VideoExportFrames built = co_await task;
        frames = std::move(built);
        computed = true;
    } catch (...) {
        // The error is recorded and not rethrown, whether the worker or the frame building itself
        // failed. It is read here because the exception is current only inside the handler.
        AppObservability::recordNonFatal(ErrorInfo::current(), QString(),
                                         QStringLiteral("day_optimal_overlay_frames_worker_failed_built_inline"),
                                         QStringLiteral("video_export"),
                                         QStringLiteral("Background day-optimal overlay frame build failed; frames were built inline"));
    }
    // Tests the flag and not the frames, so an empty but successful result is not built again. An
    // exception from this second attempt is not caught and reaches the caller.
    if (!computed)
        frames = dayOptimalOverlayFramesFor(inputs, cuts, corners, channelIds);
    const auto &formatsOf = m_collaborators.timeline.trackTextFormats;
    co_return composeDayOptimalSpec(inputs, cuts, frames, mirror, catalog, formatsOf ? formatsOf(inputs.labels) : nullptr);
}

// Static and without suspension: it works purely from its arguments, so it can be called with cuts
// and frames prepared elsewhere.
SessionVideoExportSpec DayOptimalVideoExportSpecBuilder::composeDayOptimalSpec(
    const DayOptimalSpecInputs &inputs, const DayOptimalResolvedCuts &cuts, const VideoExportFrames &frames,
    bool layoutMirror, const std::shared_ptr<const std::vector<TestTrack>> &catalog,
    const std::shared_ptr<const SessionVideoTrackTextFormats> &formats)
{
    const SessionVideoLayoutDocument &layout = *inputs.layout;
    const auto &day = inputs.dayOptimal;
    SessionVideoExportSpec spec;
    spec.frames = VideoExportFrameSeries::framesWithExportElapsed(frames, 0, layout);
    // A plan without cuts has no footage to show. Throwing here also protects the later read of
    // the first cut's path.
    if (cuts.cuts.isEmpty())
        throw SessionVideoExportFailure(SessionVideoExportFailureReason::lapVideoUnavailable);

    // The reference session supplies the track outline and the maximum engine speed. It is the
    // day-best lap's session if that contributes to the plan, otherwise the first entry, so at
    // least one session is required.
    const DayOptimalExportSession *reference =
        day.dayBestLapSessionKey ? day.sessions.find(*day.dayBestLapSessionKey) : nullptr;
    if (!reference)
        reference = &day.sessions.entries().front().second;
    // The track text describes the session the export was started from, and falls back to the
    // reference when that session is not among the contributors.
    const DayOptimalExportSession *textSession = reference;
    for (const auto &[key, session] : day.sessions.entries()) {
        if (session.summary.id == inputs.anchorSessionId)
            textSession = &session;
    }

    const auto layoutName = sessionLayoutDisplayName(textSession->summary.trackId, textSession->summary.layoutId,
        textSession->summary.layoutName, catalog.get());
    spec.trackText = resolveSessionVideoTrackOverlayText(
        inputs.labels, layout, SessionVideoTrackTextSource::forSession(textSession->summary, false, layoutName), formats);

    // Pairs each telemetry range with its own session's playback data and its output start, so the
    // route can be stitched in output order although the sessions' telemetry clocks are unrelated.
    std::vector<DayOptimalRouteWindow> routeWindows;
    for (const auto &window : cuts.outputWindows) {
        routeWindows.push_back(DayOptimalRouteWindow{day.sessions.find(window.sessionKey)->playbackData,
                                                     window.telemetryStartMs, window.telemetryEndMs, window.outputStartMs});
    }
    auto [outline, route] = buildDayOptimalCompositeGeometry(*reference->playbackData, reference->summary, routeWindows);
    spec.outline = QList<SessionVideoOutlinePoint>(outline.begin(), outline.end());
    spec.route = QList<SessionVideoRoutePoint>(route.begin(), route.end());

    const auto &first = cuts.outputWindows.front();
    // A separate source for the session that opens the film, made without the extras because only
    // heart rate and input pre-roll are taken from it.
    auto preRollSource = dayOptimalFrameSourceFor(*day.sessions.find(first.sessionKey), inputs.labels, day.plan, first.sessionKey);
    // The mapping carries telemetry times onto the output clock, including times before the
    // window. If the first window starts at telemetry 60000 and output 0, a sample at 59000 lands
    // at -1000.
    const VideoExportPreRoll preRoll = VideoExportFrameSeries::preRollFor(
        first.telemetryStartMs, *preRollSource,
        [&first](qint64 t) { return first.outputStartMs + t - first.telemetryStartMs; });
    spec.heartRatePreRoll = preRoll.heartRate;
    spec.inputPreRoll = preRoll.input;

    // Counts distinct orientations for the log: cuts with (false, 0), (true, 0) and (false, 0)
    // give 2.
    QSet<QPair<bool, int>> pictures;
    for (const auto &cut : cuts.cuts)
        pictures.insert({cut.picture.mirror, cut.picture.quarterTurns});
    Json fields{{"sessions", day.plan.sessionKeys().size()},
                                         {"segments", day.plan.segments().size()},
                                         {"cuts", cuts.cuts.size()},
                                         {"joins", cuts.joins.size()},
                                         {"cutPictures", pictures.size()},
                                         {"lapDurationMs", day.plan.lapDurationMs()},
                                         {"leadInMs", cuts.leadInMs},
                                         {"trailOutMs", cuts.trailOutMs},
                                         {"clipEndMs", cuts.clipEndMs},
                                         {"frameCount", spec.frames.size()},
                                         {"routePoints", spec.route.size()},
                                         {"outlinePoints", spec.outline.size()},
                                         {"heartRatePreRoll", spec.heartRatePreRoll.size()},
                                         {"inputPreRoll", spec.inputPreRoll.size()}};
    SessionVideoOverlayTimelineBuilder::appendTrackTextLogFields(
        fields, spec.trackText, layout, dayOptimalCornersFor(layout, textSession->summary, catalog).size());
    AppLog::of("video_export").info(QStringLiteral("day optimal overlay timeline built"), fields);

    // Audio windows stay on their session's telemetry clock and carry a duration, not an end:
    // 60000 to 75000 becomes a start of 60000 and a length of 15000.
    for (const auto &window : cuts.outputWindows)
        spec.audioWindows.append(
            SessionVideoAudioWindow{window.sessionKey, window.telemetryStartMs, window.telemetryEndMs - window.telemetryStartMs});
    for (const auto &cut : cuts.cuts) {
        // The main camera picture already carries the layout's mirror, so a cut stores only its
        // difference from it. A mirrored cut in a mirrored layout gets false, an unmirrored one
        // gets true.
        spec.primaryVideoSources.append({cut.sourcePath, cut.outputStartMs, cut.outputEndMs(), cut.sourceStartMs,
                                         cut.sourceEndMs,
                                         SessionVideoExportPicture{cut.picture.mirror != layoutMirror, cut.picture.quarterTurns}});
    }
    spec.sourcePath = cuts.cuts.front().sourcePath;
    spec.fileName = SessionVideoOverlayTimelineBuilder::exportFileName(inputs.anchorSessionId, day.plan.exportTarget(), true);
    // The clip starts at 0 with no offset because the cuts and windows are already placed on the
    // output clock; another value would shift them a second time.
    spec.clipStartMs = 0;
    spec.clipEndMs = cuts.clipEndMs;
    spec.offsetMs = 0;
    spec.joinTransitions = cuts.joins;
    spec.layoutPayload = inputs.layoutPayload;
    spec.inputTelemetryLabel = inputs.labels.telemetry;
    spec.heartRateShortLabel = inputs.labels.heartRateShort;
    spec.peakHeartRateLabel = inputs.labels.peakHeartRate;
    spec.lapTimeLogLabel = inputs.labels.lapTimeLog;
    spec.carMaxRpm = reference->summary.carMaxRpm;
    spec.portraitLayout = layout.orientation == VideoOverlayLayoutOrientation::portrait;
    // The mask keeps the rotation within 0 to 3 quarter turns: 5 becomes 1 and -1 becomes 3.
    spec.mainCameraPicture = {layoutMirror, layout.mainCameraRotationQuarterTurns & 3};
    spec.mainCameraPanX = layout.mainCameraPanX;
    spec.mainCameraPanY = layout.mainCameraPanY;
    spec.mainCameraZoomScale = layout.mainCameraZoomScale;
    return spec;
}

} // namespace quintrel
