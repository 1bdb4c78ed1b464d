/*
 * Serves documents from an embedded SQLite file: reads, queries, batches, transactions and
 * listeners. A client call first asks the path table on the calling thread, then runs as a job on
 * a pool with one thread, the store thread, where content rules, triggers and database work
 * happen. The clients share one core, which holds the database, the hooks, the listener list and
 * the last commit time. After a commit the store thread refreshes the listeners concerned and
 * posts their snapshots as one event to the opening thread. Destroying the store closes the core,
 * and database work asked for later fails as unavailable.
 */
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_document_write.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/cloud_query_evaluation.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_database.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_hooks.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QThreadPool>

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <set>

namespace quintrel {

namespace {

CloudBackendException localDocsError(const QString &code, const QString &message)
{
    return CloudBackendException(cloud_plugin::documents(), code, message);
}

CloudBackendException localDocsUnavailable()
{
    return localDocsError(cloud_code::unavailable(), QStringLiteral("The document store is closed."));
}

// Returns the error instead of throwing it, because listeners pass it to their error callback;
// localDocsRequire is the throwing form.
std::optional<CloudBackendException> localDocsRefusal(CloudAccessVerdict verdict)
{
    switch (verdict) {
    case CloudAccessVerdict::Allowed:
        return std::nullopt;
    case CloudAccessVerdict::Unauthenticated:
        return localDocsError(cloud_code::unauthenticated(), QStringLiteral("The request has no signed-in user."));
    case CloudAccessVerdict::Denied:
        break;
    }
    // Reached for Denied and, as the switch has no default, for a value outside the enum, so an
    // unknown verdict refuses.
    return localDocsError(cloud_code::permissionDenied(), QStringLiteral("Missing or insufficient permissions."));
}

void localDocsRequire(CloudAccessVerdict verdict)
{
    if (auto refusal = localDocsRefusal(verdict))
        throw *refusal;
}

// Goes by the primary code, so extended codes follow their family: SQLITE_BUSY_SNAPSHOT counts as
// SQLITE_BUSY and becomes unavailable.
CloudBackendException localDocsFromSqlite(const SqliteException &e)
{
    const QString message = QStringLiteral("The document database failed: %1").arg(QString::fromUtf8(e.what()));
    switch (e.primaryCode()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return localDocsError(cloud_code::unavailable(), message);
    case SQLITE_FULL:
        return localDocsError(cloud_code::resourceExhausted(), message);
    default:
        return localDocsError(cloud_code::internal(), message);
    }
}

enum class LocalDocWriteKind { Set, Update, Remove };

// Which fields count depends on kind: Set uses data and mode, Update uses fields, Remove needs
// just ref.
struct LocalDocWrite {
    LocalDocWriteKind kind = LocalDocWriteKind::Set;
    DocumentRef ref;
    Json data;
    CloudSetMode mode = CloudSetMode::Overwrite;
    std::vector<CloudFieldUpdate> fields;
    // Set when the path table refused the write: a content rule must allow it.
    std::optional<CloudCaller> ruleCaller;
};

// A document as a transaction read it: its update time, or none when it did not exist.
struct LocalDocRead {
    QString path;
    std::optional<qint64> updateTimeUs;
};

// Either onDocument or onQuery is left empty, depending on the kind of listener. The
// subscription's closure owns this object; the store side holds weak references.
struct LocalDocCallbacks {
    CloudDocuments::DocumentListener onDocument;
    CloudDocuments::QueryListener onQuery;
    CloudDocuments::ErrorListener onError;
};

using LocalDocDeliveries = std::vector<std::function<void()>>;

// A listener as the store thread sees it. Its callbacks belong to the subscription, so they
// are released where the subscription ends and never on the store thread.
struct LocalDocListener {
    // Either document or query is set. localDocsRefresh tests document and otherwise uses query
    // without a check, so a listener with neither must not be registered.
    std::optional<DocumentRef> document;
    std::optional<CloudQuery> query;
    std::weak_ptr<LocalDocCallbacks> callbacks;
    // Atomic because the subscription clears it from wherever it is ended while the store thread
    // reads it.
    std::atomic<bool> active {true};
    // Set when the path table refused the read: a content rule decides at every refresh.
    std::optional<CloudCaller> ruleCaller;
    // Store thread only: what was delivered last.
    bool primed = false;
    // Meaningless until primed is true: an unset value equals a missing document, so without the
    // flag the first snapshot of a missing document would be held back as a repeat.
    std::optional<Json> lastDocument;
    std::vector<CloudStoredDocument> lastQuery;
};

// What the store's clients share. Jobs on the store thread get a plain pointer: they run
// only while the pool exists, and the pool is the first member to go.
class LocalDocCore : public std::enable_shared_from_this<LocalDocCore> {
public:
    LocalDocCore(
        std::unique_ptr<LocalCloudDocumentDatabase> database, CloudAccessRules accessRules, const Clock &clockSource)
        : rules(std::move(accessRules))
        , clock(clockSource)
        , db(std::move(database))
    {
        // Commit times start above the newest one still stored, even if the clock was set back
        // between two runs of the program.
        lastCommitUs = db->latestUpdateTime();
        // With one thread, jobs run one after another, which is why db, lastCommitUs and the
        // listeners' last snapshots need no lock.
        pool.setMaxThreadCount(1);
        // A negative timeout keeps the idle thread, so the connection does not move to a new
        // thread between jobs.
        pool.setExpiryTimeout(-1);
    }

    // Lets queued jobs finish and closes the file; later calls fail with "unavailable".
    void close()
    {
        // The order matters: the flag turns new calls away, the wait lets queued jobs finish with
        // the file open, and then the file is closed. The jobs test db as well, for a call that
        // passed the flag just before it was set.
        closed = true;
        pool.waitForDone();
        db.reset();
    }

    // From the store thread: the deliveries of one commit, as one event on the opening
    // thread's loop. Each one checks its subscription when it runs, so a listener ended by
    // an earlier one hears nothing; the event keeps the core alive while they run, even
    // when a listener ends the store.
    void deliver(LocalDocDeliveries deliveries)
    {
        if (deliveries.empty())
            return;
        // Queued, so client callbacks stay off the store thread. The event holds a weak reference:
        // while it waits it does not prolong the core's life, and if the core is gone by then the
        // deliveries are dropped.
        QMetaObject::invokeMethod(
            &context,
            [weak = weak_from_this(), deliveries = std::move(deliveries)] {
                const auto core = weak.lock();
                for (const auto &delivery : deliveries) {
                    // Tested before each delivery, since the callback before it may have closed
                    // the store. If the first of three does so, the other two are dropped.
                    if (!core || core->closed)
                        return;
                    delivery();
                }
            },
            Qt::QueuedConnection);
    }

    const CloudAccessRules rules;
    // A reference, so the clock must outlive the core.
    const Clock &clock;
    QObject context; // lives on the thread that opened the store: deliveries run there
    std::atomic<bool> closed {false};

    // Guards listeners, which are added and removed both by clients and on the store thread.
    std::mutex listenersMutex;
    std::vector<std::shared_ptr<LocalDocListener>> listeners;

    // The returned set never changes: installHooks swaps in a new one, and a job keeps the one it
    // took until it lets go.
    std::shared_ptr<const LocalDocumentHooks> currentHooks() const
    {
        std::lock_guard lock(hooksMutex);
        return hooks;
    }
    void installHooks(LocalDocumentHooks installed)
    {
        // Built before the lock is taken, so the mutex covers no more than the pointer swap.
        auto next = std::make_shared<const LocalDocumentHooks>(std::move(installed));
        std::lock_guard lock(hooksMutex);
        hooks = std::move(next);
    }

    // Store thread only (and the opening thread before the first job).
    std::unique_ptr<LocalCloudDocumentDatabase> db;
    // Time of the last commit that changed something, in microseconds; the next commit must be
    // later.
    qint64 lastCommitUs = 0;

    mutable std::mutex hooksMutex;
    // Starts as an empty set and not as null, so readers need no test.
    std::shared_ptr<const LocalDocumentHooks> hooks = std::make_shared<const LocalDocumentHooks>();

    QThreadPool pool;
};

// Store thread: the documents as the database holds them now.
class LocalDbView final : public LocalDocumentView {
public:
    explicit LocalDbView(LocalCloudDocumentDatabase &db) : m_db(db) {}
    std::optional<Json> read(const QString &path) const override
    {
        if (auto row = m_db.read(path))
            return std::move(row->data);
        return std::nullopt;
    }
    std::vector<CloudStoredDocument> query(const CloudQuery &query) const override
    {
        // The database narrows by collection alone; the rest is worked out in memory, so the cost
        // grows with the collection, not with the answer.
        return evaluateCloudQuery(query, m_db.collection(query.collection().path()));
    }

private:
    LocalCloudDocumentDatabase &m_db;
};

// What the path table says before anything is read: refused outright, allowed, or left to
// the content rules (none given when the table alone decides).
enum class LocalDocsGate { Allowed, Rules };

// Runs on the calling thread, before a job is queued. Unauthenticated throws here and never gets
// to the rules, as does Denied when no rules are installed. After a Rules result the caller must
// run localRulesRequire on the store thread; without it a refused request would go through.
LocalDocsGate localDocsGate(const LocalDocCore &core, CloudAccessVerdict verdict)
{
    if (verdict == CloudAccessVerdict::Allowed)
        return LocalDocsGate::Allowed;
    if (verdict == CloudAccessVerdict::Denied && !core.currentHooks()->rules.empty())
        return LocalDocsGate::Rules;
    localDocsRequire(verdict);
    return LocalDocsGate::Allowed; // not reached
}

// Store thread: whether some content rule allows the request. For a query the pattern
// matches the collection followed by an empty document id.
bool localRulesAllow(LocalDocCore &core, const CloudCaller &caller, LocalRuleAccess access, const QString &path,
    const std::optional<Json> *stored, const Json *written, const CloudQuery *query)
{
    // Taken once, so one set of hooks judges the request. If the rules were removed since the
    // gate, the loop finds none and the answer is no.
    const auto hooks = core.currentHooks();
    // A List on "users/u1/notes" is matched as "users/u1/notes/", which has four segments and fits
    // "users/{uid}/notes/{note}" with uid "u1" and an empty note. The request still carries the
    // path without the slash.
    const QString matched = access == LocalRuleAccess::List ? path + u'/' : path;
    LocalDbView view(*core.db);
    for (const auto &rule : hooks->rules) {
        auto captures = matchLocalDocumentPattern(rule.pattern, matched);
        if (!captures)
            continue;
        // Holds pointers to view on this stack frame and to the caller's data, so a rule must not
        // keep the request after it returns.
        LocalRuleRequest request {caller.uid.value_or(QString()), access, path, std::move(*captures), stored, written, query, &view};
        // One yes is enough; a no does not stop the rules that follow.
        if (rule.allows(request))
            return true;
    }
    return false;
}

// A refusal by the rules gives the same error as one by the path table.
void localRulesRequire(LocalDocCore &core, const CloudCaller &caller, LocalRuleAccess access, const QString &path,
    const std::optional<Json> *stored, const Json *written, const CloudQuery *query)
{
    if (!localRulesAllow(core, caller, access, path, stored, written, query))
        localDocsRequire(CloudAccessVerdict::Denied);
}

// Runs fn(core) on the store thread and resumes on the caller's loop with its result.
template <typename F>
auto localDocsOnStore(std::shared_ptr<LocalDocCore> core, F fn)
    -> QCoro::Task<std::invoke_result_t<F &, LocalDocCore &>>
{
    using R = std::invoke_result_t<F &, LocalDocCore &>;
    // Thrown inside the coroutine, so the caller meets it when awaiting the task.
    if (core->closed)
        throw localDocsUnavailable();
    // This coroutine's own reference keeps the core alive while it waits. If the job held one, the
    // last could be released on the store thread, and the pool would then wait for its own thread
    // to end.
    LocalDocCore *raw = core.get();
    auto job = [raw, fn = std::move(fn)]() mutable -> R {
        // The store may have closed between the check above and the start of this job.
        if (!raw->db)
            throw localDocsUnavailable();
        try {
            return fn(*raw);
        } catch (const SqliteException &e) {
            throw localDocsFromSqlite(e);
        }
    };
    auto task = runOnWorker(std::move(job), &raw->pool);
    if constexpr (std::is_void_v<R>)
        co_await task;
    else
        co_return co_await task;
}

CloudQuerySnapshot localDocsQuerySnapshot(std::vector<CloudStoredDocument> documents)
{
    CloudQuerySnapshot snapshot;
    snapshot.documents.reserve(documents.size());
    for (auto &document : documents)
        snapshot.documents.push_back(CloudDocumentSnapshot {DocumentRef::at(document.path), std::move(document.data)});
    return snapshot;
}

// Store thread: ends the listener with an error, delivered once.
void localDocsFailListener(LocalDocCore &core, const std::shared_ptr<LocalDocListener> &listener,
    const CloudBackendException &error, LocalDocDeliveries &deliveries)
{
    // Inactive and off the list before the error goes out, so no later commit refreshes the
    // listener and the error cannot come twice.
    listener->active = false;
    {
        std::lock_guard lock(core.listenersMutex);
        std::erase(core.listeners, listener);
    }
    // Whether anyone hears the error is settled at delivery: if the subscription has ended by
    // then, lock() gives null.
    deliveries.push_back([weak = listener->callbacks, error] {
        if (auto callbacks = weak.lock(); callbacks && callbacks->onError)
            callbacks->onError(error);
    });
}

// Store thread: reads the listener's document or query and delivers it unless it is what
// the listener got last.
void localDocsRefresh(
    LocalDocCore &core, const std::shared_ptr<LocalDocListener> &listener, LocalDocDeliveries &deliveries)
{
    if (!listener->active)
        return;
    // Errors are turned into an end of this one listener, because localDocsNotify calls this in a
    // loop after the commit: one failing listener must not keep the others from their snapshots.
    try {
        if (!core.db)
            throw localDocsUnavailable();
        if (listener->document) {
            // Stays empty for a missing document, which is a state to deliver and not an error.
            std::optional<Json> data;
            if (auto row = core.db->read(listener->document->path()))
                data = std::move(row->data);
            // Comes before the comparison, so a listener that lost its access is ended even when
            // the document has not changed.
            if (listener->ruleCaller)
                localRulesRequire(core, *listener->ruleCaller, LocalRuleAccess::Get, listener->document->path(), &data, nullptr, nullptr);
            if (listener->primed && data == listener->lastDocument)
                return;
            listener->primed = true;
            listener->lastDocument = data;
            // Shared, because std::function copies what it holds; copies of the delivery then
            // point to one snapshot.
            auto snapshot = std::make_shared<const CloudDocumentSnapshot>(
                CloudDocumentSnapshot {*listener->document, std::move(data)});
            deliveries.push_back([weak = listener->callbacks, snapshot] {
                if (auto callbacks = weak.lock(); callbacks && callbacks->onDocument)
                    callbacks->onDocument(*snapshot);
            });
            return;
        }
        const CloudQuery &query = *listener->query;
        // For a query the rule judges the query itself, before its documents are loaded, and gets
        // no stored document.
        if (listener->ruleCaller)
            localRulesRequire(core, *listener->ruleCaller, LocalRuleAccess::List, query.collection().path(), nullptr, nullptr, &query);
        auto documents = evaluateCloudQuery(query, core.db->collection(query.collection().path()));
        // Compares the whole answer, so a change that the filters or the limit hide delivers
        // nothing.
        if (listener->primed && documents == listener->lastQuery)
            return;
        listener->primed = true;
        listener->lastQuery = documents;
        auto snapshot = std::make_shared<const CloudQuerySnapshot>(localDocsQuerySnapshot(std::move(documents)));
        deliveries.push_back([weak = listener->callbacks, snapshot] {
            if (auto callbacks = weak.lock(); callbacks && callbacks->onQuery)
                callbacks->onQuery(*snapshot);
        });
    } catch (const CloudBackendException &e) {
        localDocsFailListener(core, listener, e, deliveries);
    } catch (const SqliteException &e) {
        localDocsFailListener(core, listener, localDocsFromSqlite(e), deliveries);
    } catch (const std::exception &e) {
        localDocsFailListener(
            core, listener, localDocsError(cloud_code::internal(), QString::fromUtf8(e.what())), deliveries);
    }
}

// Store thread, after a commit: fresh snapshots for the listeners of what changed, and a new
// check of every listener a content rule admitted. Listeners still waiting for their first
// snapshot get it from their own job.
void localDocsNotify(LocalDocCore &core, const std::vector<QString> &changedPaths)
{
    if (changedPaths.empty())
        return;
    std::vector<std::shared_ptr<LocalDocListener>> listeners;
    {
        // The lock covers just the copy. A refresh below may call localDocsFailListener, which
        // takes the same mutex, and std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(core.listenersMutex);
        listeners = core.listeners;
    }
    if (listeners.empty())
        return;
    // A path can occur more than once, through repeated writes or triggers; the set keeps it once.
    const std::set<QString> paths(changedPaths.begin(), changedPaths.end());
    std::set<QString> collections;
    // A write to "users/u1" touches queries on "users"; one to "users/u1/notes/n1" touches those
    // on "users/u1/notes" and not those on "users".
    for (const QString &path : changedPaths)
        collections.insert(localCloudCollectionOf(path));
    LocalDocDeliveries deliveries;
    for (const auto &listener : listeners) {
        // Skipping an unprimed listener loses nothing: its first job runs on this same thread,
        // after the commit, and reads the new state.
        if (!listener->primed || !listener->active)
            continue;
        // A content rule may read any document (a grant, a friendship), so a listener it
        // admitted is checked again after every commit, not only when its own data changes.
        const bool touched = listener->ruleCaller
            || (listener->document ? paths.contains(listener->document->path())
                                   : collections.contains(listener->query->collection().path()));
        if (touched)
            localDocsRefresh(core, listener, deliveries);
    }
    core.deliver(std::move(deliveries));
}

// Store thread, inside a commit: a trigger's reads see the commit so far; its writes wait
// until it returns, so one that throws leaves nothing behind.
class LocalDocTriggerContext final : public LocalTriggerContext {
public:
    LocalDocTriggerContext(LocalCloudDocumentDatabase &db, CloudTimestamp commitTime) : m_view(db), m_commitTime(commitTime) {}

    std::optional<Json> read(const QString &path) const override { return m_view.read(path); }
    std::vector<CloudStoredDocument> query(const CloudQuery &query) const override { return m_view.query(query); }
    void set(const QString &path, Json data) override
    {
        DocumentRef::at(path); // refuses a path that names no document
        // Starts from no stored document, so the data replaces the body whole. The result waits in
        // m_writes, which means the trigger's own later reads do not show it.
        m_writes.emplace_back(path, applyCloudSet(std::nullopt, data, CloudSetMode::Overwrite, m_commitTime));
    }
    void remove(const QString &path) override
    {
        DocumentRef::at(path);
        // An empty body stands for a deletion.
        m_writes.emplace_back(path, std::nullopt);
    }
    CloudTimestamp commitTime() const override { return m_commitTime; }

    std::vector<std::pair<QString, std::optional<Json>>> takeWrites() { return std::move(m_writes); }

private:
    LocalDbView m_view;
    CloudTimestamp m_commitTime;
    std::vector<std::pair<QString, std::optional<Json>>> m_writes;
};

// Called when all client writes of the commit are in the database, so a trigger reads their joint
// result, while its change shows before and after of one write. Trigger writes are added to
// changed but not to changes: listeners hear of them, and no trigger is woken by them.
void localDocsRunTriggers(LocalDocCore &core, const std::vector<LocalDocumentChange> &changes, CloudTimestamp commitTime,
    std::vector<QString> &changed)
{
    const auto hooks = core.currentHooks();
    if (hooks->triggers.empty())
        return;
    for (const auto &change : changes) {
        for (const auto &trigger : hooks->triggers) {
            auto captures = matchLocalDocumentPattern(trigger.pattern, change.path);
            if (!captures)
                continue;
            // A copy, because the captures differ from trigger to trigger.
            LocalDocumentChange matched = change;
            matched.captures = std::move(*captures);
            // New for each run. The writes are stored at the end of the run, so the next trigger
            // already reads them.
            LocalDocTriggerContext context(*core.db, commitTime);
            // Nothing of a trigger that throws has reached the database yet, so skipping the
            // storing loop is all it takes to drop its writes.
            try {
                trigger.onWrite(matched, context);
            } catch (const std::exception &e) {
                AppLog::of("local_cloud").error(QStringLiteral("A document trigger failed; its writes were dropped."),
                    Json {{"pattern", toStd(trigger.pattern)}, {"error", e.what()}});
                continue;
            }
            // Deleting a document that is not there changes nothing and is not reported to
            // listeners.
            for (auto &[path, data] : context.takeWrites()) {
                if (data)
                    core.db->put(path, *data, commitTime.micros);
                else if (!core.db->remove(path))
                    continue;
                changed.push_back(path);
            }
        }
    }
}

// Store thread: applies the writes in one SQLite transaction if every document read still
// has the update time it was read with. False when one changed; nothing is written then.
bool localDocsApply(LocalDocCore &core, const std::vector<LocalDocRead> &reads,
    const std::vector<LocalDocWrite> &writes, qint64 proposedUs)
{
    LocalCloudDocumentDatabase &db = *core.db;
    SqliteConnection &sql = db.connection();
    // Strictly increasing, so that an update time tells every commit apart even when the
    // clock stands still or steps back.
    const qint64 commitUs = std::max(proposedUs, core.lastCommitUs + 1);
    // With lastCommitUs at 1000, a proposed 990 becomes 1001 and a proposed 2000 stays 2000. All
    // writes of the commit, those of triggers included, carry this one time.
    const CloudTimestamp commitTime {commitUs};
    std::vector<QString> changed;
    // The version check, the writes and the triggers share this transaction, so they take effect
    // together or not at all.
    sql.begin();
    try {
        for (const auto &read : reads) {
            // Optionals are compared, so a document that appeared or vanished since the read
            // counts as changed. Read at 500 and now at 700, it ends the attempt.
            if (db.updateTime(read.path) != read.updateTimeUs) {
                sql.rollback();
                return false;
            }
        }
        std::vector<LocalDocumentChange> changes;
        for (const auto &write : writes) {
            const QString &path = write.ref.path();
            // Read anew for each write, inside the transaction, so a later write to the same path
            // builds on the earlier one: a Set that creates a document can be followed by its
            // Update.
            std::optional<Json> stored;
            if (auto row = db.read(path))
                stored = std::move(row->data);
            std::optional<Json> after;
            switch (write.kind) {
            case LocalDocWriteKind::Set:
                // Merge builds on the stored document; Overwrite is given none, so old fields do
                // not survive.
                after = applyCloudSet(write.mode == CloudSetMode::Merge ? stored : std::nullopt, write.data, write.mode, commitTime);
                break;
            case LocalDocWriteKind::Update:
                if (!stored) {
                    applyCloudUpdate(Json::object(), write.fields, commitTime); // a bad update is refused as such first
                    throw localDocsError(cloud_code::notFound(), QStringLiteral("No document to update: %1").arg(path));
                }
                after = applyCloudUpdate(*stored, write.fields, commitTime);
                break;
            case LocalDocWriteKind::Remove:
                // after stays empty, which from here on means a deletion.
                break;
            }
            if (write.ruleCaller) {
                // Names the effect, not the method that was called: a Set is a Create when nothing
                // is stored and an Update otherwise.
                const LocalRuleAccess access = !after ? LocalRuleAccess::Delete
                    : stored                          ? LocalRuleAccess::Update
                                                      : LocalRuleAccess::Create;
                // Runs before this write is stored and after the earlier ones, which the rule can
                // therefore read. A refusal throws and undoes the whole commit.
                localRulesRequire(core, *write.ruleCaller, access, path, &stored, after ? &*after : nullptr, nullptr);
            }
            if (after) {
                db.put(path, *after, commitUs);
            } else if (!db.remove(path)) {
                // A deletion without a document succeeds, but it wakes no trigger and refreshes no
                // listener.
                continue;
            }
            changed.push_back(path);
            // stored and after are given away here, so the rule check and put() have to come
            // first.
            changes.push_back(LocalDocumentChange {path, {}, std::move(stored), std::move(after)});
        }
        localDocsRunTriggers(core, changes, commitTime, changed);
        sql.commit();
    } catch (...) {
        // SQLite may already have ended the transaction on its own; a second rollback would fail
        // and replace the real error.
        if (sql.inTransaction())
            sql.rollback();
        throw;
    }
    // Moves on just for a commit that succeeded and changed something; after a rollback the time
    // can be used again.
    if (!changed.empty())
        core.lastCommitUs = commitUs;
    // Comes after the commit, so listeners get no data that could still be rolled back.
    localDocsNotify(core, changed);
    return true;
}

// Checks every write's access before anything is written, then commits them together.
QCoro::Task<bool> localDocsCommit(std::shared_ptr<LocalDocCore> core, CloudCaller caller,
    std::vector<LocalDocRead> reads, std::vector<LocalDocWrite> writes)
{
    // The gate throws at the first write it refuses, so no job is queued unless the path table
    // allows each write or leaves it to the rules.
    for (auto &write : writes) {
        const auto verdict = core->rules.check(caller, CloudResource::Document, write.ref.path(), CloudAccess::Write);
        if (localDocsGate(*core, verdict) == LocalDocsGate::Rules)
            write.ruleCaller = caller;
    }
    // With nothing to check or write, success needs no job. Reads without writes do go on, since
    // their versions still have to be compared.
    if (reads.empty() && writes.empty())
        co_return true;
    if (core->closed)
        throw localDocsUnavailable();
    // Taken before the job is queued. Another commit may use a later time while this one waits,
    // and localDocsApply then raises it.
    const qint64 proposedUs = core->clock.nowUtcUs();
    auto apply = [reads = std::move(reads), writes = std::move(writes), proposedUs](
                     LocalDocCore &c) { return localDocsApply(c, reads, writes, proposedUs); };
    auto task = localDocsOnStore(std::move(core), std::move(apply));
    co_return co_await task;
}

// A batch of one, without reads. localDocsCommit gives false just for a changed read, so its
// result can be ignored here.
QCoro::Task<void> localDocsWrite(std::shared_ptr<LocalDocCore> core, CloudCaller caller, LocalDocWrite write)
{
    std::vector<LocalDocWrite> writes;
    writes.push_back(std::move(write));
    auto commit = localDocsCommit(std::move(core), std::move(caller), {}, std::move(writes));
    co_await commit;
}

// The co_return makes this a coroutine, so the error is kept in the task and appears at co_await
// instead of at the call.
QCoro::Task<void> localDocsFailed(CloudBackendException error)
{
    throw error;
    co_return;
}

QCoro::Task<CloudDocumentSnapshot> localDocsGet(std::shared_ptr<LocalDocCore> core, CloudCaller caller, DocumentRef ref)
{
    std::optional<CloudCaller> ruleCaller;
    if (localDocsGate(*core, core->rules.check(caller, CloudResource::Document, ref.path(), CloudAccess::Read)) == LocalDocsGate::Rules)
        ruleCaller = caller;
    // The rule needs the stored document, so it runs after the read; a refused caller gets the
    // error in place of the data.
    auto read = [ref, ruleCaller](LocalDocCore &c) {
        std::optional<Json> data;
        if (auto row = c.db->read(ref.path()))
            data = std::move(row->data);
        if (ruleCaller)
            localRulesRequire(c, *ruleCaller, LocalRuleAccess::Get, ref.path(), &data, nullptr, nullptr);
        return CloudDocumentSnapshot {ref, std::move(data)};
    };
    auto task = localDocsOnStore(std::move(core), std::move(read));
    co_return co_await task;
}

QCoro::Task<CloudQuerySnapshot> localDocsQuery(std::shared_ptr<LocalDocCore> core, CloudCaller caller, CloudQuery query)
{
    // The query is checked first and its access second, both before a job is queued.
    checkCloudQuery(query);
    std::optional<CloudCaller> ruleCaller;
    if (localDocsGate(*core, core->rules.checkCollectionRead(caller, query.collection().path())) == LocalDocsGate::Rules)
        ruleCaller = caller;
    auto run = [query = std::move(query), ruleCaller](LocalDocCore &c) {
        if (ruleCaller)
            localRulesRequire(c, *ruleCaller, LocalRuleAccess::List, query.collection().path(), nullptr, nullptr, &query);
        return localDocsQuerySnapshot(evaluateCloudQuery(query, c.db->collection(query.collection().path())));
    };
    auto task = localDocsOnStore(std::move(core), std::move(run));
    co_return co_await task;
}

// Collects writes in memory; the store sees nothing of them until commit() passes them on as one
// SQLite transaction. A batch can be committed once.
class LocalDocBatch final : public CloudWriteBatch {
public:
    LocalDocBatch(std::shared_ptr<LocalDocCore> core, std::function<CloudCaller()> caller)
        : m_core(std::move(core))
        , m_caller(std::move(caller))
    {
    }

    void set(const DocumentRef &ref, Json data, CloudSetMode mode) override
    {
        add(LocalDocWrite {LocalDocWriteKind::Set, ref, std::move(data), mode, {}});
    }
    void update(const DocumentRef &ref, std::vector<CloudFieldUpdate> fields) override
    {
        add(LocalDocWrite {LocalDocWriteKind::Update, ref, Json(), CloudSetMode::Overwrite, std::move(fields)});
    }
    void remove(const DocumentRef &ref) override { add(LocalDocWrite {LocalDocWriteKind::Remove, ref}); }

    QCoro::Task<void> commit() override
    {
        if (m_committed)
            return localDocsFailed(usedError());
        // Set before the commit starts, so a commit that fails uses up the batch too.
        m_committed = true;
        // The caller is asked for now and not when the batch was made, so the access check applies
        // to whoever it is at the commit.
        return commitWrites(m_core, m_caller(), std::move(m_writes));
    }

private:
    static CloudBackendException usedError()
    {
        return localDocsError(
            cloud_code::failedPrecondition(), QStringLiteral("A write batch cannot be used after its commit."));
    }
    static QCoro::Task<void> commitWrites(
        std::shared_ptr<LocalDocCore> core, CloudCaller caller, std::vector<LocalDocWrite> writes)
    {
        auto commit = localDocsCommit(std::move(core), std::move(caller), {}, std::move(writes));
        co_await commit;
    }
    void add(LocalDocWrite write)
    {
        // add() is no coroutine, so misuse throws right at the call, whereas commit() reports it
        // through its task.
        if (m_committed)
            throw usedError();
        m_writes.push_back(std::move(write));
    }

    std::shared_ptr<LocalDocCore> m_core;
    std::function<CloudCaller()> m_caller;
    std::vector<LocalDocWrite> m_writes;
    bool m_committed = false;
};

// One run of a transaction body: what it read, with the versions it saw, and what it wrote.
struct LocalDocTransactionState {
    // One entry for a path at most, with the version seen first.
    std::vector<LocalDocRead> reads;
    std::vector<LocalDocWrite> writes;
};

QCoro::Task<CloudDocumentSnapshot> localDocsTransactionGet(std::shared_ptr<LocalDocCore> core, CloudCaller caller,
    std::shared_ptr<LocalDocTransactionState> state, DocumentRef ref)
{
    // Writes wait in memory until the commit, so a read after one would return the document
    // without it.
    if (!state->writes.empty())
        throw localDocsError(cloud_code::invalidArgument(),
            QStringLiteral("A transaction must read all its documents before its first write."));
    std::optional<CloudCaller> ruleCaller;
    if (localDocsGate(*core, core->rules.check(caller, CloudResource::Document, ref.path(), CloudAccess::Read)) == LocalDocsGate::Rules)
        ruleCaller = caller;
    auto read = [ref, ruleCaller](LocalDocCore &c) {
        std::optional<Json> data;
        // Comes from the same row as the data, so the version belongs to exactly what the body
        // saw. Empty for a missing document, which the commit compares as well.
        std::optional<qint64> updateTimeUs;
        if (auto row = c.db->read(ref.path())) {
            data = std::move(row->data);
            updateTimeUs = row->updateTimeUs;
        }
        if (ruleCaller)
            localRulesRequire(c, *ruleCaller, LocalRuleAccess::Get, ref.path(), &data, nullptr, nullptr);
        return std::make_pair(CloudDocumentSnapshot {ref, std::move(data)}, updateTimeUs);
    };
    auto task = localDocsOnStore(std::move(core), std::move(read));
    auto result = co_await task;
    // The first version stays. If the body reads a document at 500 and again at 700, the entry
    // keeps 500, the commit finds 700 and the body runs again, so a run that saw two states is not
    // committed.
    const bool seen = std::any_of(
        state->reads.begin(), state->reads.end(), [&](const LocalDocRead &r) { return r.path == ref.path(); });
    if (!seen)
        state->reads.push_back(LocalDocRead {ref.path(), result.second});
    co_return std::move(result.first);
}

class LocalDocTransaction final : public CloudTransaction {
public:
    LocalDocTransaction(std::shared_ptr<LocalDocCore> core, CloudCaller caller)
        : m_core(std::move(core))
        , m_caller(std::move(caller))
    {
    }

    QCoro::Task<CloudDocumentSnapshot> get(const DocumentRef &ref) override
    {
        return localDocsTransactionGet(m_core, m_caller, m_state, ref);
    }
    void set(const DocumentRef &ref, Json data, CloudSetMode mode) override
    {
        m_state->writes.push_back(LocalDocWrite {LocalDocWriteKind::Set, ref, std::move(data), mode, {}});
    }
    void update(const DocumentRef &ref, std::vector<CloudFieldUpdate> fields) override
    {
        m_state->writes.push_back(
            LocalDocWrite {LocalDocWriteKind::Update, ref, Json(), CloudSetMode::Overwrite, std::move(fields)});
    }
    void remove(const DocumentRef &ref) override
    {
        m_state->writes.push_back(LocalDocWrite {LocalDocWriteKind::Remove, ref});
    }

    // Lets localDocsRunTransaction move the reads and writes out once the body has finished.
    LocalDocTransactionState &state() { return *m_state; }

private:
    std::shared_ptr<LocalDocCore> m_core;
    CloudCaller m_caller;
    // Shared with a running get(), which may still add its read after this object is gone.
    std::shared_ptr<LocalDocTransactionState> m_state = std::make_shared<LocalDocTransactionState>();
};

// Takes no lock while the body runs; the commit checks instead whether a document it read has
// changed, and if so the body starts over.
QCoro::Task<void> localDocsRunTransaction(
    std::shared_ptr<LocalDocCore> core, CloudCaller caller, CloudDocuments::TransactionBody body)
{
    for (int run = 1;; ++run) {
        // New for each run, so nothing of a lost run is carried over. The body has to bear being
        // run more than once.
        LocalDocTransaction transaction(core, caller);
        auto attempt = body(transaction);
        // An exception from the body or the commit ends the transaction; only a changed read leads
        // to another run.
        co_await attempt;
        auto &state = transaction.state();
        auto commit = localDocsCommit(core, caller, std::move(state.reads), std::move(state.writes));
        const auto committed = co_await commit;
        if (committed)
            co_return;
        // run counts from 1, so the loss of run number kCloudTransactionMaxAttempts is the last
        // and is reported as aborted.
        if (run >= kCloudTransactionMaxAttempts)
            throw localDocsError(
                cloud_code::aborted(), QStringLiteral("The transaction lost to other writes %1 times.").arg(run));
    }
}

Subscription localDocsListen(const std::shared_ptr<LocalDocCore> &core, std::optional<CloudBackendException> refusal,
    std::shared_ptr<LocalDocListener> listener, std::shared_ptr<LocalDocCallbacks> callbacks)
{
    // Weak here, while the returned subscription owns the callbacks, so ending it releases them.
    listener->callbacks = callbacks;
    if (!refusal && core->closed)
        refusal = localDocsUnavailable();
    if (refusal) {
        std::weak_ptr<LocalDocCallbacks> weak = callbacks;
        // Posted and not called at once, so the error does not arrive before the caller has its
        // subscription.
        postToLoop([weak, error = *refusal] {
            if (auto c = weak.lock(); c && c->onError)
                c->onError(error);
        });
        // Does nothing but keep the callbacks alive: if it is ended before the posted call runs,
        // the error is not delivered.
        return Subscription([callbacks] {});
    }
    {
        // Listed before the first read is queued. The other way round, a commit between that read
        // and the listing would be missed.
        std::lock_guard lock(core->listenersMutex);
        core->listeners.push_back(listener);
    }
    LocalDocCore *raw = core.get();
    core->pool.start([raw, listener] {
        LocalDocDeliveries deliveries;
        localDocsRefresh(*raw, listener, deliveries);
        raw->deliver(std::move(deliveries));
    });
    std::weak_ptr<LocalDocCore> weakCore = core;
    return Subscription([weakCore, listener, callbacks] {
        // The flag stops refreshes that have not begun. The list is tidied only if the core still
        // exists, because a subscription may outlive it.
        listener->active = false;
        if (auto owner = weakCore.lock()) {
            std::lock_guard lock(owner->listenersMutex);
            std::erase(owner->listeners, listener);
        }
    });
}

// A thin front over the shared core. Each operation asks m_caller anew, so a change of user counts
// from the next call on.
class LocalDocClient final : public CloudDocuments {
public:
    LocalDocClient(std::shared_ptr<LocalDocCore> core, std::function<CloudCaller()> caller)
        : m_core(std::move(core))
        , m_caller(std::move(caller))
    {
    }

    // The source argument is ignored, here and in query(): the reads go to the one local database.
    QCoro::Task<CloudDocumentSnapshot> get(DocumentRef ref, CloudSource) override
    {
        return localDocsGet(m_core, m_caller(), std::move(ref));
    }
    QCoro::Task<void> set(DocumentRef ref, Json data, CloudSetMode mode) override
    {
        return localDocsWrite(
            m_core, m_caller(), LocalDocWrite {LocalDocWriteKind::Set, std::move(ref), std::move(data), mode, {}});
    }
    QCoro::Task<void> update(DocumentRef ref, std::vector<CloudFieldUpdate> fields) override
    {
        return localDocsWrite(m_core, m_caller(),
            LocalDocWrite {
                LocalDocWriteKind::Update, std::move(ref), Json(), CloudSetMode::Overwrite, std::move(fields)});
    }
    QCoro::Task<void> remove(DocumentRef ref) override
    {
        return localDocsWrite(m_core, m_caller(), LocalDocWrite {LocalDocWriteKind::Remove, std::move(ref)});
    }
    std::unique_ptr<CloudWriteBatch> batch() override { return std::make_unique<LocalDocBatch>(m_core, m_caller); }
    QCoro::Task<void> runTransaction(TransactionBody body) override
    {
        // The caller is fixed here for all runs of the body, unlike in batch(), which passes the
        // function on.
        return localDocsRunTransaction(m_core, m_caller(), std::move(body));
    }
    QCoro::Task<CloudQuerySnapshot> query(CloudQuery query, CloudSource) override
    {
        return localDocsQuery(m_core, m_caller(), std::move(query));
    }

    Subscription listenDocument(DocumentRef ref, DocumentListener onSnapshot, ErrorListener onError) override
    {
        const CloudCaller caller = m_caller();
        auto listener = std::make_shared<LocalDocListener>();
        // Needs the path, so it has to come before ref is moved into the listener.
        auto refusal = listenerRefusal(caller, m_core->rules.check(caller, CloudResource::Document, ref.path(), CloudAccess::Read), *listener);
        listener->document = std::move(ref);
        auto callbacks
            = std::make_shared<LocalDocCallbacks>(LocalDocCallbacks {std::move(onSnapshot), {}, std::move(onError)});
        return localDocsListen(m_core, std::move(refusal), std::move(listener), std::move(callbacks));
    }
    Subscription listenQuery(CloudQuery query, QueryListener onSnapshot, ErrorListener onError) override
    {
        const CloudCaller caller = m_caller();
        auto listener = std::make_shared<LocalDocListener>();
        std::optional<CloudBackendException> refusal;
        // A malformed query is reported through onError, like a refusal, and comes before the
        // access check.
        if (auto problem = cloudQueryProblem(query))
            refusal = localDocsError(cloud_code::invalidArgument(), *problem);
        else
            refusal = listenerRefusal(caller, m_core->rules.checkCollectionRead(caller, query.collection().path()), *listener);
        listener->query = std::move(query);
        auto callbacks
            = std::make_shared<LocalDocCallbacks>(LocalDocCallbacks {{}, std::move(onSnapshot), std::move(onError)});
        return localDocsListen(m_core, std::move(refusal), std::move(listener), std::move(callbacks));
    }

private:
    // A listener the path table refuses is left to the content rules, which check it at
    // every snapshot, when there are any.
    std::optional<CloudBackendException> listenerRefusal(const CloudCaller &caller, CloudAccessVerdict verdict, LocalDocListener &listener) const
    {
        // The same choice as in localDocsGate, but the refusal is returned, so that it can go to
        // onError instead of being thrown.
        if (verdict == CloudAccessVerdict::Denied && !m_core->currentHooks()->rules.empty()) {
            listener.ruleCaller = caller;
            return std::nullopt;
        }
        return localDocsRefusal(verdict);
    }

    std::shared_ptr<LocalDocCore> m_core;
    std::function<CloudCaller()> m_caller;
};

// Reads for callers outside the store's jobs; a call blocks until its result is there. Two calls
// are two separate jobs, so a commit may fall between them.
class LocalDocCommittedView final : public LocalDocumentView {
public:
    explicit LocalDocCommittedView(const std::shared_ptr<LocalDocCore> &core) : m_core(core) {}

    std::optional<Json> read(const QString &path) const override
    {
        return onStore([path](LocalDbView &view) { return view.read(path); });
    }
    std::vector<CloudStoredDocument> query(const CloudQuery &query) const override
    {
        return onStore([query](LocalDbView &view) { return view.query(query); });
    }

private:
    template <typename F>
    auto onStore(F fn) const -> std::invoke_result_t<F &, LocalDbView &>
    {
        // The view does not keep the store open: once it is gone, reads fail as unavailable. The
        // local reference holds the core for the length of this call.
        const auto core = m_core.lock();
        if (!core || core->closed)
            throw localDocsUnavailable();
        using R = std::invoke_result_t<F &, LocalDbView &>;
        LocalDocCore *raw = core.get();
        // Failures cross back as values: the pool's futures pass on only Qt's own exceptions.
        auto future = QtConcurrent::run(&raw->pool, [raw, fn = std::move(fn)]() mutable -> std::pair<R, std::exception_ptr> {
            try {
                if (!raw->db)
                    throw localDocsUnavailable();
                LocalDbView view(*raw->db);
                return {fn(view), nullptr};
            } catch (const SqliteException &e) {
                // The value is a filler that is not used when there is an error; R must be
                // default-constructible for it.
                return {R {}, std::make_exception_ptr(localDocsFromSqlite(e))};
            } catch (...) {
                return {R {}, std::current_exception()};
            }
        });
        auto [value, error] = future.result();
        // Rethrown in the waiting caller, which thus sees the same errors as from a direct read.
        if (error)
            std::rethrow_exception(error);
        return std::move(value);
    }

    std::weak_ptr<LocalDocCore> m_core;
};

class LocalDocStore final : public LocalCloudDocumentStore {
public:
    explicit LocalDocStore(std::shared_ptr<LocalDocCore> core)
        : m_core(std::move(core))
    {
    }
    // Clients hold the core too and may outlive the store, so it is closed here and not when the
    // last of them goes. Blocks until the queued jobs are done.
    ~LocalDocStore() override { m_core->close(); }

    std::unique_ptr<CloudDocuments> documentsFor(std::function<CloudCaller()> caller) override
    {
        return std::make_unique<LocalDocClient>(m_core, std::move(caller));
    }
    void installHooks(LocalDocumentHooks hooks) override { m_core->installHooks(std::move(hooks)); }
    std::shared_ptr<const LocalDocumentView> committedView() override { return std::make_shared<LocalDocCommittedView>(m_core); }

private:
    std::shared_ptr<LocalDocCore> m_core;
};

} // namespace

std::unique_ptr<LocalCloudDocumentStore> LocalCloudDocumentStore::open(
    const QString &databasePath, CloudAccessRules rules, const Clock &clock)
{
    // Opened on the calling thread, before a core exists, so a failure leaves nothing to shut
    // down. The core's context object is made on this thread as well, which therefore needs a
    // running event loop for listeners to be served.
    auto database = LocalCloudDocumentDatabase::open(databasePath, clock);
    return std::make_unique<LocalDocStore>(
        std::make_shared<LocalDocCore>(std::move(database), std::move(rules), clock));
}

} // namespace quintrel
