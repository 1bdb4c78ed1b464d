/*
 * Opens the local session store on first use and serves session lists, notes, deletions, video
 * offsets, cloud refreshes, playback and imports over it. Calls that need the engine await
 * openRepository(), which lets concurrent callers share one open(). That builds the database, the
 * repositories and the engine over them, in this order, and teardown runs the other way. Pull
 * outcomes reported by the engine are remembered and decide whether an empty list is an answer or
 * an error. Once closeForQuit() has set its flag, opening throws.
 */
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"

#include "apps/desktop/features/sessions/restoring_playback_data_source.h"
#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/db/sql_durable_operation_outbox.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session/data/orphan_session_folder_reclaimer.h"
#include "quintrel_core/features/session/data/reclaimable_session_media_store.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/features/session/data/staged_session_deletion.h"
#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/time_limit.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quintrel {

namespace {

constexpr qint64 kLibraryConfirmSyncWaitMs = 30'000;

AppLogger &libraryLog() { return AppLog::of("desktop.sessions.store"); }

// Rethrows the error to learn its dynamic type; anything not derived from std::exception is
// "unknown". The pointer must not be null, since rethrowing a null one is undefined.
QString libraryErrorType(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return typeNameOf(typeid(e));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

Json libraryTypeField(const std::exception_ptr &error)
{
    Json fields = Json::object();
    fields["type"] = libraryErrorType(error);
    return fields;
}

// Tally of one clean-up pass, filled on a worker and logged afterwards. The stuck count covers
// both removals that failed and staged folders the sweep decided to keep.
struct AbandonedDeletions {
    bool found = false; // a deletion folder or a staged session folder was there
    int cleared = 0;
    int stuck = 0;
    int restored = 0;
    std::optional<QString> listingError; // the platform's message when a folder could not be listed
};

// The entries of a folder, links not followed; none with the platform's message when it cannot be listed.
std::optional<QStringList> folderEntries(const QString &folder, QString &error)
{
    std::error_code code;
    // The error_code overloads report a failed open or step through code instead of throwing.
    std::filesystem::directory_iterator it(folder.toStdString(), code);
    QStringList entries;
    for (; !code && it != std::filesystem::directory_iterator(); it.increment(code))
        entries << QString::fromStdString(it->path().string());
    // A listing that breaks off halfway counts as failed: the entries read so far are dropped, not
    // returned as if complete.
    if (code) {
        error = QString::fromLocal8Bit(code.message());
        return std::nullopt;
    }
    return entries;
}

// Removes folders an earlier run was deleting when it stopped; links are removed, not followed.
AbandonedDeletions clearAbandonedDeletionsAt(const QString &libraryDirectory)
{
    AbandonedDeletions result;
    auto remove = [&result](const QString &path) {
        const QFileInfo info(path);
        // The link test comes first because isDir() follows links: a link to a folder would
        // otherwise have the contents of its target removed.
        const bool removed = info.isSymLink() || !info.isDir() ? QFile::remove(path) : QDir(path).removeRecursively();
        ++(removed ? result.cleared : result.stuck);
    };
    QString error;
    const QString deleting = QDir(libraryDirectory).filePath(QStringLiteral("deleting_sessions"));
    const QFileInfo deletingInfo(deleting);
    if (deletingInfo.isSymLink() || !deletingInfo.isDir()) {
        // exists() follows links and is false for a broken one, so the link is tested separately.
        // A plain file or a link standing in the folder's place is removed as a whole.
        if (deletingInfo.isSymLink() || deletingInfo.exists()) {
            result.found = true;
            remove(deleting);
        }
    } else {
        // A folder that cannot be listed is only warned about: nothing was cleared or found.
        if (const std::optional<QStringList> entries = folderEntries(deleting, error)) {
            result.found = true;
            // Only the entries go; the deleting_sessions folder itself stays.
            for (const QString &entry : *entries)
                remove(entry);
        } else {
            result.listingError = error;
        }
    }
    // The mirror's user-requested deletion moves a folder aside within sessions/ first.
    const QString sessions = QDir(libraryDirectory).filePath(QStringLiteral("sessions"));
    if (!QFileInfo(sessions).isDir())
        return result;
    const std::optional<QStringList> entries = folderEntries(sessions, error);
    if (!entries) {
        // There is room for one message: a failure here replaces one from the deletions folder,
        // while the counts gathered so far are kept.
        result.listingError = error;
        return result;
    }
    for (const QString &staged : *entries) {
        if (!QFileInfo(staged).fileName().startsWith(QStringLiteral(".deleting-")))
            continue;
        // Only names with the prefix get here: sessions/.deleting-a is handled, sessions/a is
        // passed over untouched.
        result.found = true;
        // A failed deletion whose folder could not be put back at once: its session is listed.
        switch (restoreMarkedStagedSessionDeletion(sessions, staged)) {
        case StagedSessionDeletionSweep::remove:
            // Adds to cleared, or to stuck when the folder will not go.
            remove(staged);
            break;
        case StagedSessionDeletionSweep::restored:
            ++result.restored;
            break;
        case StagedSessionDeletionSweep::kept:
            ++result.stuck;
            break;
        }
    }
    return result;
}

} // namespace

// Declaration order matters: members are destroyed from last to first, so the outbox and the
// mirror go before the stores they refer to, and this share of the database goes last.
struct DesktopCloudSessionLibrary::Stores {
    std::shared_ptr<SessionDatabase> database;
    std::unique_ptr<ReclaimableSessionMediaStore> reclaimable;
    std::unique_ptr<FileSessionRecordingRepository> folders;
    std::unique_ptr<SqliteSessionRecordingRepository> sql;
    std::unique_ptr<SessionSyncStateStore> syncState;
    std::unique_ptr<FileSessionTelemetryPayloadStore> payloads;
    std::unique_ptr<DesktopSessionMirrorRepository> mirror;
    std::unique_ptr<SqlDurableOperationOutbox> outbox;
};

DesktopCloudSessionLibrary::DesktopCloudSessionLibrary(AuthRepository &auth, SessionLibraryEngineFactory makeEngine,
                                                       QString databaseFile, PreferencesStore &preferences,
                                                       QString libraryDirectory, const Clock &clock, TimerService &timers)
    : m_auth(auth)
    , m_makeEngine(std::move(makeEngine))
    , m_databaseFile(std::move(databaseFile))
    , m_preferences(preferences)
    , m_libraryDirectory(std::move(libraryDirectory))
    , m_clock(clock)
    , m_timers(timers)
{
}

DesktopCloudSessionLibrary::~DesktopCloudSessionLibrary()
{
    // Cancelled first, so that nothing the teardown does can publish a change from a library being
    // destroyed.
    m_changeSubscription.cancel();
    // The engine works over the stores: it goes first.
    m_engine.reset();
    m_closedEngine.reset();
    m_stores.reset();
    m_closedStores.reset();
}

// None when nobody is signed in. It is read afresh on each call, so the answer may differ before
// and after a co_await.
std::optional<QString> DesktopCloudSessionLibrary::currentUserId() const
{
    const AuthState state = m_auth.currentSession();
    return state ? std::optional<QString>(state->uid) : std::nullopt;
}

void DesktopCloudSessionLibrary::publishChange()
{
    if (!m_changesClosed)
        m_changes.publish(std::monostate{});
}

// Null until an open has got as far as the SQL repository, and again after a failed open or a
// close. It can be set while the open is still running, so await openRepository() before relying
// on it.
SqliteSessionRecordingRepository *DesktopCloudSessionLibrary::sqliteRepository() const { return m_sqlite; }

// Gives the open engine, joins an open already running, or starts one. The pointer is not owned by
// the caller, and after a further co_await it may no longer be the current engine.
QCoro::Task<SessionLibraryEngine *> DesktopCloudSessionLibrary::openRepository()
{
    // Tested before the engine, so that quitting turns callers away even while an engine is still
    // there.
    if (m_closedForQuit)
        throw SessionStoreClosedForQuitError();
    if (m_engine)
        co_return m_engine.get();
    if (!m_opening.isValid()) {
        SharedFuture<SessionLibraryEngine *> opening = SharedFuture<SessionLibraryEngine *>::fromTask(open());
        // An open that finished without suspending has nobody to share it with, so only a pending
        // one is stored.
        if (!opening.isReady()) {
            m_opening = opening;
            // Success keeps the engine; a failure is forgotten, so the next call opens again.
            opening.onComplete([this] { m_opening = SharedFuture<SessionLibraryEngine *>(); });
        }
        co_return co_await opening;
    }
    // Awaited through a copy, because m_opening is replaced as soon as the open completes.
    SharedFuture<SessionLibraryEngine *> shared = m_opening;
    co_return co_await shared;
}

// Runs the sweep on a worker with its own copy of the path. Folders that cannot be read are logged
// and do not stop the library from opening.
QCoro::Task<> DesktopCloudSessionLibrary::clearAbandonedDeletions()
{
    auto job = [directory = m_libraryDirectory] { return clearAbandonedDeletionsAt(directory); };
    try {
        auto clearing = runOnWorker(std::move(job));
        const AbandonedDeletions cleared = co_await std::move(clearing);
        if (cleared.found) {
            Json fields {{"cleared", cleared.cleared}, {"stuck", cleared.stuck}};
            if (cleared.restored > 0)
                fields["restored"] = cleared.restored;
            libraryLog().info(QStringLiteral("Cleared deleted sessions left from an earlier run."), fields);
        }
        if (cleared.listingError)
            libraryLog().warning(QStringLiteral("Could not read the deleted-sessions folder."), {{"error", *cleared.listingError}});
    } catch (const std::filesystem::filesystem_error &error) {
        libraryLog().warning(QStringLiteral("Could not read the deleted-sessions folder."),
                             {{"error", QString::fromLocal8Bit(error.code().message())}});
    }
}

// Builds everything in a local Stores and hands it to the members only at the end. The exceptions
// are m_database and m_sqlite, set early and taken back when the open fails.
QCoro::Task<SessionLibraryEngine *> DesktopCloudSessionLibrary::open()
{
    QDir().mkpath(m_libraryDirectory);
    // SQLite creates a missing database file but not the folder it lies in.
    QDir().mkpath(QFileInfo(m_databaseFile).absolutePath());
    if (m_closedForQuit)
        throw SessionStoreClosedForQuitError();
    std::shared_ptr<SessionDatabase> database = SessionDatabase::open(m_databaseFile, m_clock, m_timers);
    // Set before the first suspension, so that a quit arriving during the open finds the database
    // and can close it.
    m_database = database;
    co_await clearAbandonedDeletions();

    auto stores = std::make_unique<Stores>();
    stores->database = database;
    stores->reclaimable = std::make_unique<ReclaimableSessionMediaStore>(*database);
    std::unique_ptr<SessionLibraryEngine> engine;
    std::exception_ptr failure;
    try {
        stores->folders = std::make_unique<FileSessionRecordingRepository>(m_libraryDirectory);
        auto sqlOpening = SqliteSessionRecordingRepository::open(*database, *stores->folders, m_preferences);
        stores->sql = co_await std::move(sqlOpening);
        // Points into the local stores. Moving the unique_ptr later does not move the repository,
        // so the pointer stays good on success; the failure path clears it.
        m_sqlite = stores->sql.get();
        // Imports wait for this open, so none holds a folder yet: what a kill left is reclaimed.
        co_await OrphanSessionFolderReclaimer::reclaimUnowned(*stores->sql, m_libraryDirectory);
        auto stateOpening = SessionSyncStateStore::open(*database);
        stores->syncState = co_await std::move(stateOpening);
        stores->payloads = std::make_unique<FileSessionTelemetryPayloadStore>(m_libraryDirectory);
        // The lookup holds a plain pointer. It stays valid because syncState is declared before
        // the mirror in Stores and so outlives it.
        SessionSyncStateStore *syncState = stores->syncState.get();
        stores->mirror = std::make_unique<DesktopSessionMirrorRepository>(
            *stores->sql, *stores->reclaimable, m_clock, *stores->payloads, m_libraryDirectory,
            [syncState](const QString &localKey) { return syncState->sessionOwnerUserId(localKey); });
        stores->outbox = std::make_unique<SqlDurableOperationOutbox>(*database);
        // The engine is given references into the stores, which is why it is destroyed before them
        // everywhere in this class.
        SessionLibraryEngineParts parts{*stores->mirror, *stores->outbox, *stores->syncState, *stores->payloads,
                                        [this](std::exception_ptr error, std::optional<QString> stack) {
                                            recordCloudPullOutcome(std::move(error), std::move(stack));
                                        }};
        engine = m_makeEngine(parts);
        if (!engine)
            throw std::logic_error("The session engine factory made no engine");
        // An activity attached before the library was open has waited in m_exportActivity until
        // now.
        if (m_exportActivity)
            engine->attachVideoExportActivity(*m_exportActivity);
        // Quit may have begun during one of the awaits above. Throwing here sends the new engine
        // through the same disposal as any other failure.
        if (m_closedForQuit) {
            engine->beginShutdown();
            throw SessionStoreClosedForQuitError();
        }
    } catch (...) {
        // Kept for later, since the clean-up has to co_await and a catch block cannot.
        failure = std::current_exception();
    }

    if (failure) {
        m_engine.reset();
        // Reset only if it is still this open's database: a close meanwhile has already taken it
        // out.
        if (m_database == database)
            m_database.reset();
        m_sqlite = nullptr;
        if (engine) {
            try {
                // Disposed while the stores and the database still exist, as the engine works over
                // both.
                auto disposing = engine->dispose();
                co_await std::move(disposing);
            } catch (const std::exception &) {
                // The open's own failure is the one to report.
            }
            engine.reset();
        }
        // When quit came before the failure, closeForQuit() already holds the database and closes
        // it, so it is not closed here. The caller gets the quit error whatever the failure was.
        if (m_closedForQuit) {
            libraryLog().debug(QStringLiteral("Session mirror open cut off by quit."));
            stores.reset();
            throw SessionStoreClosedForQuitError();
        }
        try {
            // A failure to close is swallowed so that the reason the open failed is what callers
            // see. With the members cleared, the next openRepository() starts afresh.
            auto closing = database->close();
            co_await std::move(closing);
        } catch (const std::exception &) {
        }
        stores.reset();
        libraryLog().warning(QStringLiteral("Local-first session mirror failed to open."), libraryTypeField(failure));
        std::rethrow_exception(failure);
    }

    // Nothing suspends from here to the return, so no other call can see the engine without its
    // stores or its change subscription.
    m_stores = std::move(stores);
    m_engine = std::move(engine);
    m_changeSubscription = m_engine->subscribeSessionChanges([this] { publishChange(); },
                                                             [](std::exception_ptr error) {
                                                                 libraryLog().warning(
                                                                     QStringLiteral("Session cache change stream failed."),
                                                                     libraryTypeField(error));
                                                             });
    Json fields = Json::object();
    fields["database"] = m_databaseFile;
    fields["cloud_mutations"] = "companion";
    fields["telemetry_policy"] = "on_demand";
    libraryLog().info(QStringLiteral("Local-first session mirror opened."), fields);
    co_return m_engine.get();
}

// Gives the sessions visible to the account. Cached sessions are returned even if the last cloud
// pull failed; the pull's error is thrown only when there is nothing to show.
QCoro::Task<QList<SessionRecordingSummary>> DesktopCloudSessionLibrary::loadSessions()
{
    try {
        auto opening = openRepository();
        SessionLibraryEngine *engine = co_await std::move(opening);
        auto loading = engine->loadSessions();
        const QList<SessionRecordingSummary> visible = accountVisibleSessions(co_await std::move(loading));
        if (!visible.isEmpty())
            co_return visible;
        // The failure counts only for the user it was recorded for: if user A's pull failed and B
        // signs in, B gets an empty list and not A's error. Signed out, the list is simply empty.
        if (m_lastCloudPullOutcome && m_lastCloudPullOutcome->userId && m_lastCloudPullOutcome->userId == currentUserId())
            std::rethrow_exception(m_lastCloudPullOutcome->error);
        co_return visible;
    } catch (...) {
        // Whatever broke while quitting is reported as the one quit error, so callers need not
        // tell its many causes apart.
        if (m_closedForQuit)
            throw SessionStoreClosedForQuitError();
        throw;
    }
}

// Reads the SQL repository directly and then applies the engine's visibility rule. A session that
// is missing and one hidden from this account both give none.
QCoro::Task<std::optional<SessionRecordingSummary>> DesktopCloudSessionLibrary::loadSessionByStorageKey(QString storageKey)
{
    try {
        auto opening = openRepository();
        SessionLibraryEngine *engine = co_await std::move(opening);
        if (!m_sqlite)
            co_return std::nullopt;
        auto loading = m_sqlite->loadSessionByStorageKey(storageKey);
        std::optional<SessionRecordingSummary> stored = co_await std::move(loading);
        // The engine may have been closed or replaced while the load was suspended; a row read
        // from the earlier store is then not returned.
        if (stored && m_engine.get() == engine && engine->isVisibleToCurrentAccount(*stored))
            co_return stored;
        co_return std::nullopt;
    } catch (...) {
        if (m_closedForQuit)
            throw SessionStoreClosedForQuitError();
        throw;
    }
}

QCoro::Task<std::optional<SessionRecordingSummary>> DesktopCloudSessionLibrary::loadSessionCopy(SessionRecordingSummary session)
{
    auto opening = openRepository();
    SessionLibraryEngine *engine = co_await std::move(opening);
    co_return co_await engine->loadSessionCopy(session);
}

// Writes only the offset and the alignment footage id from the caller's summary onto the stored
// copy. If the title, say, changed since the caller read the session, the stored title survives. A
// session without a stored copy is saved as the caller gave it.
QCoro::Task<> DesktopCloudSessionLibrary::saveVideoSyncOffset(SessionRecordingSummary session, SessionVideoMutationToken token)
{
    auto opening = openRepository();
    SessionLibraryEngine *engine = co_await std::move(opening);
    auto loading = engine->loadSessionCopy(session);
    const std::optional<SessionRecordingSummary> stored = co_await std::move(loading);
    SessionRecordingSummary updated = stored ? *stored : session;
    updated.videoTelemetryOffsetMs = session.videoTelemetryOffsetMs;
    updated.videoAlignmentFootageId = session.videoAlignmentFootageId;
    co_await engine->saveVideoSyncOffset(updated, token);
}

QCoro::Task<> DesktopCloudSessionLibrary::saveSessionNotes(SessionRecordingSummary session, std::optional<QString> notes)
{
    auto opening = openRepository();
    SessionLibraryEngine *engine = co_await std::move(opening);
    // A note typed while its session was deleted would otherwise vanish without a word.
    auto loading = engine->loadSessionCopy(session);
    // Only the presence of the copy matters here; the save below works from the caller's summary
    // and notes.
    if (!co_await std::move(loading))
        throw std::runtime_error("The session of this note is no longer in the library.");
    co_await engine->saveSessionNotes(session, notes);
}

// Logs the request first, then whether the engine accepted or refused it. A refusal is thrown on
// to the caller, so the log line does not replace handling it.
QCoro::Task<> DesktopCloudSessionLibrary::deleteSession(SessionRecordingSummary session)
{
    // A library that cannot open reaches the caller before anything is logged.
    auto opening = openRepository();
    SessionLibraryEngine *engine = co_await std::move(opening);
    Json requested = Json::object();
    requested["session"] = session.id;
    // Decided by the presence of an import source alone.
    requested["kind"] = session.importSource ? "imported" : "recorded";
    libraryLog().info(QStringLiteral("Session deletion requested."), requested);
    const Json fields {{"session", session.id}};
    try {
        co_await engine->deleteSession(session);
    } catch (const std::exception &error) {
        Json failed = fields;
        failed["type"] = typeNameOf(typeid(error));
        libraryLog().warning(QStringLiteral("Session deletion was refused."), failed);
        throw;
    }
    libraryLog().info(QStringLiteral("Session deletion accepted."), fields);
}

// True only if someone is signed in, the engine is still the current one and it has a time for a
// full pull. Standard exceptions, a failed open among them, give false, so callers can treat false
// as not known.
QCoro::Task<bool> DesktopCloudSessionLibrary::confirmComplete()
{
    try {
        auto opening = openRepository();
        SessionLibraryEngine *engine = co_await std::move(opening);
        if (!currentUserId()) {
            libraryLog().info(QStringLiteral("Session list not confirmed complete; all-time claims withheld."));
            co_return false;
        }
        // The list itself is not used; the pull and syncing states are read after it has loaded.
        auto loading = engine->loadSessions();
        co_await std::move(loading);
        // Waits only if no full pull is known and a sync is running; otherwise the answer is
        // already settled.
        if (!engine->lastFullPullAt() && engine->isSyncingSessions()) {
            // The first false on the syncing stream, or 30 s, whichever comes first.
            auto settled = std::make_shared<SharedPromise<>>();
            SharedFuture<> done = settled->future();
            Subscription watch = engine->sessionSyncingChanges().subscribe([settled](const bool &syncing) {
                if (!syncing && !settled->future().isReady())
                    settled->setValue();
            });
            try {
                // Running out of time is no error: the check below then decides from whatever
                // state the engine has reached.
                auto waiting = withTimeLimit(done, kLibraryConfirmSyncWaitMs, m_timers);
                co_await std::move(waiting);
            } catch (const TimeoutError &) {
            }
        }
        // A library closed or reopened during the wait gives false, since the state read would
        // belong to an earlier engine.
        const bool complete = m_engine.get() == engine && engine->lastFullPullAt().has_value();
        if (!complete)
            libraryLog().info(QStringLiteral("Session list not confirmed complete; all-time claims withheld."));
        co_return complete;
    } catch (const std::exception &error) {
        libraryLog().warning(QStringLiteral("Could not confirm the session list is complete; all-time claims withheld."),
                             {{"type", typeNameOf(typeid(error))}});
        co_return false;
    }
}

// Returns whether the cloud was reached, not whether the list is complete; completeness is only
// logged. Signed out, or after an exception, it gives false.
QCoro::Task<bool> DesktopCloudSessionLibrary::refreshFromCloud()
{
    try {
        auto opening = openRepository();
        SessionLibraryEngine *engine = co_await std::move(opening);
        if (!currentUserId())
            co_return false;
        auto loading = engine->loadSessions();
        co_await std::move(loading);
        libraryLog().info(QStringLiteral("Session list refresh from the cloud started."));
        auto refreshing = engine->refreshSessionsFromCloud();
        co_await std::move(refreshing);
        // The engine reports a failed pull through recordCloudPullOutcome(), so no failure on
        // record for the current user counts as reached. One left from another account does not
        // count against this one.
        const bool reached = !m_lastCloudPullOutcome || m_lastCloudPullOutcome->userId != currentUserId();
        const bool complete = m_engine.get() == engine && engine->lastFullPullAt().has_value();
        Json fields = Json::object();
        fields["reached"] = reached;
        fields["complete"] = complete;
        libraryLog().info(QStringLiteral("Session list refresh from the cloud finished."), fields);
        co_return reached;
    } catch (const std::exception &error) {
        libraryLog().warning(QStringLiteral("Session list refresh from the cloud failed."),
                             {{"type", typeNameOf(typeid(error))}});
    } catch (...) {
        libraryLog().warning(QStringLiteral("Session list refresh from the cloud failed."), {{"type", "unknown"}});
    }
    co_return false;
}

// Called by the engine after a pull: a null error means success and forgets the last failure. Both
// outcomes publish a change, since what loadSessions() gives for an empty list depends on this
// record.
void DesktopCloudSessionLibrary::recordCloudPullOutcome(std::exception_ptr error, std::optional<QString> stackTrace)
{
    if (!error) {
        m_lastCloudPullOutcome.reset();
    } else {
        // The user is noted now, because the account may have changed by the time the failure is
        // looked at.
        m_lastCloudPullOutcome = PullFailure{error, std::move(stackTrace), currentUserId()};
        libraryLog().warning(QStringLiteral("Cloud session pull failed; the cached list is all this can show."),
                             libraryTypeField(error));
    }
    publishChange();
}

void DesktopCloudSessionLibrary::attachVideoExportActivity(SessionVideoExportActivity activity)
{
    // Kept as well as passed on, so that an engine opened later gets it too.
    m_exportActivity = activity;
    if (m_engine)
        m_engine->attachVideoExportActivity(activity);
    libraryLog().info(QStringLiteral("Video export activity attached to deletions."));
}

// Disposes the engine, then closes the database it works over. The closed objects are kept until
// the library is destroyed. A second call finds the members empty and has nothing left to dispose
// or close.
QCoro::Task<> DesktopCloudSessionLibrary::close()
{
    m_changeSubscription.cancel();
    // Taken out of the member before the first suspension, so that no call arriving during the
    // disposal is handed this engine.
    std::unique_ptr<SessionLibraryEngine> engine = std::move(m_engine);
    // Callers already waiting on an open hold their own copy of the future and are not cut off by
    // this.
    m_opening = SharedFuture<SessionLibraryEngine *>();
    if (engine) {
        auto disposing = engine->dispose();
        co_await std::move(disposing);
    }
    std::shared_ptr<SessionDatabase> database = std::move(m_database);
    // Cleared before the database closes; an import that looks for the repository now gets an
    // error instead of a closed store.
    m_sqlite = nullptr;
    if (database) {
        auto closing = database->close();
        co_await std::move(closing);
    }
    // Calls still suspended in the engine or the stores resume after this: they find a closed
    // database, not freed objects, as long as the library lasts.
    if (engine)
        m_closedEngine = std::move(engine);
    // Kept separately from m_stores, so the destructor can free the engine before the stores in
    // either state.
    if (m_stores)
        m_closedStores = std::move(m_stores);
    m_changesClosed = true;
}

// Shuts down for good: the flag stays set, and later opens throw. Failures are logged and not
// thrown, so they cannot hold up the quit.
QCoro::Task<> DesktopCloudSessionLibrary::closeForQuit()
{
    // Set before anything suspends, so an open in progress sees it at its next check and gives up.
    m_closedForQuit = true;
    try {
        if (m_engine)
            m_engine->beginShutdown();
        // Taken before close runs, so the database is closed once, alongside the engine's disposal.
        std::shared_ptr<SessionDatabase> database = std::move(m_database);
        std::exception_ptr databaseFailure;
        std::optional<QCoro::Task<>> databaseClosing;
        if (database)
            databaseClosing.emplace(database->close());
        // Starts running at the call, so the engine's disposal begins while the database is
        // already closing. With m_database emptied above, close() skips its own database step.
        auto closing = close();
        if (databaseClosing) {
            try {
                co_await std::move(*databaseClosing);
            } catch (...) {
                // Held back until close() has finished too: leaving here would abandon that task
                // halfway.
                databaseFailure = std::current_exception();
            }
        }
        co_await std::move(closing);
        if (databaseFailure)
            std::rethrow_exception(databaseFailure);
        libraryLog().info(QStringLiteral("Session store closed for quit."));
    } catch (const std::exception &error) {
        libraryLog().warning(QStringLiteral("Could not close the session store for quit."),
                             {{"type", typeNameOf(typeid(error))}});
    } catch (...) {
        libraryLog().warning(QStringLiteral("Could not close the session store for quit."), {{"type", "unknown"}});
    }
}

// Built on first use without opening the library. Its callback goes through openRepository() each
// time it is called, so it can pick up an engine opened after an earlier failure or close. The
// reference is good as long as the library.
SessionPlaybackDataSource &DesktopCloudSessionLibrary::playbackDataSource()
{
    if (!m_playback) {
        RestoringPlaybackDataSource::OpenEngine open = [this]() -> QCoro::Task<RestoringPlaybackEngine> {
            auto opening = openRepository();
            SessionLibraryEngine *engine = co_await std::move(opening);
            co_return RestoringPlaybackEngine{
                engine, [engine](const SessionRecordingSummary &s) { return engine->ensureTelemetryDownloaded(s); }};
        };
        m_playback = std::make_unique<RestoringPlaybackDataSource>(std::move(open));
    }
    return *m_playback;
}

// One sink per library, made on first use. It works through this library, which must outlive it.
ImportedSessionSink &DesktopCloudSessionLibrary::importSink()
{
    if (!m_importSink)
        m_importSink = std::make_unique<DesktopImportedSessionSink>(*this);
    return *m_importSink;
}

// Gives the SQL repository that sample streams are written to directly, past the engine. The null
// check after the open is needed because a close may come before this coroutine resumes.
QCoro::Task<SqliteSessionRecordingRepository *> DesktopImportedSessionSink::store()
{
    auto opening = m_library.openRepository();
    co_await std::move(opening);
    SqliteSessionRecordingRepository *sql = m_library.sqliteRepository();
    if (!sql)
        throw std::logic_error("The session store closed during an import.");
    co_return sql;
}

QCoro::Task<std::shared_ptr<GpsSampleWriter>> DesktopImportedSessionSink::openGpsSampleWriter(const QString &storageKey)
{
    // A coroutine keeps a reference parameter as a reference, so the key is copied before the
    // first suspension; the caller's string may be gone afterwards. The other methods of this sink
    // copy their arguments for the same reason.
    const QString key = storageKey;
    auto storing = store();
    SqliteSessionRecordingRepository *sql = co_await std::move(storing);
    co_return co_await sql->openGpsSampleWriter(key);
}

QCoro::Task<std::shared_ptr<ObdSampleWriter>> DesktopImportedSessionSink::openObdSampleWriter(const QString &storageKey)
{
    const QString key = storageKey;
    auto storing = store();
    SqliteSessionRecordingRepository *sql = co_await std::move(storing);
    co_return co_await sql->openObdSampleWriter(key);
}

QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> DesktopImportedSessionSink::openHeartRateSampleWriter(const QString &storageKey)
{
    const QString key = storageKey;
    auto storing = store();
    SqliteSessionRecordingRepository *sql = co_await std::move(storing);
    co_return co_await sql->openHeartRateSampleWriter(key);
}

QCoro::Task<std::shared_ptr<CanBusSampleWriter>> DesktopImportedSessionSink::openCanBusSampleWriter(const QString &storageKey,
                                                                                                   const QStringList &channels)
{
    const QString key = storageKey;
    // The channel list is copied along with the key, as both are used only after the store has
    // opened.
    const QStringList names = channels;
    auto storing = store();
    SqliteSessionRecordingRepository *sql = co_await std::move(storing);
    co_return co_await sql->openCanBusSampleWriter(key, names);
}

QCoro::Task<> DesktopImportedSessionSink::saveImportedSession(const SessionRecordingSummary &session)
{
    const SessionRecordingSummary s = session;
    auto opening = m_library.openRepository();
    SessionLibraryEngine *engine = co_await std::move(opening);
    // The session itself goes through the engine, unlike its sample streams, which go straight to
    // the SQL repository.
    co_await engine->saveImportedSession(s);
}

// Clears what an import wrote under a key whose session was never saved. A key with a stored
// session is left alone, so calling this after a successful save deletes nothing.
QCoro::Task<> DesktopImportedSessionSink::discardImportedStreams(const QString &storageKey)
{
    const QString key = storageKey;
    auto storing = store();
    SqliteSessionRecordingRepository *sql = co_await std::move(storing);
    auto loading = sql->loadSessionByStorageKey(key);
    const auto existing = co_await std::move(loading);
    if (existing)
        co_return;
    // The folder is named through the one session-folder mapping, which refuses unsafe keys.
    SessionRecordingSummary orphan;
    // No summary exists for such a key, so one is made up with the key in both fields, just enough
    // for deleteSession() to work from.
    orphan.id = key;
    orphan.localKey = key;
    co_await sql->deleteSession(orphan);
}

// Returns the engine's list as it is, without the account filter or the pull error that the
// library's own loadSessions() adds.
QCoro::Task<QList<SessionRecordingSummary>> DesktopImportedSessionSink::loadSessions()
{
    auto opening = m_library.openRepository();
    SessionLibraryEngine *engine = co_await std::move(opening);
    co_return co_await engine->loadSessions();
}

} // namespace quintrel
