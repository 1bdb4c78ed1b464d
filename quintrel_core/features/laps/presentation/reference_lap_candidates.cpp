/*
 * Finds the laps that an analysed lap can be compared with, among the user's own sessions and
 * those shared by friends. Both loaders apply the same two tests, same track layout and at least
 * one selectable lap, and run inside a performance trace. The friend loader reads all sharers
 * concurrently, turns each failure into a value and orders the friends by their fastest lap.
 * Repositories and the catalog are held by reference across suspensions, so they must outlive the
 * returned tasks.
 */
#include "quintrel_core/features/laps/presentation/reference_lap_candidates.h"

#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/features/community/domain/data_share_repository.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

#include <algorithm>

namespace quintrel {

namespace {

AppLogger &referenceLog() { return AppLog::of(QStringLiteral("desktop.lap_analysis")); }

// Stable, so sessions with the same start time keep the order in which they were loaded.
void sortNewestFirst(QList<SessionRecordingSummary> &sessions)
{
    std::stable_sort(sessions.begin(), sessions.end(),
        [](const SessionRecordingSummary &a, const SessionRecordingSummary &b) { return a.startedAtUtc() > b.startedAtUtc(); });
}

// All three values must match: other laps of the analysed session stay selectable, as does a lap
// with the same number in another session.
bool isAnalysedLap(const SessionRecordingSummary &candidate, const SessionLapSummary &lap, const SessionRecordingSummary &analysed,
    const SessionLapSummary &analysedLap)
{
    return candidate.id == analysed.id && lap.number == analysedLap.number && lap.startedAtMs == analysedLap.startedAtMs;
}

// A lap that ends after the session stopped describes telemetry the session does not have.
bool endsWithinSession(const SessionRecordingSummary &session, const SessionLapSummary &lap)
{
    const QDateTime start = session.startedAtUtc();
    const QDateTime stop = session.stoppedAtUtc();
    // Without both times the session length is unknown, and the lap gets the benefit of the doubt.
    if (!start.isValid() || !stop.isValid())
        return true;
    // The stored end and the end derived from start plus duration are checked separately, since
    // they can disagree. In a session of 600000 ms, a lap starting at 550000 with a duration of
    // 60000 is refused even if its stored end is 600000.
    return lap.endedAtMs <= start.msecsTo(stop) && lap.startedAtMs + lap.durationMs <= start.msecsTo(stop);
}

// One friend's compatible sessions, or none when the friend has nothing to offer.
QCoro::Task<std::optional<FriendReferenceSessions>> friendReferenceSessions(QString uid, SessionRecordingSummary analysed,
    DataShareRepository &shares, std::optional<QString> ownerUid, SessionLapSummary analysedLap, CommunityProfileRepository &profiles,
    const RuntimeTrackCatalog &catalog)
{
    // Both reads are requested before the first await, so they can overlap.
    auto profileLoad = profiles.loadProfile(uid);
    auto sessionsLoad = shares.loadSharedSessions(uid);
    std::optional<CommunityProfile> profile = co_await profileLoad;
    const std::vector<SessionRecordingSummary> shared = co_await sessionsLoad;
    QList<SessionRecordingSummary> kept;
    for (const SessionRecordingSummary &session : shared) {
        // When this friend owns the analysed session, that session is left out entirely, including
        // its other laps. Without an ownerUid the comparison is false and nothing is skipped.
        if (ownerUid == uid && session.id == analysed.id)
            continue;
        if (!isReferenceCompatibleSession(session, analysed, catalog) || selectableReferenceLaps(session, analysed, analysedLap).isEmpty())
            continue;
        kept.append(session);
    }
    sortNewestFirst(kept);
    const auto pick = fastestSelectableReferenceLap(kept, analysed, analysedLap);
    // Every kept session has a selectable lap, so a missing pick means that no session was kept.
    if (!pick)
        co_return std::nullopt;
    // The pick holds its own copies of lap and session, so moving kept away does not affect it.
    co_return FriendReferenceSessions {uid, std::move(profile), std::move(kept), shares.playbackDataSourceFor(uid), pick->lap, pick->session};
}

} // namespace

QString FriendReferenceSessions::displayName() const
{
    const QString name = profile ? profile->displayName.trimmed() : QString();
    return name.isEmpty() ? uid : name;
}

bool isReferenceCompatibleSession(const SessionRecordingSummary &a, const SessionRecordingSummary &b, const RuntimeTrackCatalog &catalog)
{
    return a.isSameTrackLayout(b.trackId, b.layoutId, catalog);
}

QList<SessionLapSummary> selectableReferenceLaps(
    const SessionRecordingSummary &candidate, const SessionRecordingSummary &analysed, const SessionLapSummary &analysedLap)
{
    QList<SessionLapSummary> laps;
    for (const SessionLapSummary &lap : candidate.laps) {
        // A duration of zero or less has to go here, as it would otherwise win every comparison
        // for the fastest lap.
        if (lap.type != SessionLapType::timed || lap.durationMs <= 0 || !endsWithinSession(candidate, lap))
            continue;
        if (isAnalysedLap(candidate, lap, analysed, analysedLap))
            continue;
        laps.append(lap);
    }
    return laps;
}

std::optional<SessionLapSummary> fastestReferenceLap(const QList<SessionLapSummary> &laps)
{
    std::optional<SessionLapSummary> fastest;
    for (const SessionLapSummary &lap : laps) {
        if (!fastest || lap.durationMs < fastest->durationMs)
            fastest = lap;
    }
    return fastest;
}

std::optional<ReferenceLapPick> fastestSelectableReferenceLap(
    const QList<SessionRecordingSummary> &candidates, const SessionRecordingSummary &analysed, const SessionLapSummary &analysedLap)
{
    std::optional<ReferenceLapPick> pick;
    for (const SessionRecordingSummary &session : candidates) {
        const auto lap = fastestReferenceLap(selectableReferenceLaps(session, analysed, analysedLap));
        // Strictly less, so the first candidate wins a tie; in a list sorted newest first that is
        // the newer session.
        if (lap && (!pick || lap->durationMs < pick->lap.durationMs))
            pick = ReferenceLapPick {*lap, session};
    }
    return pick;
}

QCoro::Task<QList<SessionRecordingSummary>> loadOwnedReferenceSessions(SessionRecordingSummary analysed, bool includeAnalysedSession,
    SessionLapSummary analysedLap, ReferenceSessionLoader loadSessions, const RuntimeTrackCatalog &catalog)
{
    // The captures of a coroutine lambda live in the closure, not in the coroutine it starts.
    // Keeping the closure in a named local holds them until the co_await below has finished.
    auto body = [analysed, includeAnalysedSession, analysedLap, loadSessions, &catalog]() -> QCoro::Task<QList<SessionRecordingSummary>> {
        const QList<SessionRecordingSummary> all = co_await loadSessions();
        QList<SessionRecordingSummary> kept;
        for (const SessionRecordingSummary &session : all) {
            if (session.isSameTrackLayout(analysed.trackId, analysed.layoutId, catalog)
                && !selectableReferenceLaps(session, analysed, analysedLap).isEmpty())
                kept.append(session);
        }
        // The loader may already have returned the analysed session, which must not be listed
        // twice.
        const bool listed = std::any_of(kept.begin(), kept.end(), [&](const SessionRecordingSummary &s) { return s.id == analysed.id; });
        // The analysed session passes the same tests as the others: it is added only if it has a
        // selectable lap besides the analysed one.
        if (includeAnalysedSession && !listed && isReferenceCompatibleSession(analysed, analysed, catalog)
            && !selectableReferenceLaps(analysed, analysed, analysedLap).isEmpty())
            kept.append(analysed);
        // Sorted after the append, so that the analysed session lands at its place by date.
        sortNewestFirst(kept);
        referenceLog().info(QStringLiteral("Loaded compatible owned reference sessions."),
            Json {{"sessions", kept.size()}, {"track", toStd(analysed.trackId)}});
        co_return kept;
    };
    co_return co_await PerformanceMonitor::trace(QStringLiteral("session_analysis_reference_sessions_load"), body);
}

QCoro::Task<std::vector<FriendReferenceSessions>> loadFriendReferenceSessions(SessionRecordingSummary analysed,
    DataShareRepository &shares, std::optional<QString> ownerUid, SessionLapSummary analysedLap, CommunityProfileRepository &profiles,
    const RuntimeTrackCatalog &catalog)
{
    auto body = [analysed, &shares, ownerUid, analysedLap, &profiles, &catalog]() -> QCoro::Task<std::vector<FriendReferenceSessions>> {
        const QStringList sharers = co_await shares.loadInboundSharerUids();
        // Every friend is read at once; a failure is contained to its friend.
        struct Outcome {
            std::optional<FriendReferenceSessions> friendSessions;
            bool failed = false;
        };
        // g++ 12 mishandles co_await inside a braced initialiser: the answer is named first.
        auto readOne = [&](QString uid) -> QCoro::Task<Outcome> {
            // The uid parameter is a copy because this coroutine can outlive the loop step that
            // starts it. Catching everything here means that awaiting the result does not throw,
            // so one friend cannot abort the loop over the others.
            Outcome outcome;
            try {
                outcome.friendSessions = co_await friendReferenceSessions(uid, analysed, shares, ownerUid, analysedLap, profiles, catalog);
            } catch (...) {
                referenceLog().warning(QStringLiteral("Loading a friend's compatible shared sessions failed."),
                    Json {{"error", toStd(ErrorInfo::current().typeName)}});
                outcome.failed = true;
            }
            co_return outcome;
        };
        // All reads are started before any is awaited. The results are then collected in sharer
        // order, whichever finishes first.
        std::vector<QCoro::Task<Outcome>> reads;
        for (const QString &uid : sharers)
            reads.push_back(readOne(uid));
        std::vector<FriendReferenceSessions> friends;
        int failed = 0;
        for (auto &read : reads) {
            Outcome outcome = co_await read;
            failed += outcome.failed ? 1 : 0;
            if (outcome.friendSessions)
                friends.push_back(std::move(*outcome.friendSessions));
        }
        // Friends with equal fastest laps stay in sharer order.
        std::stable_sort(friends.begin(), friends.end(), [](const FriendReferenceSessions &a, const FriendReferenceSessions &b) {
            return a.fastestLap.durationMs < b.fastestLap.durationMs;
        });
        // Only exceptions count as failures: if two of three sharers fail and the third has
        // nothing compatible, the result is an empty list, not an error. The isEmpty test matters
        // because 0 == 0 would otherwise throw for a user without sharers.
        if (!sharers.isEmpty() && failed == sharers.size()) {
            referenceLog().warning(QStringLiteral("Every inbound sharer failed to read."), Json {{"sharers", sharers.size()}});
            throw FriendReferenceSessionsError(
                QStringLiteral("None of the %1 inbound sharers could be read.").arg(failed).toStdString());
        }
        referenceLog().info(QStringLiteral("Loaded compatible reference laps from friends."),
            Json {{"friends", friends.size()}, {"failed", failed}});
        co_return friends;
    };
    co_return co_await PerformanceMonitor::trace(QStringLiteral("session_analysis_reference_friend_laps_load"), body);
}

} // namespace quintrel
