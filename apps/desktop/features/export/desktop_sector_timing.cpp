/*
 * Times one session's sectors for the video overlays in two stages: a resolution made from the
 * session's own samples, then an optional pass that adds all-time references from earlier
 * sessions. The first stage hands over a snapshot together with the lines that timed it, and the
 * second uses them only when their counts agree. Both stages catch and record their own failures,
 * so a caller gets a plainer answer instead of an exception. The repository class gives the
 * history side its sessions, and checks that the list is complete before reading it.
 */
#include "apps/desktop/features/export/desktop_sector_timing.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/data/live_sector_history_loader.h"
#include "quintrel_core/features/laps/domain/sector_split_line_estimation.h"
#include "quintrel_core/features/laps/domain/session_sector_analysis.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <exception>
#include <memory>
#include <utility>

namespace quintrel {

DesktopSectorHistorySessions::DesktopSectorHistorySessions(
    LoadSessions loadSessions, ConfirmComplete confirmComplete, SessionStreamSource &streams)
    : m_loadSessions(std::move(loadSessions))
    , m_confirmComplete(std::move(confirmComplete))
    , m_streams(streams)
{
}

QCoro::Task<QList<SessionRecordingSummary>> DesktopSectorHistorySessions::loadSessions()
{
    // The confirmation is awaited to its end before the list is asked for, so an unconfirmed
    // library costs no list load. An error from either callback reaches the awaiter unchanged.
    auto confirming = m_confirmComplete();
    const bool complete = co_await std::move(confirming);
    if (!complete)
        throw SectorHistoryError("The session list is not confirmed complete; an all-time sector record cannot be "
                                 "claimed from it.");
    auto loading = m_loadSessions();
    QList<SessionRecordingSummary> sessions = co_await std::move(loading);
    co_return sessions;
}

QCoro::Task<GpsSampleList> DesktopSectorHistorySessions::loadGpsSamples(const SessionRecordingSummary &session)
{
    return m_streams.loadGpsSamples(session);
}

namespace {

// Pure: reads only immutable inputs, so it may run on a worker.
DesktopSectorTimingResolution timeSessionSectors(const SessionPlaybackDataPtr &playback,
    const SessionRecordingSummary &session, const std::shared_ptr<const std::vector<TestTrack>> &tracks,
    bool includeOptimalLap)
{
    const GpsSampleTablePtr gps = sharedGpsSampleTableOf(playback->gpsSamples());
    const ObdSampleTablePtr vehicle = sharedObdSampleTableOf(playback->obdSamples());
    const std::optional<TestTrack> track = findCatalogTrack(*tracks, session.trackId, session.layoutId);
    // Points into the local track above, so it must not outlive this call. Null when the catalogue
    // does not have the session's layout, or has it without a corner reference.
    const TrackCornerReference *reference = track && track->cornerReference ? &*track->cornerReference : nullptr;
    // The catalogue's own lines when the layout has them; estimated ones otherwise.
    const std::optional<std::vector<TrackSectorSplitLine>> curated
        = curatedSectorSplitLinesFromTracks(*tracks, session);
    const std::vector<SessionLapSummary> laps(session.laps.begin(), session.laps.end());
    const SessionSectorAnalysis analysis = analyzeSessionSectors(playback->coastProfile(), reference, curated, *gps,
        laps, vehicle.get(), playback->vehicleType(), track ? track->namedCorners : std::vector<TrackNamedCorner> {});

    DesktopSectorTimingResolution resolution;
    resolution.splitLines = analysis.splitLines;
    const std::optional<SessionVideoSectorTimingBasis> basis
        = buildSessionVideoSectorTimingBasis(analysis.splitLines, gps->rows(), &analysis.optimalLap, session);
    // The snapshot and the history lines are set together or not at all. Without a basis the split
    // lines found above are still returned, so a caller can have lines without any timing.
    if (basis) {
        resolution.snapshot = basis->snapshot;
        resolution.historyLines = basis->splitLines;
    }
    // The analysis works out the optimal lap either way, and the basis above was given it; the
    // flag decides only whether the caller receives it too.
    if (includeOptimalLap)
        resolution.optimalLap = analysis.optimalLap;
    return resolution;
}

} // namespace

QCoro::Task<DesktopSectorTimingResolution> resolveDesktopSectorTimingSnapshot(QString scope,
    SessionPlaybackDataPtr playback, SessionRecordingSummary session, bool includeOptimalLap,
    const RuntimeTrackCatalog *catalog)
{
    // A null playback is treated like one without GPS samples. This is answered before the try, so
    // nothing is logged or recorded for it.
    if (!playback || playback->gpsSamples().empty())
        co_return DesktopSectorTimingResolution {};
    try {
        const RuntimeTrackCatalog &tracks = catalog ? *catalog : RuntimeTrackCatalog::shared();
        std::shared_ptr<const std::vector<TestTrack>> snapshot = tracks.tracksSnapshot();
        const int samples = playback->gpsSamples().size() + playback->obdSamples().size();
        DesktopSectorTimingResolution resolution;
        // GPS and vehicle samples count together, and the limit itself already goes to the worker:
        // 5'000 GPS and 1'000 vehicle samples make 6'000 and leave this thread, one sample fewer
        // is timed inline.
        if (samples >= kDesktopSectorTimingInlineSamples) {
            // The job holds its own session copy and shares ownership of the playback and the
            // track list, so nothing it reads depends on this coroutine while the worker runs.
            auto job = [playback, session, snapshot, includeOptimalLap] {
                return timeSessionSectors(playback, session, snapshot, includeOptimalLap);
            };
            auto timing = runOnWorker(std::move(job));
            resolution = co_await std::move(timing);
        } else {
            resolution = timeSessionSectors(playback, session, snapshot, includeOptimalLap);
        }
        logbridge::write(LogLevel::info, scope, QStringLiteral("Sector overlay timing resolved."),
            {{"session", session.id}, {"sectors", resolution.snapshot ? resolution.snapshot->sectorCount() : 0},
                {"split_lines", resolution.splitLines.size()}, {"gps_samples", playback->gpsSamples().size()},
                {"optimal_lap", resolution.optimalLap && resolution.optimalLap->isAvailable}});
        co_return resolution;
    } catch (...) {
        logbridge::recordNonFatal(
            std::current_exception(), QStringLiteral("sector_overlay_timing_failed"), scope, {{"session", session.id}});
    }
    // A new resolution, so nothing partly worked out leaves with the failed flag.
    DesktopSectorTimingResolution failed;
    failed.failed = true;
    co_return failed;
}

QCoro::Task<SessionVideoSectorTimingSnapshot> withDesktopSectorHistory(LiveSectorHistoryLoader &loader,
    std::vector<TrackSectorSplitLine> historyLines, QString scope, SessionRecordingSummary session,
    SessionVideoSectorTimingSnapshot snapshot)
{
    // N sectors are parted by N - 1 lines: a snapshot of 3 sectors needs exactly 2. Any other
    // count, or no line at all, would time earlier sessions by different sectors, so the snapshot
    // goes back before any history is loaded. The count is taken here because the lines are moved
    // into the loader below.
    const int lines = static_cast<int>(historyLines.size());
    if (lines < 1 || lines != snapshot.sectorCount() - 1)
        co_return snapshot;
    try {
        auto loading = loader.load(session.carId, session.storageKey(), session.layoutId, std::move(historyLines),
            snapshot.sectorCount(), session.startedAt, session.trackId);
        const LiveSectorHistory history = co_await std::move(loading);
        logbridge::write(LogLevel::info, scope, QStringLiteral("Sector all-time history resolved."),
            {{"session", session.id}, {"complete", history.complete}, {"scanned", history.scannedSessions},
                {"donors", history.donorSessions}});
        // There must be one best time for each sector. An incomplete scan may have missed a faster
        // sector, so its bests are not passed off as all-time ones.
        const bool fits = static_cast<int>(history.sectorBestMicros.size()) == snapshot.sectorCount();
        if (history.complete && fits)
            co_return snapshot.withAllTimeReferences(history.sectorBestMicros);
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("sector_all_time_history_failed"), scope,
            {{"session", session.id}});
    }
    // Reached by an incomplete history, a count that does not fit, and a failure alike; the
    // snapshot still has only the session's own timing.
    co_return snapshot;
}

QCoro::Task<std::optional<SessionVideoSectorTimingSnapshot>> desktopSectorTimingWithHistory(
    DesktopSectorTimingResolution timing, QString scope, SessionRecordingSummary session, LiveSectorHistoryLoader *history)
{
    // Without lines there is nothing to time earlier sessions by, so the snapshot goes back as it
    // is, also when it is none.
    if (!timing.snapshot || !history || timing.historyLines.empty())
        co_return timing.snapshot;
    auto adding = withDesktopSectorHistory(
        *history, std::move(timing.historyLines), std::move(scope), std::move(session), *timing.snapshot);
    SessionVideoSectorTimingSnapshot withHistory = co_await std::move(adding);
    co_return withHistory;
}

} // namespace quintrel
