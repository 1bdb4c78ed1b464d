/*
 * Keeps a per-key record of reserved cleanups, the running cleanup and the open video mutations,
 * and grants or refuses claims against it. A granted claim is a move-only handle whose release
 * action undoes its entry in the shared state. A durable cleanup reserves, acquires, releases its
 * lease and then releases its reservation; until that last step the key stays closed to new
 * mutations. There is no locking, so calls and releases belong on one thread.
 */
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"

#include <utility>

namespace quintrel {

// A moved-from std::function has no guaranteed content, so the exchange empties it explicitly;
// otherwise both handles could run the action.
SessionVideoReleaseHandle::SessionVideoReleaseHandle(SessionVideoReleaseHandle &&other) noexcept
    : m_release(std::exchange(other.m_release, nullptr))
{
}

SessionVideoReleaseHandle &SessionVideoReleaseHandle::operator=(SessionVideoReleaseHandle &&other) noexcept
{
    // Without this test a self-move would end the claim being held.
    if (this != &other) {
        // The old claim ends before its action is overwritten, or its key would stay blocked.
        release();
        m_release = std::exchange(other.m_release, nullptr);
    }
    return *this;
}

void SessionVideoReleaseHandle::release()
{
    // Cleared before it runs: a release action that ends up releasing again does nothing.
    if (auto action = std::exchange(m_release, nullptr))
        action();
}

namespace {

bool isBlankGuardText(const QString &text) { return text.trimmed().isEmpty(); }

} // namespace

SessionVideoCleanupExportGuard::SessionVideoCleanupExportGuard()
    : m_state(std::make_shared<State>())
{
}

std::optional<QString> SessionVideoCleanupExportGuard::State::oldestReservation(const QString &key) const
{
    const auto found = reservations.constFind(key);
    if (found == reservations.constEnd() || found->empty())
        return std::nullopt;
    // The map is ordered by id, so the first of equal times wins the tie by id.
    auto oldest = found->begin();
    // With a at 200, b at 100 and c at 100, b replaces a, and c does not replace b because 100 <
    // 100 is false.
    for (auto it = found->begin(); it != found->end(); ++it) {
        if (it->second < oldest->second)
            oldest = it;
    }
    return oldest->first;
}

bool SessionVideoCleanupExportGuard::reserveCleanup(
    const QString &key, const QString &operationId, qint64 reservedAtUtcMs)
{
    if (isBlankGuardText(key) || isBlankGuardText(operationId))
        return false;
    auto &ofKey = m_state->reservations[key];
    // Reserving the same operation again keeps its first time, so a retry never loses its place,
    // and still returns true.
    ofKey.try_emplace(operationId, reservedAtUtcMs);
    return true;
}

void SessionVideoCleanupExportGuard::releaseCleanupReservation(const QString &key, const QString &operationId)
{
    const auto found = m_state->reservations.find(key);
    if (found == m_state->reservations.end())
        return;
    found->erase(operationId);
    // Dropping the emptied map keeps only keys with a waiting cleanup. A running lease is not
    // affected.
    if (found->empty())
        m_state->reservations.erase(found);
}

void SessionVideoCleanupExportGuard::reconcileCleanupReservations(
    const QSet<QString> &outstandingIds, const QSet<QString> &knownIds)
{
    // Only ids known but no longer outstanding go: known {a, b} with outstanding {b} releases a,
    // and an unknown c stays reserved.
    QSet<QString> stale = knownIds;
    stale.subtract(outstandingIds);
    if (stale.isEmpty())
        return;
    // Keys and ids are copied first because releasing erases from the containers being walked.
    const QStringList keys = m_state->reservations.keys();
    for (const QString &key : keys) {
        QStringList ids;
        for (const auto &[id, time] : m_state->reservations.value(key))
            ids.append(id);
        for (const QString &id : ids) {
            if (stale.contains(id))
                releaseCleanupReservation(key, id);
        }
    }
}

QSet<QString> SessionVideoCleanupExportGuard::cleanupReservationIds() const
{
    QSet<QString> ids;
    for (const auto &ofKey : std::as_const(m_state->reservations)) {
        for (const auto &[id, time] : ofKey)
            ids.insert(id);
    }
    return ids;
}

bool SessionVideoCleanupExportGuard::isCleanupActive(const QString &key) const
{
    if (isBlankGuardText(key))
        return false;
    // A reservation alone counts, so a waiting cleanup stops new mutations while those already
    // running finish.
    return m_state->activeCleanups.contains(key) || hasAnyCleanupReservation(key);
}

bool SessionVideoCleanupExportGuard::hasAnyCleanupReservation(const QString &key) const
{
    const auto found = m_state->reservations.constFind(key);
    return found != m_state->reservations.constEnd() && !found->empty();
}

std::optional<SessionVideoCleanupLease> SessionVideoCleanupExportGuard::tryAcquireCleanup(const QString &key)
{
    // Any reservation refuses this path, so an unreserved cleanup cannot overtake a durable one.
    if (isBlankGuardText(key) || hasAnyCleanupReservation(key) || m_state->videoMutationCounts.contains(key)
        || m_state->activeCleanups.contains(key))
        return std::nullopt;
    m_state->activeCleanups.insert(key);
    std::weak_ptr<State> weak = m_state;
    return SessionVideoCleanupLease([weak, key] {
        if (auto state = weak.lock())
            state->activeCleanups.remove(key);
    });
}

std::optional<SessionVideoCleanupLease> SessionVideoCleanupExportGuard::tryAcquireReservedCleanup(
    const QString &key, const QString &operationId)
{
    if (isBlankGuardText(key) || isBlankGuardText(operationId))
        return std::nullopt;
    // Without reservations the oldest is nullopt, which equals no id, so an operation that never
    // reserved is refused too.
    if (m_state->oldestReservation(key) != operationId || m_state->videoMutationCounts.contains(key)
        || m_state->activeCleanups.contains(key))
        return std::nullopt;
    m_state->activeCleanups.insert(key);
    m_state->reservedCleanupHolders.insert(key, operationId);
    std::weak_ptr<State> weak = m_state;
    return SessionVideoCleanupLease([weak, key, operationId] {
        auto state = weak.lock();
        // Only the recorded holder may clear the running mark. A missing holder reads as an empty
        // string, which cannot equal the non-blank id.
        if (!state || state->reservedCleanupHolders.value(key) != operationId)
            return;
        state->reservedCleanupHolders.remove(key);
        state->activeCleanups.remove(key);
    });
}

std::optional<SessionVideoGuardMutationLease> SessionVideoCleanupExportGuard::tryAcquireVideoMutation(
    const QString &key)
{
    if (isBlankGuardText(key) || isCleanupActive(key))
        return std::nullopt;
    // Mutations of one key may overlap, so they are counted, not flagged.
    ++m_state->videoMutationCounts[key];
    std::weak_ptr<State> weak = m_state;
    return SessionVideoGuardMutationLease([weak, key] {
        auto state = weak.lock();
        if (!state)
            return;
        const auto found = state->videoMutationCounts.find(key);
        if (found == state->videoMutationCounts.end())
            return;
        // The entry goes at the last release, since the acquire checks test for its presence and
        // not its value.
        if (*found <= 1)
            state->videoMutationCounts.erase(found);
        else
            --*found;
    });
}

} // namespace quintrel
