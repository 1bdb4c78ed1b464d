/*
 * Coroutines that turn a day at one venue into its track outline. load looks for the session whose
 * laps contain the best lap, awaits that session's samples, cuts the outline out of the lap's
 * start and end times, and then awaits namedCorners for the layout's corner names.
 */
#include "apps/desktop/features/sessions/playback_session_day_track_outline_loader.h"

#include "quintrel_core/features/laps/domain/sector_split_line_estimation.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

PlaybackSessionDayTrackOutlineLoader::PlaybackSessionDayTrackOutlineLoader(SessionStreamSource &source, CatalogueLoader catalogue)
    : m_source(source), m_catalogue(std::move(catalogue))
{
}

QCoro::Task<SessionDayTrackOutline> PlaybackSessionDayTrackOutlineLoader::load(SessionDayVenueGroup day)
{
    const auto best = day.bestLap();
    if (!best)
        co_return SessionDayTrackOutline{};
    const SessionRecordingSummary *holder = nullptr;
    for (const SessionRecordingSummary &session : day.sessions) {
        for (const SessionLapSummary &lap : session.laps) {
            // The holder test keeps the first match, so of two sessions with an equal lap the
            // earlier one in day.sessions supplies the samples.
            if (!holder && lap == *best)
                holder = &session;
        }
    }
    if (!holder)
        co_return SessionDayTrackOutline{};
    const SessionRecordingSummary session = *holder;
    const GpsSampleList gps = co_await m_source.loadGpsSamples(session);
    SessionDayTrackOutline result;
    // Samples without a source table leave the outline empty, but the corner names are still
    // fetched.
    if (const auto &table = gps.sourceTable())
        result.outline = TrackOutlineBuilder{1.5, 3, 12, 30.0}.build(*table, best->startedAtMs, best->endedAtMs);
    result.namedCorners = co_await namedCorners(session);
    co_return result;
}

QCoro::Task<std::vector<TrackNamedCorner>> PlaybackSessionDayTrackOutlineLoader::namedCorners(SessionRecordingSummary session)
{
    // Caught here so that a failing catalogue costs just the names: load still returns the outline
    // it has already built.
    try {
        const std::vector<TestTrack> tracks = co_await m_catalogue();
        if (const auto track = findCatalogTrack(tracks, session.trackId, session.layoutId))
            co_return copyOf(track->namedCorners);
    } catch (...) {
        AppLog::of("desktop_sessions")
            .warning(QStringLiteral("Track catalogue unavailable; the day hero has no corner names."),
                {{"operation", "load_day_hero_corner_names"}, {"error_type", ErrorInfo::current().typeName.toStdString()}});
    }
    co_return std::vector<TrackNamedCorner>{};
}

} // namespace quintrel
