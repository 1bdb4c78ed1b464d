/*
 * Tracks which video links and file paths belong to the present generation of a session, so that
 * work begun before a deletion can be recognised and refused. A caller takes a lease, plans its
 * destination paths under it, records the link write, then releases the lease, which withdraws
 * plans that were never written. Deletion moves the session to a new generation, making tokens and
 * path tags with a lower number stale. The caches are bounded, and pruning spares whatever a lease
 * or plan still relies on. These methods take no lock themselves; ordering comes from `run`.
 */
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"

namespace quintrel {

qint64 SessionVideoOperationGate::generation(const QString &storageKey)
{
    // A hit also moves the entry to the end, so pruning reaches it last.
    if (const qint64 *cached = m_generations.touch(storageKey))
        return *cached;
    // Zero means no recorded deletion and is not cached here. Allocation starts at 1, so a zero
    // token can never match a generation handed out later.
    if (!hasDeletionHistory(storageKey))
        return 0;
    // An evicted entry comes back newer, so every older token of the session turns stale.
    const qint64 fresh = allocateGeneration();
    setGeneration(storageKey, fresh);
    return fresh;
}

void SessionVideoOperationGate::setGeneration(const QString &storageKey, qint64 value)
{
    m_generations.putAtEnd(storageKey, value);
    pruneGenerationCache(storageKey);
}

void SessionVideoOperationGate::pruneGenerationCache(const std::optional<QString> &protectedStorageKey)
{
    if (m_generations.size() <= kMaxCachedGenerations)
        return;
    // Evicting a leased session would give it a new number on the next lookup and turn the lease's
    // token stale in mid-work. The cache may therefore stay above its limit when all remaining
    // entries are leased or protected.
    QSet<QString> leased;
    for (const auto &[id, lease] : m_activeLeases)
        leased.insert(lease.storageKey);
    while (m_generations.size() > kMaxCachedGenerations) {
        const bool removed = m_generations.eraseFirst([&](const QString &key, qint64) {
            // An empty protectedStorageKey compares unequal to every key, so it protects none.
            return key != protectedStorageKey && !leased.contains(key);
        });
        if (!removed)
            return;
    }
}

void SessionVideoOperationGate::prunePathGenerationCache()
{
    // Planned paths are skipped because removePlannedPath needs their tag to decide what to
    // restore; the loop stops when nothing else is left to remove.
    while (m_pathGenerations.size() > kMaxPathGenerations) {
        const bool removed = m_pathGenerations.eraseFirst(
            [&](const QString &path, const PathGeneration &) { return !m_plannedDestinations.contains(path); });
        if (!removed)
            return;
    }
}

void SessionVideoOperationGate::recordDeletionHistory(const QString &storageKey)
{
    if (m_historyOverflowed || m_deletionHistory.contains(storageKey))
        return;
    if (m_deletionHistory.size() < kMaxDeletionHistory) {
        m_deletionHistory.insert(storageKey);
        return;
    }
    // The 4097th distinct key replaces the set with one flag. From then on every session counts as
    // having history, so an uncached one gets a fresh generation instead of 0: older tokens are
    // refused rather than wrongly accepted.
    m_deletionHistory.clear();
    m_historyOverflowed = true;
}

bool SessionVideoOperationGate::hasDeletionHistory(const QString &storageKey) const
{
    return m_historyOverflowed || m_deletionHistory.contains(storageKey);
}

void SessionVideoOperationGate::invalidateMutationTokens(const QString &storageKey)
{
    // History must outlive the cached generation: without it, an evicted session would fall back
    // to 0 and tokens issued before the deletion would be current again.
    recordDeletionHistory(storageKey);
    setGeneration(storageKey, allocateGeneration());
    m_relinkedAfterDeletion.remove(storageKey);
}

SessionVideoMutationToken SessionVideoOperationGate::issueMutationToken(const QString &storageKey)
{
    if (getDeletionIsActive(storageKey))
        throw SessionVideoDeletionPendingError();
    return {storageKey, generation(storageKey)};
}

bool SessionVideoOperationGate::mutationTokenIsCurrent(const QString &storageKey,
                                                       const SessionVideoMutationToken &token)
{
    if (getDeletionIsActive(storageKey))
        return false;
    // The key is compared first, so a token of another session is refused without a generation
    // lookup, which may allocate a number.
    return token.storageKey == storageKey && token.generation == generation(storageKey);
}

SessionVideoMutationLease SessionVideoOperationGate::beginMutationLease(const QString &storageKey)
{
    const SessionVideoMutationToken token = issueMutationToken(storageKey);
    if (!mutationTokenIsCurrent(storageKey, token))
        throw SessionVideoDeletionPendingError();
    const qint64 id = m_nextLeaseId++;
    // Even a generation of 0 gets cached for the lease; otherwise a history overflow during the
    // work would make the next lookup allocate a new number.
    m_activeLeases[id] = ActiveLease{storageKey, token.generation};
    // Pins the generation: pruning keeps the entries of leased sessions.
    setGeneration(storageKey, token.generation);
    return {token, id};
}

// Compares the lease with its own record, not with the session's present generation. A lease can
// be active yet stale after an invalidation, which is why planDestination checks both.
bool SessionVideoOperationGate::mutationLeaseIsActive(const SessionVideoMutationLease &lease) const
{
    auto it = m_activeLeases.find(lease.leaseId);
    return it != m_activeLeases.end() && it->second.storageKey == lease.token.storageKey
        && it->second.generation == lease.token.generation;
}

bool SessionVideoOperationGate::releaseMutationLease(const SessionVideoMutationLease &lease)
{
    if (!mutationLeaseIsActive(lease))
        return false;
    m_activeLeases.erase(lease.leaseId);
    // Paths are collected first because removePlannedPath erases from the list being walked.
    QStringList planned;
    for (const auto &[path, plan] : m_plannedDestinations.entries()) {
        if (plan.leaseId == lease.leaseId)
            planned.append(path);
    }
    for (const QString &path : planned)
        removePlannedPath(path, lease.leaseId);
    // Pruning follows the release because the lease and its plans may have held entries above the
    // limits.
    pruneGenerationCache(std::nullopt);
    prunePathGenerationCache();
    return true;
}

void SessionVideoOperationGate::planDestination(const QString &storageKey, const QString &path,
                                                const SessionVideoMutationLease &lease)
{
    if (!mutationLeaseIsActive(lease) || !mutationTokenIsCurrent(storageKey, lease.token))
        throw SessionVideoDeletionPendingError();
    const qint64 g = lease.token.generation;
    std::optional<PathGeneration> previous;
    // The plan remembers the last committed tag. If another plan already covers the path, its
    // saved tag is inherited: a path committed at generation 3, planned by lease 1 and then by
    // lease 2, still returns to 3 when lease 2 withdraws.
    if (const PathGeneration *tag = m_pathGenerations.touch(path); tag && tag->committed)
        previous = *tag;
    else if (const PlannedDestination *plan = m_plannedDestinations.find(path))
        previous = plan->previous;
    m_pathGenerations.putAtEnd(path, PathGeneration{storageKey, g, false});
    // This takes over a plan another lease made for the path; the earlier lease's release then
    // finds a different leaseId and leaves it alone.
    m_plannedDestinations.putInPlace(path, PlannedDestination{storageKey, g, lease.leaseId, previous});
    prunePathGenerationCache();
}

void SessionVideoOperationGate::removePlannedPath(const QString &path, std::optional<qint64> expectedLeaseId)
{
    const PlannedDestination *found = m_plannedDestinations.find(path);
    if (!found || (expectedLeaseId && found->leaseId != *expectedLeaseId))
        return;
    // Copied because the erase below destroys the entry that `found` points to.
    const PlannedDestination plan = *found;
    m_plannedDestinations.erase(path);
    const PathGeneration *tag = m_pathGenerations.find(path);
    // A read or write that claimed the path since keeps its tag.
    if (!tag || tag->storageKey != plan.storageKey || tag->generation != plan.generation || tag->committed)
        return;
    // Undoes the plan: the path gets its earlier committed tag back, or none if it had none.
    if (plan.previous)
        m_pathGenerations.putAtEnd(path, *plan.previous);
    else
        m_pathGenerations.erase(path);
}

QStringList SessionVideoOperationGate::pathsPlannedByOtherLeases(
    const QString &storageKey, const std::optional<SessionVideoMutationLease> &lease) const
{
    QStringList paths;
    for (const auto &[path, plan] : m_plannedDestinations.entries()) {
        if (plan.storageKey == storageKey && (!lease || plan.leaseId != lease->leaseId))
            paths.append(path);
    }
    return paths;
}

void SessionVideoOperationGate::abandonPlannedPaths(const QStringList &paths)
{
    // No lease id is given, so a plan is withdrawn whichever lease holds it.
    for (const QString &path : paths)
        removePlannedPath(path, std::nullopt);
    prunePathGenerationCache();
}

void SessionVideoOperationGate::removeReplacedPathGenerations(const QString &storageKey, const QSet<QString> &kept)
{
    m_pathGenerations.eraseAll([&](const QString &path, const PathGeneration &tag) {
        return tag.storageKey == storageKey && !kept.contains(path) && !m_plannedDestinations.contains(path);
    });
}

// Makes `paths` the session's full set: its other tags go, except those of planned paths, and the
// given ones are committed at the current generation. Returns them without duplicates, in
// first-seen order.
QStringList SessionVideoOperationGate::tagPaths(const QString &storageKey, const QStringList &paths)
{
    QStringList distinct;
    QSet<QString> seen;
    for (const QString &path : paths) {
        if (!seen.contains(path)) {
            seen.insert(path);
            distinct.append(path);
        }
    }
    const qint64 g = generation(storageKey);
    removeReplacedPathGenerations(storageKey, seen);
    for (const QString &path : distinct)
        m_pathGenerations.putAtEnd(path, PathGeneration{storageKey, g, true});
    return distinct;
}

// Unlike recordLinkWrite, a read leaves plans standing. The committed tag set here survives if
// such a plan is withdrawn later.
void SessionVideoOperationGate::recordLinkRead(const QString &storageKey, const QStringList &paths)
{
    const QStringList distinct = tagPaths(storageKey, paths);
    if (!distinct.isEmpty() && m_deletionsAwaitingSync.contains(storageKey))
        m_relinkedAfterDeletion.insert(storageKey);
    else
        m_relinkedAfterDeletion.remove(storageKey);
    prunePathGenerationCache();
}

void SessionVideoOperationGate::recordLinkWrite(const QString &storageKey, const QStringList &paths)
{
    const QStringList distinct = tagPaths(storageKey, paths);
    // A written path is no longer a plan, so releasing the lease must not roll back its tag.
    for (const QString &path : distinct)
        m_plannedDestinations.erase(path);
    if (distinct.isEmpty())
        m_relinkedAfterDeletion.remove(storageKey);
    else if (m_deletionsAwaitingSync.contains(storageKey))
        m_relinkedAfterDeletion.insert(storageKey);
    prunePathGenerationCache();
}

QStringList SessionVideoOperationGate::staleLinkWritePaths(const QString &storageKey, const QStringList &paths)
{
    const qint64 g = generation(storageKey);
    QStringList stale;
    for (const QString &path : paths) {
        const PathGeneration *tag = m_pathGenerations.touch(path);
        // Paths without a tag, or tagged by another session, are not reported. A path tagged at 3
        // is stale once the session reaches 5, until a link read or write tags it again.
        if (tag && tag->storageKey == storageKey && tag->generation < g)
            stale.append(path);
    }
    return stale;
}

void SessionVideoOperationGate::recordVideoStorageDeleted(const QString &storageKey)
{
    m_relinkedAfterDeletion.remove(storageKey);
    removeReplacedPathGenerations(storageKey, {});
}

bool SessionVideoOperationGate::getDeletionIsActive(const QString &storageKey) const
{
    return m_activeDeletions.contains(storageKey);
}

bool SessionVideoOperationGate::hasUnreplacedDeletion(const QString &storageKey) const
{
    return m_deletionsAwaitingSync.contains(storageKey) && !m_relinkedAfterDeletion.contains(storageKey);
}

void SessionVideoOperationGate::acknowledgeDeletionSync(const QString &storageKey)
{
    if (getDeletionIsActive(storageKey))
        return;
    m_deletionsAwaitingSync.remove(storageKey);
    m_relinkedAfterDeletion.remove(storageKey);
    pruneGenerationCache(std::nullopt);
}

} // namespace quintrel
