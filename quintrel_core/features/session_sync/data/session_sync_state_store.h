#pragma once

#include "quintrel_core/platform/sqlite/sql_value.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace quintrel {

class SessionDatabase;

// Per-session sync state answered from memory and written through to the session database.
// A failed write is recorded and swallowed: memory leads, the database follows.
class SessionSyncStateStore {
public:
    static QCoro::Task<std::unique_ptr<SessionSyncStateStore>> open(SessionDatabase &database);

    qint64 revision(const QString &localKey) const;
    std::optional<QString> sessionOwnerUserId(const QString &localKey) const;
    bool hasCloudCopy(const QString &localKey) const;
    bool isAuthoredLocally(const QString &localKey) const;
    bool hasAuthoredSessions() const { return !m_authored.empty(); }
    std::optional<QString> sessionCloudHashForUser(const QString &accountId, const QString &localKey) const;
    QStringList pendingSessionIds() const;
    QStringList pendingSessionIdsForUser(const QString &accountId) const;
    std::optional<QString> localKeyForOwnerSession(const std::optional<QString> &owner, const QString &sessionId) const;
    // Microseconds since the epoch, UTC.
    std::optional<qint64> sessionNotesCursor(const QString &accountId) const;
    std::optional<QString> activeUserId() const { return m_activeUserId; }
    int scopedUserCount() const { return static_cast<int>(m_scopeHashes.size()); }
    // The local key for a cloud session; may register a new entry in memory.
    QString resolveLocalKey(const std::optional<QString> &owner, const QString &sessionId);

    QCoro::Task<> markPending(QString localKey, std::optional<QString> owner, QString sessionId);
    QCoro::Task<> removePending(QString localKey);
    QCoro::Task<> clearSessionRevision(QString localKey);
    QCoro::Task<> rememberSessionOwner(QString localKey, std::optional<QString> owner, QString sessionId);
    QCoro::Task<> rememberSessionCloudHash(QString localKey, QString sessionId, std::optional<QString> cloudHash,
                                           std::optional<QString> owner);
    QCoro::Task<> clearSessionCloudHash(QString localKey);
    QCoro::Task<> recordAuthoringIntent(QString localKey, QString sessionId);
    QCoro::Task<> markAuthoredLocally(QString localKey, QString sessionId);
    QCoro::Task<> markFirstUploadLanded(QString localKey);
    QCoro::Task<> clearSessionSyncMetadata(QString localKey);
    QCoro::Task<> retainPendingSessionsForUser(QString accountId);
    QCoro::Task<> setActiveUserId(QString accountId);
    QCoro::Task<> clearActiveUserId();
    QCoro::Task<> rememberSessionNotesCursor(QString accountId, qint64 utcMicros);

private:
    struct Entry {
        QString sessionId;
        std::optional<QString> ownerUid;
        qint64 revision = 0;
        bool pending = false;
        std::optional<QString> cloudHash;
        bool authoredLocally = false;
    };

    explicit SessionSyncStateStore(SessionDatabase &database) : m_db(database) {}
    QCoro::Task<> hydrate();
    QCoro::Task<> settleAuthoringIntents(std::set<QString> presentKeys);
    QCoro::Task<> hydrateNotesCursors();
    static QString ownerSessionKey(const std::optional<QString> &owner, const QString &sessionId);
    Entry entryOrFresh(const QString &localKey, const QString &sessionId) const;
    void setEntry(const QString &localKey, Entry entry);
    void removeEntry(const QString &localKey);
    using Write = std::function<QCoro::Task<>()>;
    QCoro::Task<> persist(QString operation, Write write);
    Write writeSync(const QString &localKey, std::vector<std::pair<QString, SqlValue>> columns);

    SessionDatabase &m_db;
    std::vector<QString> m_order;
    QHash<QString, Entry> m_entries;
    QHash<QString, QString> m_ownerSessionIndex;
    std::set<QString> m_authored;
    std::map<QString, std::map<QString, QString>> m_scopeHashes;
    std::map<QString, qint64> m_notesCursors;
    std::optional<QString> m_activeUserId;
};

} // namespace quintrel
