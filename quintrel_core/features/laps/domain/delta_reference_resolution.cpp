/*
 * Picks the lap that deltas are measured against and builds its profile.
 * selectCarriedOverDeltaReference scans earlier sessions for a best lap and returns it without a
 * profile; loadLapDeltaReferenceProfile builds one, withProfile attaches it to a copy, and
 * resolveDeltaReference then weighs that lap against the current session's best. A carried-over
 * lap counts there only once its profile is attached, so until then the session's best is the only
 * possible answer. No state is kept between calls.
 */
#include "quintrel_core/features/laps/domain/delta_reference_resolution.h"

#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QHashFunctions>

namespace quintrel {

using std::chrono::microseconds;

namespace {

microseconds lapDuration(const SessionLapSummary &lap)
{
    return lap.duration();
}

bool isRemote(DeltaReferenceKind kind)
{
    return kind == DeltaReferenceKind::friendsTodayBest || kind == DeltaReferenceKind::friendsAllTimeBest ||
           kind == DeltaReferenceKind::friendLap || kind == DeltaReferenceKind::leaderboardLap;
}

} // namespace

Json DeltaReferenceSelection::toJson() const
{
    return Json{{"kind", enumName(kind)}};
}

QString DeltaReferenceSelection::cacheKey() const
{
    // Equality and qHash both go through this string, so equal selections hash alike. A field
    // added to the selection has to enter the key to count in either.
    return enumName(kind) + QStringLiteral(":::::::");
}

QString DeltaReferenceSelection::toString() const
{
    return QStringLiteral("DeltaReferenceSelection(") + cacheKey() + u')';
}

size_t qHash(const DeltaReferenceSelection &selection, size_t seed)
{
    return ::qHash(selection.cacheKey(), seed);
}

microseconds CarriedOverDeltaReference::duration() const
{
    return lapDuration(lap);
}

QString CarriedOverDeltaReference::referenceKey() const
{
    // One pass, so a "%2" inside a session id stays as it is.
    return QStringLiteral(":%1:%2:%3:%4")
        .arg(session ? session->id : QString(), QString::number(lap.number), QString::number(lap.startedAtMs),
            QString::number(lap.endedAtMs));
}

CarriedOverDeltaReference CarriedOverDeltaReference::withProfile(LapDeltaReferenceLapPtr loaded) const
{
    // Works on a copy, so a reference already handed out keeps the profile it had.
    CarriedOverDeltaReference copy = *this;
    copy.profile = std::move(loaded);
    return copy;
}

std::optional<SessionLapSummary> bestTimedLapIn(const QList<SessionLapSummary> &laps)
{
    const SessionLapSummary *best = nullptr;
    for (const SessionLapSummary &lap : laps) {
        // With timed laps of 0, 61000, 60500 and 60500 ms, the first is skipped and the third
        // wins.
        if (lap.type != SessionLapType::timed || lap.durationMs < 1)
            continue;
        if (!best || lap.durationMs < best->durationMs)
            best = &lap;
    }
    return best ? std::optional<SessionLapSummary>(*best) : std::nullopt;
}

std::optional<CarriedOverDeltaReference>
selectCarriedOverDeltaReference(const QString &carId, const QString &currentSessionId,
                                const std::optional<QString> &layoutId, bool sameCarOnly,
                                const std::vector<SessionRecordingSummaryPtr> &candidates, DeltaReferenceScope scope,
                                const QDateTime &currentStartedAt, const QString &trackId)
{
    std::optional<CarriedOverDeltaReference> chosen;
    // Days are compared in local time on both sides, so a session either side of midnight UTC can
    // still belong to the same track day.
    const QDate currentLocalDate = currentStartedAt.toLocalTime().date();
    for (const SessionRecordingSummaryPtr &candidate : candidates) {
        if (!candidate || candidate->id == currentSessionId)
            continue;
        if (!candidate->isSameTrackLayout(trackId, layoutId))
            continue;
        if (sameCarOnly && candidate->carId != carId)
            continue;
        const QDateTime started = candidate->startedAtUtc();
        if (!(started < currentStartedAt))
            continue;
        if (scope == DeltaReferenceScope::trackDay && started.toLocalTime().date() != currentLocalDate)
            continue;
        const auto best = bestTimedLapIn(candidate->laps);
        if (!best)
            continue;
        // On equal durations the candidate seen first stays, so the order of the list decides
        // ties.
        if (chosen && !(lapDuration(*best) < chosen->duration()))
            continue;
        // The profile starts out null; only the winner needs its samples loaded.
        chosen = CarriedOverDeltaReference{candidate, *best, nullptr};
    }
    return chosen;
}

bool carriedOverReferenceOutranks(microseconds carriedOverDuration, std::optional<microseconds> sessionBestDuration)
{
    // The carried-over lap has to be strictly faster, so a tie goes to the current session's lap.
    return !sessionBestDuration || carriedOverDuration < *sessionBestDuration;
}

std::optional<ResolvedDeltaReference> resolveDeltaReference(const DeltaReferenceInputs &inputs)
{
    const CarriedOverDeltaReference *carried = inputs.carriedOver;
    // Two points are the least that give a stretch to interpolate over.
    const bool carriedUsable =
        carried && carried->lap.durationMs >= 1 && carried->profile && carried->profile->points.size() >= 2;

    std::optional<ResolvedDeltaReference> inSession;
    // The function is tested before the call because an empty std::function throws when called.
    if (inputs.sessionBestLap && inputs.sessionBestLap->durationMs > 0 && inputs.sessionBestProfile) {
        LapDeltaReferenceLapPtr profile = inputs.sessionBestProfile();
        // The answer is labelled kSessionBestSelection, not the requested selection, so a fallback
        // can be told from the user's choice.
        if (profile && profile->points.size() >= 2)
            inSession = ResolvedDeltaReference{kSessionBestSelection, *inputs.sessionBestLap, std::move(profile),
                                               inputs.session};
    }
    const auto carriedAnswer = [&] {
        return ResolvedDeltaReference{inputs.selection, carried->lap, carried->profile, carried->session};
    };

    const DeltaReferenceKind kind = inputs.selection.kind;
    // A remote lap is used even when the session's best is faster, since the user asked for that
    // lap in particular.
    if (isRemote(kind))
        return carriedUsable ? std::optional<ResolvedDeltaReference>(carriedAnswer()) : inSession;
    if (kind == DeltaReferenceKind::todayBest || kind == DeltaReferenceKind::allTimeBest) {
        std::optional<microseconds> sessionBest;
        if (inputs.sessionBestLap)
            sessionBest = lapDuration(*inputs.sessionBestLap);
        // For example, a carried-over lap of 60.5 s beats a session best of 61.0 s, but one of
        // 61.5 s does not.
        if (carriedUsable && carriedOverReferenceOutranks(carried->duration(), sessionBest))
            return carriedAnswer();
        return inSession;
    }
    return inSession;
}

// The session and lap are taken by value because the coroutine can outlive the caller's objects
// once it suspends. The repository is a reference and has to live until the task is done.
QCoro::Task<LapDeltaReferenceProfileLoad> loadLapDeltaReferenceProfile(SessionStreamSource &repository,
                                                                       SessionRecordingSummary session,
                                                                       SessionLapSummary lap)
{
    // The profile is built from GPS samples alone, so the other streams are not asked for.
    LoadedSessionOptions options;
    options.includeObd = false;
    options.includeHeartRate = false;
    std::function<LapDeltaReferenceProfileLoad(const LoadedSessionStreams &)> compute =
        [lap](const LoadedSessionStreams &streams) {
            return LapDeltaReferenceProfileLoad{
                streams.gpsSamples.size(),
                std::make_shared<const LapDeltaReferenceLap>(
                    LapDeltaReferenceLap::fromGpsSamples(lap, streams.gpsSamples))};
        };
    co_return co_await computeOverLoadedSession<LapDeltaReferenceProfileLoad>(repository, session, std::move(compute),
                                                                              options);
}

} // namespace quintrel
