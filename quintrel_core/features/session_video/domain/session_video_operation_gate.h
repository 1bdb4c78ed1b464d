#pragma once

// Keeps every change of a session's video in order with the deletion of that session: `run`
// executes actions one at a time in submission order, and a generation per session lets a
// write tell whether the session was deleted since its links were read. Memory is bounded:
// 256 cached generations, 1024 path tags, 4096 history keys before one flag replaces them.

#include "quintrel_core/platform/async_mutex.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <list>
#include <map>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quintrel {

struct SessionVideoMutationToken {
    QString storageKey;
    qint64 generation = 0;
    bool operator==(const SessionVideoMutationToken &) const = default;
};

struct SessionVideoMutationLease {
    SessionVideoMutationToken token;
    qint64 leaseId = 0;
    bool operator==(const SessionVideoMutationLease &) const = default;
};

// Every refusal of the gate and of the stores built on it.
class SessionVideoDeletionPendingError : public std::runtime_error {
public:
    SessionVideoDeletionPendingError() : std::runtime_error("SessionVideoDeletionPending") {}
};

namespace detail {

// A map that keeps insertion order; re-inserting moves an entry to the end, so the first
// entry is the least recently used one.
template <typename K, typename V>
class SessionVideoOrderedMap {
public:
    using Entry = std::pair<K, V>;

    qsizetype size() const { return m_index.size(); }
    bool contains(const K &key) const { return m_index.contains(key); }
    const V *find(const K &key) const
    {
        auto it = m_index.constFind(key);
        return it == m_index.cend() ? nullptr : &(*it)->second;
    }
    // Finds and moves the entry to the end.
    const V *touch(const K &key)
    {
        auto it = m_index.find(key);
        if (it == m_index.end())
            return nullptr;
        m_entries.splice(m_entries.end(), m_entries, *it);
        return &m_entries.back().second;
    }
    void putAtEnd(const K &key, V value)
    {
        erase(key);
        m_entries.emplace_back(key, std::move(value));
        m_index.insert(key, std::prev(m_entries.end()));
    }
    void putInPlace(const K &key, V value)
    {
        auto it = m_index.find(key);
        if (it != m_index.end()) {
            (*it)->second = std::move(value);
            return;
        }
        putAtEnd(key, std::move(value));
    }
    void erase(const K &key)
    {
        auto it = m_index.find(key);
        if (it == m_index.end())
            return;
        m_entries.erase(*it);
        m_index.erase(it);
    }
    // Removes the first entry that `removable` accepts; false when none does.
    template <typename P>
    bool eraseFirst(P removable)
    {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (removable(it->first, it->second)) {
                m_index.remove(it->first);
                m_entries.erase(it);
                return true;
            }
        }
        return false;
    }
    template <typename P>
    void eraseAll(P removable)
    {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (removable(it->first, it->second)) {
                m_index.remove(it->first);
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    const std::list<Entry> &entries() const { return m_entries; }

private:
    std::list<Entry> m_entries;
    QHash<K, typename std::list<Entry>::iterator> m_index;
};

} // namespace detail

class SessionVideoOperationGate {
public:
    static constexpr qsizetype kMaxCachedGenerations = 256;
    static constexpr qsizetype kMaxPathGenerations = 1024;
    static constexpr qsizetype kMaxDeletionHistory = 4096;

    SessionVideoOperationGate() = default;
    SessionVideoOperationGate(const SessionVideoOperationGate &) = delete;
    SessionVideoOperationGate &operator=(const SessionVideoOperationGate &) = delete;

    // Runs the action (a callable giving a QCoro::Task) after every earlier one has finished.
    // A failed action fails only its own caller. Not re-entrant.
    template <typename F>
    auto run(F action) -> QCoro::Task<typename std::invoke_result_t<F &>::value_type>
    {
        auto lock = co_await m_operationLock.lock();
        auto task = action();
        co_return co_await std::move(task);
    }

    SessionVideoMutationToken issueMutationToken(const QString &storageKey);
    bool mutationTokenIsCurrent(const QString &storageKey, const SessionVideoMutationToken &token);

    SessionVideoMutationLease beginMutationLease(const QString &storageKey);
    bool mutationLeaseIsActive(const SessionVideoMutationLease &lease) const;
    bool releaseMutationLease(const SessionVideoMutationLease &lease);

    void planDestination(const QString &storageKey, const QString &path, const SessionVideoMutationLease &lease);
    QStringList pathsPlannedByOtherLeases(const QString &storageKey,
                                          const std::optional<SessionVideoMutationLease> &lease = std::nullopt) const;
    void abandonPlannedPaths(const QStringList &paths);

    void recordLinkRead(const QString &storageKey, const QStringList &paths);
    void recordLinkWrite(const QString &storageKey, const QStringList &paths);
    QStringList staleLinkWritePaths(const QString &storageKey, const QStringList &paths);
    void recordVideoStorageDeleted(const QString &storageKey);

    void invalidateMutationTokens(const QString &storageKey);
    bool hasDeletionHistory(const QString &storageKey) const;
    bool getDeletionIsActive(const QString &storageKey) const;
    bool hasUnreplacedDeletion(const QString &storageKey) const;
    void acknowledgeDeletionSync(const QString &storageKey);

    qsizetype cachedGenerationCount() const { return m_generations.size(); }
    qsizetype pathGenerationCount() const { return m_pathGenerations.size(); }
    bool deletionHistoryOverflowed() const { return m_historyOverflowed; }

private:
    struct ActiveLease {
        QString storageKey;
        qint64 generation = 0;
    };
    struct PathGeneration {
        QString storageKey;
        qint64 generation = 0;
        bool committed = false;
    };
    struct PlannedDestination {
        QString storageKey;
        qint64 generation = 0;
        qint64 leaseId = 0;
        std::optional<PathGeneration> previous;
    };

    qint64 generation(const QString &storageKey);
    void setGeneration(const QString &storageKey, qint64 generation);
    qint64 allocateGeneration() { return m_nextGeneration++; }
    void pruneGenerationCache(const std::optional<QString> &protectedStorageKey);
    void prunePathGenerationCache();
    void removeReplacedPathGenerations(const QString &storageKey, const QSet<QString> &kept);
    void removePlannedPath(const QString &path, std::optional<qint64> expectedLeaseId);
    void recordDeletionHistory(const QString &storageKey);
    QStringList tagPaths(const QString &storageKey, const QStringList &paths);

    AsyncMutex m_operationLock;
    qint64 m_nextLeaseId = 0;
    qint64 m_nextGeneration = 1;
    detail::SessionVideoOrderedMap<QString, qint64> m_generations;
    QSet<QString> m_deletionHistory;
    bool m_historyOverflowed = false;
    QSet<QString> m_activeDeletions;
    QSet<QString> m_deletionsAwaitingSync;
    QSet<QString> m_relinkedAfterDeletion;
    std::map<qint64, ActiveLease> m_activeLeases;
    detail::SessionVideoOrderedMap<QString, PathGeneration> m_pathGenerations;
    detail::SessionVideoOrderedMap<QString, PlannedDestination> m_plannedDestinations;
};

} // namespace quintrel
