#pragma once

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quintrel {

// A held claim of the cleanup guard. Release runs its action once; later releases do
// nothing. A handle that goes out of scope unreleased releases itself, so that an
// exception between acquiring and releasing cannot leave a session blocked for the run.
class SessionVideoReleaseHandle {
public:
    SessionVideoReleaseHandle() = default;
    explicit SessionVideoReleaseHandle(std::function<void()> release)
        : m_release(std::move(release))
    {
    }
    SessionVideoReleaseHandle(SessionVideoReleaseHandle &&other) noexcept;
    SessionVideoReleaseHandle &operator=(SessionVideoReleaseHandle &&other) noexcept;
    SessionVideoReleaseHandle(const SessionVideoReleaseHandle &) = delete;
    SessionVideoReleaseHandle &operator=(const SessionVideoReleaseHandle &) = delete;
    ~SessionVideoReleaseHandle() { release(); }

    void release();
    bool isReleased() const { return !m_release; }

private:
    std::function<void()> m_release;
};

// A running storage cleanup of one session.
class SessionVideoCleanupLease final : public SessionVideoReleaseHandle {
public:
    using SessionVideoReleaseHandle::SessionVideoReleaseHandle;
};

// A running video mutation (import, offline copy) of one session, as the guard counts it.
// The video operation gate has a lease of its own; the link store holds one of each.
class SessionVideoGuardMutationLease final : public SessionVideoReleaseHandle {
public:
    using SessionVideoReleaseHandle::SessionVideoReleaseHandle;
};

// Referee per storage key between storage cleanups on one side and video mutations and
// exports on the other. Cleanups and mutations of one session exclude each other; durable
// cleanups run in reservation order, oldest first. Refusals are empty or false results.
// Lives on the UI loop; leases may outlive it (their release then does nothing).
class SessionVideoCleanupExportGuard {
public:
    SessionVideoCleanupExportGuard();

    // reservedAtUtcMs orders reservations of a key; ties order by operation id.
    bool reserveCleanup(const QString &key, const QString &operationId, qint64 reservedAtUtcMs);
    void releaseCleanupReservation(const QString &key, const QString &operationId);
    // Releases, for every session, the reservations of known ids that are no longer outstanding.
    void reconcileCleanupReservations(const QSet<QString> &outstandingIds, const QSet<QString> &knownIds);
    QSet<QString> cleanupReservationIds() const;

    // A cleanup is running or reserved for the key.
    bool isCleanupActive(const QString &key) const;
    bool hasAnyCleanupReservation(const QString &key) const;

    // A cleanup no durable operation reserved (a local deletion).
    std::optional<SessionVideoCleanupLease> tryAcquireCleanup(const QString &key);
    // The cleanup of the key's oldest reservation, for that operation only.
    std::optional<SessionVideoCleanupLease> tryAcquireReservedCleanup(const QString &key, const QString &operationId);
    std::optional<SessionVideoGuardMutationLease> tryAcquireVideoMutation(const QString &key);

private:
    struct State {
        QSet<QString> activeCleanups;
        QHash<QString, QString> reservedCleanupHolders;
        // key -> operation id -> reservation time
        QHash<QString, std::map<QString, qint64>> reservations;
        QHash<QString, int> videoMutationCounts;

        std::optional<QString> oldestReservation(const QString &key) const;
    };
    std::shared_ptr<State> m_state;
};

} // namespace quintrel
