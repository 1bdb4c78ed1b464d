/*
 * Turns a stored export descriptor back into a complete VideoExportPrepareRequest by finding the
 * session again, decoding the layout and reloading the playback data. The path then splits on the
 * descriptor's day-optimal block: with one, further sessions are loaded and composed through
 * hydrateDayOptimal; without one, deltaReferenceFor picks the lap the delta is measured against. A
 * missing session, an undecodable layout, a failed day-optimal rebuild or an exception ends in
 * nullopt. A delta reference that cannot be loaded costs only the reference, and the export still
 * goes ahead.
 */
#include "quintrel_core/features/video_export/data/default_video_export_request_hydrator.h"

#include "quintrel_core/features/video_export/data/day_optimal_video_export_preparer.h"

#include "quintrel_core/features/session_playback/domain/corner_speed_markers_for_playback.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <algorithm>

namespace quintrel {

namespace {

AppLogger &hydratorLog()
{
    return AppLog::of("video_export_queue");
}

// Joins the failure's type name and text as "type: text". Callers pass std::current_exception()
// from inside a catch block, since outside one it is null.
std::string hydratorErrorText(const std::exception_ptr &error)
{
    return toStd(logbridge::failureTypeName(error) + QStringLiteral(": ") + logbridge::failureText(error));
}

} // namespace

DefaultVideoExportRequestHydrator::DefaultVideoExportRequestHydrator(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

// The descriptor is taken by value because it is read after several suspensions, when a caller's
// own object could be gone. The session and layout checks come before the playback load, so a
// descriptor that fails either one never starts it.
QCoro::Task<std::optional<VideoExportPrepareRequest>>
DefaultVideoExportRequestHydrator::hydrate(VideoExportRequestDescriptor descriptor)
{
    const std::string sessionId = toStd(descriptor.sessionId);
    try {
        const QList<SessionRecordingSummary> sessions = co_await m_c.sessions.loadSessions();
        const auto found = std::find_if(sessions.begin(), sessions.end(),
                                        [&](const SessionRecordingSummary &s) { return s.id == descriptor.sessionId; });
        if (found == sessions.end()) {
            hydratorLog().warning(QStringLiteral("Dropping persisted export: session no longer exists"),
                                  {{"session", sessionId}});
            co_return std::nullopt;
        }
        const SessionRecordingSummary session = *found;
        std::optional<SessionVideoLayoutDocument> layout;
        // Only the layout's own JSON error is absorbed here and ends in the decode warning below.
        // Other exceptions go to the outer handler, which also returns nullopt but logs the
        // failure's type and text.
        try {
            layout = decodeVideoLayoutDocument(descriptor.layoutPayload);
        } catch (const VideoLayoutJsonError &) {
            // the same as a payload that is no layout at all
        }
        if (!layout) {
            hydratorLog().warning(QStringLiteral("Dropping persisted export: layout could not be decoded"),
                                  {{"session", sessionId}});
            co_return std::nullopt;
        }
        // Read while the layout is still held locally, as it is moved into the request further
        // down. The flag applies to this session's playback load and to the sessions a day-optimal
        // export pulls in.
        const bool extraChannels = !overlayChannelIdsOf(layout->widgets).isEmpty();
        hydratorLog().debug(QStringLiteral("Rebuilding a persisted export"),
                            {{"session", sessionId},
                             {"dayOptimal", descriptor.dayOptimal.has_value()},
                             {"extraChannels", extraChannels}});
        SessionPlaybackDataPtr playback
            = co_await loadVideoExportPlaybackData(m_c.sessions, session, m_c.units, m_c.videoSegments, extraChannels);
        // Stays null for an export without a day-optimal block; the delta choice and the
        // contributor keys below both test this pointer.
        std::shared_ptr<const DayOptimalVideoExportRequestData> dayOptimal;
        if (descriptor.dayOptimal) {
            // The loader reaches the collaborators through this, so the hydrator has to stay alive
            // until hydrateDayOptimal has finished.
            DayOptimalSessionLoad loadSession = [this](SessionRecordingSummary summary, bool includeExtraChannels) {
                return loadDayOptimalExportSession(includeExtraChannels, m_c.sessions, std::move(summary), m_c.units,
                                                   m_c.videoSegments);
            };
            std::optional<DayOptimalVideoExportRequestData> rebuilt = co_await hydrateDayOptimal(
                playback, session, *descriptor.dayOptimal, extraChannels, sessions, loadSession);
            if (!rebuilt)
                co_return std::nullopt;
            dayOptimal = std::make_shared<const DayOptimalVideoExportRequestData>(std::move(*rebuilt));
        }
        // A day-optimal composition is timed against the day's best lap, never a delta reference.
        std::optional<PreparedDeltaReference> delta;
        if (!dayOptimal)
            delta = co_await deltaReferenceFor(session, sessions);

        VideoExportPrepareRequest request;
        // Detection needs a map overlay and at least three positioned samples: with two,
        // cornerMarkers stays unset. It must run before playback is moved into the request a few
        // lines down.
        if (descriptor.hasMapOverlay && playback->positionedGpsSamples().size() >= 3)
            request.cornerMarkers
                = detectCornerSpeedMarkersForPlayback(playback, playback->positionedGpsSamples(), false);
        request.session = session;
        request.playbackData = std::move(playback);
        request.audioSnapshots = descriptor.audioSnapshots;
        request.target = descriptor.target;
        request.labels = descriptor.labels;
        request.text = descriptor.text;
        request.sourceAssignments = descriptor.sourceAssignments;
        request.metadata = descriptor.metadata;
        request.layout = std::make_shared<const SessionVideoLayoutDocument>(std::move(*layout));
        request.layoutPayload = descriptor.layoutPayload;
        request.allTimeBestLapDurationMs = descriptor.allTimeBestLapDurationMs;
        request.deltaReference = delta;
        request.sectorTimingSnapshot = descriptor.sectorTimingSnapshot;
        request.hasMapOverlay = descriptor.hasMapOverlay;
        request.destination = descriptor.destination;
        // Collects the storage key of each session that contributes to the composition. This has
        // to happen before dayOptimal is moved into the request, which empties the local pointer.
        if (dayOptimal) {
            for (const auto &[key, contributor] : dayOptimal->sessions.entries())
                request.contributingSessionKeys.append(contributor.summary.storageKey());
        }
        request.dayOptimal = std::move(dayOptimal);
        co_return request;
    } catch (...) {
        // The exception stops here: after the warning, control leaves the handler and reaches the
        // nullopt return at the end.
        hydratorLog().warning(QStringLiteral("Failed to rebuild a persisted export; dropping it"),
                              {{"session", sessionId}, {"error", hydratorErrorText(std::current_exception())}});
    }
    co_return std::nullopt;
}

// The stored kind goes into the selection first and is kept on every return. Whether a lap from
// another session was found shows only in carriedOver, which stays empty unless both the selection
// and the profile load succeed.
QCoro::Task<PreparedDeltaReference>
DefaultVideoExportRequestHydrator::deltaReferenceFor(SessionRecordingSummary session, QList<SessionRecordingSummary> sessions)
{
    const DeltaReferenceKind kind = co_await m_c.defaultDeltaReference();
    PreparedDeltaReference prepared{DeltaReferenceSelection{kind}, std::nullopt};
    if (kind == DeltaReferenceKind::leaderboardLap) {
        hydratorLog().info(QStringLiteral("The pinned leaderboard lap could not be rebuilt; the resumed export will show "
                                          "the delta against this session's best lap instead"),
                           {{"session", toStd(session.id)}});
        co_return prepared;
    }
    // Only todayBest and allTimeBest search other sessions. Any other kind leaves the scope empty
    // and returns with the kind alone.
    std::optional<DeltaReferenceScope> scope;
    if (kind == DeltaReferenceKind::todayBest)
        scope = DeltaReferenceScope::trackDay;
    else if (kind == DeltaReferenceKind::allTimeBest)
        scope = DeltaReferenceScope::allTime;
    if (!scope)
        co_return prepared;

    // The selection works on shared pointers, so each summary is copied into one. The exported
    // session is in this list too, and its id is passed along with the candidates.
    std::vector<SessionRecordingSummaryPtr> candidates;
    for (const auto &candidate : sessions)
        candidates.push_back(std::make_shared<const SessionRecordingSummary>(candidate));
    // The flag and the scope come from the same value and must agree: todayBest passes true with
    // trackDay, allTimeBest passes false with allTime.
    const std::optional<CarriedOverDeltaReference> carried = selectCarriedOverDeltaReference(
        session.carId, session.id, session.layoutId, *scope == DeltaReferenceScope::trackDay, candidates, *scope,
        session.startedAtUtc(), session.trackId);
    if (!carried)
        co_return prepared;
    // Has its own handler because an exception that escaped to hydrate would drop the whole export
    // over a missing reference.
    try {
        const LapDeltaReferenceProfileLoad load
            = co_await loadLapDeltaReferenceProfile(m_c.sessions, *carried->session, carried->lap);
        prepared.carriedOver = carried->withProfile(load.profile);
    } catch (...) {
        hydratorLog().warning(QStringLiteral("Could not load the chosen delta reference; the resumed export will show "
                                             "the delta against this session's best lap instead"),
                              {{"session", toStd(session.id)},
                               {"chosen", toStd(enumName(kind))},
                               {"reference", toStd(carried->referenceKey())},
                               {"error", hydratorErrorText(std::current_exception())}});
    }
    co_return prepared;
}

} // namespace quintrel
