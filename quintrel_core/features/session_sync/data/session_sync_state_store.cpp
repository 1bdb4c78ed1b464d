/*
 * Holds the sync state of local session copies in memory and mirrors it to the session database,
 * so that lookups answer at once without a query. open() fills the maps through hydrate() before
 * it hands the store out. The mark, remember and clear methods change memory first, then build a
 * Write and pass it to persist(), so readers see the new state while the database work is still
 * running. Entries go in and out through setEntry() and removeEntry(), which keep the key order,
 * the authored set and the owner index in step. A failed write is logged and not thrown, which
 * leaves the database behind memory until a later write.
 */
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"

#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/platform/log_bridge.h"

namespace quintrel {

namespace {

const QString kSyncStoreScope = QStringLiteral("sessions_sync_store");
// The LIKE pattern in settleAuthoringIntents() spells this prefix out again, and the text after it
// is taken as the local key. Both must change together, or stored intents are no longer found.
const QString kIntentPrefix = QStringLiteral("authoringIntent:");
// Spelled out again in the LIKE pattern of hydrateNotesCursors(); the two must stay equal.
const QString kCursorPrefix = QStringLiteral("sessionNotesCursor:");

} // namespace

QCoro::Task<std::unique_ptr<SessionSyncStateStore>> SessionSyncStateStore::open(SessionDatabase &database)
{
    std::unique_ptr<SessionSyncStateStore> store(new SessionSyncStateStore(database));
    // Awaited before the store is returned, so no caller sees half-filled maps. An exception from
    // the session, scope or active user queries leaves through open(), and no store is handed out.
    co_await store->hydrate();
    co_return store;
}

// Joins owner and session ID with a NUL character, so that "ab" + "c" and "a" + "bc" give
// different keys. No owner is written as an empty string and therefore shares its key with an
// empty owner ID.
QString SessionSyncStateStore::ownerSessionKey(const std::optional<QString> &owner, const QString &sessionId)
{
    return owner.value_or(QString()) + QChar(0) + sessionId;
}

// Returns a copy and stores nothing; a change counts only after setEntry(). For a known key the
// sessionId argument is ignored and the stored one is kept.
SessionSyncStateStore::Entry SessionSyncStateStore::entryOrFresh(const QString &localKey, const QString &sessionId) const
{
    auto it = m_entries.constFind(localKey);
    if (it != m_entries.constEnd())
        return *it;
    Entry fresh;
    fresh.sessionId = sessionId;
    return fresh;
}

// Stores the entry and updates the structures derived from it. The old entry must be looked at
// before it is overwritten, because its owner tells which index pair has gone stale.
void SessionSyncStateStore::setEntry(const QString &localKey, Entry entry)
{
    auto existing = m_entries.find(localKey);
    if (existing == m_entries.end()) {
        // Only a new key is appended, so a key keeps its place in the order however often its
        // entry changes.
        m_order.push_back(localKey);
    } else if (existing->ownerUid != entry.ownerUid) {
        const QString oldPair = ownerSessionKey(existing->ownerUid, existing->sessionId);
        // The old pair may by now point to another local copy; it is removed only while it still
        // leads to this key.
        if (m_ownerSessionIndex.value(oldPair) == localKey)
            m_ownerSessionIndex.remove(oldPair);
    }
    if (entry.authoredLocally)
        m_authored.insert(localKey);
    else
        m_authored.erase(localKey);
    // When two local copies have the same owner and session ID, the one stored last wins the index
    // slot.
    m_ownerSessionIndex.insert(ownerSessionKey(entry.ownerUid, entry.sessionId), localKey);
    m_entries.insert(localKey, std::move(entry));
}

// Undoes setEntry(). The authored set is cleaned even when there is no entry, and the index pair
// is dropped only if it still points to this key.
void SessionSyncStateStore::removeEntry(const QString &localKey)
{
    auto it = m_entries.find(localKey);
    m_authored.erase(localKey);
    if (it == m_entries.end())
        return;
    // Built before the erase below, which invalidates the iterator.
    const QString pair = ownerSessionKey(it->ownerUid, it->sessionId);
    if (m_ownerSessionIndex.value(pair) == localKey)
        m_ownerSessionIndex.remove(pair);
    m_entries.erase(it);
    std::erase(m_order, localKey);
}

// An unknown key answers 0, the same as a key whose revision was cleared.
qint64 SessionSyncStateStore::revision(const QString &localKey) const
{
    auto it = m_entries.constFind(localKey);
    return it == m_entries.constEnd() ? 0 : it->revision;
}

// None means either an unknown key or a known copy without an owner; the two cannot be told apart
// here.
std::optional<QString> SessionSyncStateStore::sessionOwnerUserId(const QString &localKey) const
{
    auto it = m_entries.constFind(localKey);
    return it == m_entries.constEnd() ? std::nullopt : it->ownerUid;
}

// Judged by the remembered hash alone; the cloud is not asked.
bool SessionSyncStateStore::hasCloudCopy(const QString &localKey) const
{
    auto it = m_entries.constFind(localKey);
    return it != m_entries.constEnd() && it->cloudHash.has_value();
}

bool SessionSyncStateStore::isAuthoredLocally(const QString &localKey) const
{
    auto it = m_entries.constFind(localKey);
    return it != m_entries.constEnd() && it->authoredLocally;
}

// The hash is given out only when the entry belongs to this account. An entry without an owner
// matches no account, not even an empty ID.
std::optional<QString> SessionSyncStateStore::sessionCloudHashForUser(const QString &accountId, const QString &localKey) const
{
    auto it = m_entries.constFind(localKey);
    if (it == m_entries.constEnd() || it->ownerUid != accountId)
        return std::nullopt;
    return it->cloudHash;
}

// Answers in the order in which the keys first entered the store. After a start that is the row
// order of the query in hydrate(), which asks for no particular sorting.
QStringList SessionSyncStateStore::pendingSessionIds() const
{
    QStringList keys;
    for (const QString &key : m_order) {
        if (m_entries.value(key).pending)
            keys << key;
    }
    return keys;
}

// Pending entries without an owner are left out, though pendingSessionIds() lists them.
QStringList SessionSyncStateStore::pendingSessionIdsForUser(const QString &accountId) const
{
    QStringList keys;
    for (const QString &key : m_order) {
        const Entry entry = m_entries.value(key);
        if (entry.pending && entry.ownerUid == accountId)
            keys << key;
    }
    return keys;
}

std::optional<QString> SessionSyncStateStore::localKeyForOwnerSession(const std::optional<QString> &owner, const QString &sessionId) const
{
    auto it = m_ownerSessionIndex.constFind(ownerSessionKey(owner, sessionId));
    if (it == m_ownerSessionIndex.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<qint64> SessionSyncStateStore::sessionNotesCursor(const QString &accountId) const
{
    auto it = m_notesCursors.find(accountId);
    if (it == m_notesCursors.end())
        return std::nullopt;
    return it->second;
}

// Finds the local key for an owner's session, or picks a free one. A known pair keeps its key;
// otherwise the plain session ID is used if no entry has it; otherwise a numbered name. With "s1"
// and "s1__2" taken by other owners, a new owner gets "s1__3".
QString SessionSyncStateStore::resolveLocalKey(const std::optional<QString> &owner, const QString &sessionId)
{
    if (auto known = localKeyForOwnerSession(owner, sessionId))
        return *known;
    // The plain ID is returned without creating an entry, unlike the numbered case below.
    if (!m_entries.contains(sessionId))
        return sessionId;
    for (int n = 2;; ++n) {
        const QString candidate = sessionId + "__" + QString::number(n);
        if (m_entries.contains(candidate))
            continue;
        Entry fresh;
        fresh.sessionId = sessionId;
        fresh.ownerUid = owner;
        // Reserves the numbered key in memory, so the next call for this pair finds it through the
        // index and no other owner is given it. Nothing is written to the database here.
        setEntry(candidate, fresh);
        return candidate;
    }
}

// Builds an UPDATE that runs only when persist() calls the result. The values are captured now, so
// later changes in memory do not alter it. Column names go into the SQL text unescaped and must be
// fixed literals. If no sessions row has the key, the statement changes nothing and reports no
// error.
SessionSyncStateStore::Write SessionSyncStateStore::writeSync(const QString &localKey, std::vector<std::pair<QString, SqlValue>> columns)
{
    QStringList sets;
    SqlArgs args;
    for (auto &[name, value] : columns) {
        sets << name + " = ?";
        args.push_back(std::move(value));
    }
    // Must come last: the WHERE placeholder follows those of the SET list. Two columns give "SET a
    // = ?, b = ? WHERE local_key = ?" with three arguments.
    args.emplace_back(localKey);
    const std::string sql = ("UPDATE sessions SET " + sets.join(", ") + " WHERE local_key = ?").toStdString();
    SessionDatabase *db = &m_db;
    return [db, sql, args]() -> QCoro::Task<> {
        auto update = db->execute(sql, args);
        co_await std::move(update);
    };
}

// Runs a write and keeps its failure from the awaiting caller: it is logged here and the coroutine
// ends normally. The write is taken by value because a coroutine lambda reads its captures from
// the closure, which must live until the awaited task has finished.
QCoro::Task<> SessionSyncStateStore::persist(QString operation, Write write)
{
    Json parameters = Json::object();
    parameters["operation"] = operation.toStdString();
    // Work that ends after the quit closed the database (an upload answered late) finds no file
    // to write to; memory goes with the program, and the next start reads what the file holds.
    const auto closedForQuit = [this, &parameters] {
        logbridge::write(LogLevel::debug, kSyncStoreScope,
            QStringLiteral("Sync state not written: the session database was closed for quit."), parameters);
    };
    if (m_db.isClosed()) {
        closedForQuit();
        co_return;
    }
    std::exception_ptr error;
    try {
        co_await write();
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return;
    // The database can also close while the write is running. Only a SessionDatabaseStateError is
    // then put down to the quit; a different error is still reported below, even with the database
    // closed.
    if (m_db.isClosed()) {
        try {
            std::rethrow_exception(error);
        } catch (const SessionDatabaseStateError &) {
            closedForQuit();
            co_return;
        } catch (...) {
        }
    }
    logbridge::recordNonFatal(error, QStringLiteral("sync_state_persist_failed"), kSyncStoreScope, parameters);
    // A lost write can drop a pending flag; say so at warning with the database's code.
    Json fields = parameters;
    fields["errorType"] = logbridge::failureTypeName(error).toStdString();
    // Rethrown only to reach the SQLite code by type; another kind of failure is logged without
    // that field.
    try {
        std::rethrow_exception(error);
    } catch (const SqliteException &e) {
        fields["sqliteCode"] = e.code();
    } catch (...) {
    }
    logbridge::write(LogLevel::warning, kSyncStoreScope, QStringLiteral("Sync state was not written; the database lags memory."), fields);
}

// Queues the copy for upload under the given owner, replacing the previous one. The revision rises
// by one with each call, even if the copy was already pending, so a caller that kept an earlier
// revision() can tell that the session was marked again since.
QCoro::Task<> SessionSyncStateStore::markPending(QString localKey, std::optional<QString> owner, QString sessionId)
{
    Entry entry = entryOrFresh(localKey, sessionId);
    entry.ownerUid = owner;
    entry.revision += 1;
    entry.pending = true;
    const qint64 revision = entry.revision;
    setEntry(localKey, entry);
    Write write = writeSync(localKey, {{"owner_uid", sqlValue(owner)}, {"sync_revision", revision}, {"sync_pending", sqlBool(true)}});
    co_await persist(QStringLiteral("markPending"), std::move(write));
}

// Clears the flag alone; the revision stays. An unknown key creates no entry and writes nothing.
QCoro::Task<> SessionSyncStateStore::removePending(QString localKey)
{
    if (!m_entries.contains(localKey))
        co_return;
    Entry entry = m_entries.value(localKey);
    entry.pending = false;
    setEntry(localKey, entry);
    Write write = writeSync(localKey, {{"sync_pending", sqlBool(false)}});
    co_await persist(QStringLiteral("removePending"), std::move(write));
}

// Sets the revision back to 0 without touching the pending flag, so the next markPending() gives
// 1.
QCoro::Task<> SessionSyncStateStore::clearSessionRevision(QString localKey)
{
    if (!m_entries.contains(localKey))
        co_return;
    Entry entry = m_entries.value(localKey);
    entry.revision = 0;
    setEntry(localKey, entry);
    Write write = writeSync(localKey, {{"sync_revision", qint64(0)}});
    co_await persist(QStringLiteral("clearSessionRevision"), std::move(write));
}

// Overwrites the owner unconditionally, also with none. setEntry() moves the index pair from the
// old owner to the new one.
QCoro::Task<> SessionSyncStateStore::rememberSessionOwner(QString localKey, std::optional<QString> owner, QString sessionId)
{
    Entry entry = entryOrFresh(localKey, sessionId);
    entry.ownerUid = owner;
    setEntry(localKey, entry);
    Write write = writeSync(localKey, {{"owner_uid", sqlValue(owner)}});
    co_await persist(QStringLiteral("rememberSessionOwner"), std::move(write));
}

// Remembers the hash, or forgets it when given none. The owner argument only fills a gap: an entry
// owned by "u1" stays with "u1" when called with "u2".
QCoro::Task<> SessionSyncStateStore::rememberSessionCloudHash(QString localKey, QString sessionId, std::optional<QString> cloudHash,
                                                              std::optional<QString> owner)
{
    Entry entry = m_entries.contains(localKey) ? m_entries.value(localKey) : [&] {
        Entry fresh = entryOrFresh(localKey, sessionId);
        fresh.ownerUid = owner;
        return fresh;
    }();
    if (!entry.ownerUid)
        entry.ownerUid = owner;
    entry.cloudHash = cloudHash;
    // The row gets the owner the entry ended up with, not the argument, so that row and memory
    // agree.
    const std::optional<QString> resultingOwner = entry.ownerUid;
    setEntry(localKey, entry);
    Write write = writeSync(localKey, {{"owner_uid", sqlValue(resultingOwner)}, {"sync_cloud_hash", sqlValue(cloudHash)}});
    co_await persist(QStringLiteral("rememberSessionCloudHash"), std::move(write));
}

QCoro::Task<> SessionSyncStateStore::clearSessionCloudHash(QString localKey)
{
    if (!m_entries.contains(localKey))
        co_return;
    Entry entry = m_entries.value(localKey);
    entry.cloudHash.reset();
    setEntry(localKey, entry);
    Write write = writeSync(localKey, {{"sync_cloud_hash", sqlNull()}});
    co_await persist(QStringLiteral("clearSessionCloudHash"), std::move(write));
}

// Notes that a session is being authored here before its row need exist. An UPDATE would then have
// nothing to change, so the intent goes into data_layer_meta, where settleAuthoringIntents() picks
// it up at the next start if markAuthoredLocally() has not removed it.
QCoro::Task<> SessionSyncStateStore::recordAuthoringIntent(QString localKey, QString sessionId)
{
    Entry entry = entryOrFresh(localKey, sessionId);
    entry.authoredLocally = true;
    setEntry(localKey, entry);
    SessionDatabase *db = &m_db;
    Write write = [db, key = kIntentPrefix + localKey, sessionId]() -> QCoro::Task<> {
        auto upsert = db->execute("INSERT OR REPLACE INTO data_layer_meta (key, value) VALUES (?, ?)", {key, sessionId});
        co_await std::move(upsert);
    };
    co_await persist(QStringLiteral("recordAuthoringIntent"), std::move(write));
}

// Moves the mark from the intent to the session row. The row must exist by now: otherwise the
// UPDATE changes nothing while the intent is deleted all the same, and the mark would be gone
// after a restart.
QCoro::Task<> SessionSyncStateStore::markAuthoredLocally(QString localKey, QString sessionId)
{
    Entry entry = entryOrFresh(localKey, sessionId);
    entry.authoredLocally = true;
    setEntry(localKey, entry);
    SessionDatabase *db = &m_db;
    Write write = [db, localKey]() -> QCoro::Task<> {
        // One transaction for both statements, so an interruption leaves either the intent or the
        // flag in the database.
        std::function<void(SqliteConnection &)> body = [localKey](SqliteConnection &c) {
            c.execute("UPDATE sessions SET sync_authored_locally = 1 WHERE local_key = ?", {localKey});
            c.execute("DELETE FROM data_layer_meta WHERE key = ?", {kIntentPrefix + localKey});
        };
        co_await db->transaction<void>(std::move(body));
    };
    co_await persist(QStringLiteral("markAuthoredLocally"), std::move(write));
}

// Does nothing unless the copy is marked as authored here, so repeated calls cost no write.
QCoro::Task<> SessionSyncStateStore::markFirstUploadLanded(QString localKey)
{
    if (!isAuthoredLocally(localKey))
        co_return;
    Entry entry = m_entries.value(localKey);
    entry.authoredLocally = false;
    setEntry(localKey, entry);
    Write write = writeSync(localKey, {{"sync_authored_locally", sqlBool(false)}});
    co_await persist(QStringLiteral("markFirstUploadLanded"), std::move(write));
}

// Forgets the entry in memory. The sessions row itself is not deleted; while it exists, hydrate()
// creates an entry for its key again at the next start.
QCoro::Task<> SessionSyncStateStore::clearSessionSyncMetadata(QString localKey)
{
    removeEntry(localKey);
    Write write = writeSync(localKey, {{"owner_uid", sqlNull()},
                                       {"sync_revision", qint64(0)},
                                       {"sync_cloud_hash", sqlNull()},
                                       {"sync_authored_locally", sqlNull()}});
    co_await persist(QStringLiteral("clearSessionSyncMetadata"), std::move(write));
}

// Takes the pending flag from entries that do not belong to the account, including those without
// an owner. With pending copies of "u1", "u2" and no owner, a call for "u1" leaves only the first
// pending. The entries themselves and their revisions stay.
QCoro::Task<> SessionSyncStateStore::retainPendingSessionsForUser(QString accountId)
{
    QStringList changed;
    for (const QString &key : m_order) {
        Entry entry = m_entries.value(key);
        if (entry.pending && entry.ownerUid != accountId) {
            entry.pending = false;
            // The key is already known, so setEntry() does not append to m_order and the loop over
            // it stays valid.
            setEntry(key, entry);
            changed << key;
        }
    }
    if (changed.isEmpty())
        co_return;
    SessionDatabase *db = &m_db;
    Write write = [db, changed]() -> QCoro::Task<> {
        std::function<void(SqliteConnection &)> body = [changed](SqliteConnection &c) {
            for (const QString &key : changed)
                c.execute("UPDATE sessions SET sync_pending = 0 WHERE local_key = ?", {key});
        };
        co_await db->transaction<void>(std::move(body));
    };
    co_await persist(QStringLiteral("retainPendingSessionsForUser"), std::move(write));
}

// Stored under a fixed key, so a new account replaces the previous one; hydrate() reads the same
// key back.
QCoro::Task<> SessionSyncStateStore::setActiveUserId(QString accountId)
{
    m_activeUserId = accountId;
    SessionDatabase *db = &m_db;
    Write write = [db, accountId]() -> QCoro::Task<> {
        auto upsert = db->execute("INSERT OR REPLACE INTO data_layer_meta (key, value) VALUES ('activeUserId', ?)", {accountId});
        co_await std::move(upsert);
    };
    co_await persist(QStringLiteral("setActiveUserId"), std::move(write));
}

// Deletes the row instead of storing an empty value; hydrate() takes a missing row as no active
// user.
QCoro::Task<> SessionSyncStateStore::clearActiveUserId()
{
    m_activeUserId.reset();
    SessionDatabase *db = &m_db;
    Write write = [db]() -> QCoro::Task<> {
        auto remove = db->execute("DELETE FROM data_layer_meta WHERE key = 'activeUserId'");
        co_await std::move(remove);
    };
    co_await persist(QStringLiteral("clearActiveUserId"), std::move(write));
}

// Kept per account, in the database as decimal text. The new value is not compared with the old
// one, so an earlier time replaces a later one.
QCoro::Task<> SessionSyncStateStore::rememberSessionNotesCursor(QString accountId, qint64 utcMicros)
{
    m_notesCursors[accountId] = utcMicros;
    SessionDatabase *db = &m_db;
    Write write = [db, key = kCursorPrefix + accountId, utcMicros]() -> QCoro::Task<> {
        auto upsert = db->execute("INSERT OR REPLACE INTO data_layer_meta (key, value) VALUES (?, ?)", {key, QString::number(utcMicros)});
        co_await std::move(upsert);
    };
    co_await persist(QStringLiteral("rememberSessionNotesCursor"), std::move(write));
}

// Loads the state in a set order: the session rows come first, because settling the intents needs
// their keys and changes their entries.
QCoro::Task<> SessionSyncStateStore::hydrate()
{
    auto sessionsQuery = m_db.select(
        "SELECT local_key, session_id, owner_uid, sync_revision, sync_pending, sync_cloud_hash, sync_authored_locally FROM sessions");
    const SqlResult sessions = co_await std::move(sessionsQuery);
    std::set<QString> present;
    for (int r = 0; r < sessions.rowCount(); ++r) {
        SqlRow row(sessions, r);
        Entry entry;
        entry.sessionId = row.text("session_id");
        entry.ownerUid = row.optText("owner_uid");
        entry.revision = row.integer("sync_revision");
        entry.pending = row.boolean("sync_pending");
        entry.cloudHash = row.optText("sync_cloud_hash");
        // A NULL flag counts as not authored here.
        entry.authoredLocally = row.optBoolean("sync_authored_locally").value_or(false);
        const QString key = row.text("local_key");
        present.insert(key);
        setEntry(key, std::move(entry));
    }
    co_await settleAuthoringIntents(std::move(present));
    auto scopesQuery = m_db.select("SELECT owner_uid, scope_key, scope_hash FROM session_scopes");
    const SqlResult scopes = co_await std::move(scopesQuery);
    for (int r = 0; r < scopes.rowCount(); ++r) {
        SqlRow row(scopes, r);
        m_scopeHashes[row.text("owner_uid")][row.text("scope_key")] = row.text("scope_hash");
    }
    auto activeQuery = m_db.select("SELECT value FROM data_layer_meta WHERE key = 'activeUserId'");
    const SqlResult active = co_await std::move(activeQuery);
    m_activeUserId = active.isEmpty() ? std::nullopt : SqlRow(active, 0).optText("value");
    co_await hydrateNotesCursors();
    logbridge::write(LogLevel::debug, kSyncStoreScope,
                     QStringLiteral("Hydrated sync state: %1 local copies, %2 scoped users.").arg(m_entries.size()).arg(m_scopeHashes.size()));
}

// Finishes what recordAuthoringIntent() began in an earlier run. With intents for "s1", which has
// a row, and "s2", which has none, "s1" is marked and both intents are deleted; the log then shows
// 2 intents and 1 settled. It runs through persist(), so a failure does not stop open().
QCoro::Task<> SessionSyncStateStore::settleAuthoringIntents(std::set<QString> presentKeys)
{
    SessionDatabase *db = &m_db;
    // Shared with the write so that the keys marked before a failure still reach the loop after
    // persist().
    auto settled = std::make_shared<QStringList>();
    Write write = [db, presentKeys, settled]() -> QCoro::Task<> {
        auto intentsQuery = db->select("SELECT key, value FROM data_layer_meta WHERE key LIKE 'authoringIntent:%'");
        const SqlResult intents = co_await std::move(intentsQuery);
        if (intents.isEmpty())
            co_return;
        int count = 0;
        for (int r = 0; r < intents.rowCount(); ++r) {
            const QString key = SqlRow(intents, r).text("key");
            const QString localKey = key.mid(kIntentPrefix.size());
            if (presentKeys.count(localKey)) {
                // Marked before the intent is deleted. If the run stops between the two, the
                // intent is still there and the next start repeats the same update.
                auto mark = db->execute("UPDATE sessions SET sync_authored_locally = 1 WHERE local_key = ?", {localKey});
                co_await std::move(mark);
                *settled << localKey;
            }
            auto drop = db->execute("DELETE FROM data_layer_meta WHERE key = ?", {key});
            co_await std::move(drop);
            ++count;
        }
        Json fields = Json::object();
        fields["intents"] = count;
        fields["settled"] = settled->size();
        logbridge::write(LogLevel::info, kSyncStoreScope, QStringLiteral("Settled authoring intents left by an interrupted save."), fields);
    };
    co_await persist(QStringLiteral("settleAuthoringIntents"), std::move(write));
    // The entries were built from rows read before the update, so the flag has to be set in memory
    // as well.
    for (const QString &key : *settled) {
        if (m_entries.contains(key)) {
            Entry entry = m_entries.value(key);
            entry.authoredLocally = true;
            setEntry(key, entry);
        }
    }
}

// Reads the cursors with its own error handling: a failure is recorded, the cursors read so far
// are kept, and open() still succeeds. Accounts without a loaded cursor get none from
// sessionNotesCursor().
QCoro::Task<> SessionSyncStateStore::hydrateNotesCursors()
{
    std::exception_ptr error;
    try {
        auto cursorsQuery = m_db.select("SELECT key, value FROM data_layer_meta WHERE key LIKE 'sessionNotesCursor:%'");
        const SqlResult cursors = co_await std::move(cursorsQuery);
        for (int r = 0; r < cursors.rowCount(); ++r) {
            SqlRow row(cursors, r);
            const auto value = row.optText("value");
            bool ok = false;
            const qint64 micros = value ? value->toLongLong(&ok) : 0;
            // Skips a NULL value and text that is not a whole number, since ok is false for both.
            // A stored "0" parses and is kept as a real cursor.
            if (!ok)
                continue;
            m_notesCursors[row.text("key").mid(kCursorPrefix.size())] = micros;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        logbridge::recordNonFatal(error, QStringLiteral("session_notes_cursor_read_failed"), kSyncStoreScope);
}

} // namespace quintrel
