/*
 * Lets tests run two installs against each other: a sync goes from the engine to its pass, then
 * through a fault-injecting wrapper to the operations and the cloud store. Files, database and
 * sync state belong to one install, while the backend, the user and the fake time are shared. The
 * parts hold plain pointers and references to each other, so they are built from the database up
 * to the pass and taken down in the opposite direction. A typical test imports a session on one
 * install, syncs it, syncs the other and compares what arrived.
 */
#pragma once

// Two desktops of one account over one embedded backend, each with its own folder, database,
// stores, engine and cloud pass; the pass tests' fixture.

#include "quintrel_core/tests/features/session/data/db/database_test_support.h"
#include "quintrel_core/tests/features/session/data/db/session_fixtures.h"
#include "quintrel_core/tests/features/session_sync/session_sync_test_support.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session/data/db/sql_durable_operation_outbox.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session/data/reclaimable_session_media_store.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/features/session_sync/data/cloud_session_sync_operations.h"
#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/post_to_loop.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace quintrel::testing {

// Lets a test make chosen cloud calls fail; everything else reaches the real store.
class FaultyCloudSync final : public SessionCloudSyncStore {
public:
    // Keeps a reference, so the wrapped store must outlive this object. SyncInstall declares
    // operations before cloud, which makes the wrapper go first when members are destroyed.
    explicit FaultyCloudSync(SessionCloudSyncStore &inner) : m_inner(inner) {}
    QCoro::Task<QList<CloudSessionReference>> loadSessionReferences(QString userId, bool fromServer) override
    {
        co_return co_await m_inner.loadSessionReferences(userId, fromServer);
    }
    QCoro::Task<std::optional<CloudSessionReference>> loadSessionReference(QString sessionId, QString userId) override
    {
        co_return co_await m_inner.loadSessionReference(sessionId, userId);
    }
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSession(
        QString sessionId, QString userId, bool fromServer) override
    {
        // A failure stays in force until the test clears the pointer. It is looked at before
        // hiddenLoads, so a load that throws does not use up a hidden one. The exception reaches
        // the caller when it awaits the task.
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        // With hiddenLoads at 2, two loads find nothing and the third reaches the inner store. The
        // reference loads above do not count down and still see the document.
        if (hiddenLoads > 0) {
            --hiddenLoads;
            co_return std::nullopt;
        }
        co_return co_await m_inner.loadSession(sessionId, userId, fromServer);
    }
    QCoro::Task<SessionCloudSaveResult> saveSession(bool publish, SessionRecordingSummary session, QDateTime at,
        QString userId, VideoAlignmentStillValid stillValid) override
    {
        // Throws before the inner call, so the failed save writes nothing to the cloud.
        // publishVideoAlignment does not consult this pointer.
        if (saveFailure)
            std::rethrow_exception(saveFailure);
        co_return co_await m_inner.saveSession(publish, session, at, userId, stillValid);
    }
    QCoro::Task<std::optional<SessionCloudSaveResult>> publishVideoAlignment(QString sessionId,
        VideoAlignmentStillValid stillValid, QDateTime at, QString userId, std::optional<QString> footageId,
        std::optional<QString> alignmentId, qint64 offsetMs) override
    {
        co_return co_await m_inner.publishVideoAlignment(
            sessionId, stillValid, at, userId, footageId, alignmentId, offsetMs);
    }
    QCoro::Task<SessionNoteWriteOutcome> saveSessionNote(
        std::optional<QString> notes, QString sessionId, QString userId) override
    {
        // Affects writing a note; loading changed notes still goes through.
        if (noteFailure)
            std::rethrow_exception(noteFailure);
        co_return co_await m_inner.saveSessionNote(notes, sessionId, userId);
    }
    QCoro::Task<QList<CloudSessionNote>> loadSessionNotesChangedSince(std::optional<QDateTime> since, QString userId) override
    {
        co_return co_await m_inner.loadSessionNotesChangedSince(since, userId);
    }
    QCoro::Task<qint64> downloadTelemetryStreamToFile(
        QString file, SessionTelemetryStreamSummary stream, QString userId) override
    {
        // Counts attempts rather than successes, because the increment comes before the await: a
        // download that then throws is included.
        ++downloads;
        co_return co_await m_inner.downloadTelemetryStreamToFile(file, stream, userId);
    }

    std::exception_ptr loadFailure;
    std::exception_ptr saveFailure;
    std::exception_ptr noteFailure;
    int hiddenLoads = 0; // session reads that answer "no such document" first
    int downloads = 0;

private:
    SessionCloudSyncStore &m_inner;
};

// One desktop: its own support folder, database, stores, engine and pass, over the shared backend.
struct SyncInstall {
    // Each step uses what the steps before it made, so their order is fixed. Backend, time, clock
    // and timers are borrowed from the caller, which keeps them alive until the install is gone.
    SyncInstall(const QString &support, CloudBackend &backend, FakeTime &time, const Clock &dbClock, TimerService &dbTimers)
        : folder(support)
    {
        // Comes first so that the database file has a directory to be created in.
        QDir().mkpath(folder);
        db = SessionDatabase::open(folder + "/sessions.db", dbClock, dbTimers);
        stores = std::make_unique<SessionSyncLocalStores>(*db, folder, time);
        payloads = stores->payloads.get();
        syncState = stores->syncState.get();
        mirror = stores->mirror.get();
        outbox = stores->outbox.get();
        store = std::make_unique<CloudSessionRecordingStore>(
            backend.documents(), backend.storage(), time, std::nullopt, std::nullopt, folder + "/downloads");
        operations = std::make_unique<CloudSessionSyncOperations>(*store);
        cloud = std::make_unique<FaultyCloudSync>(*operations);
        // The engine gets the plain store, while the pass below gets the wrapper. Injected faults
        // and the download count therefore concern calls made by the pass, not those the engine
        // makes on the store itself.
        engine = std::make_unique<SyncingSessionRecordingRepository>(auth, store.get(), *mirror, nullptr, *outbox,
            CloudAttestationWait {}, *syncState, *payloads, guard, gate, time, time);
        pass = std::make_unique<CloudSessionSyncPass>(
            *engine, *cloud, *mirror, *syncState, *payloads, guard, gate, auth, time);
        // Engine and pass refer to each other, so this link can be set only once both exist.
        engine->setSyncPassBody(pass.get());
    }
    ~SyncInstall()
    {
        // The engine is disposed while its pass and stores are still there to finish with. The
        // link is cleared next, before the pass is freed, so the engine is not left with a
        // dangling pointer.
        runTask(engine->dispose());
        engine->setSyncPassBody(nullptr);
        pass.reset();
        engine.reset();
        stores.reset();
        // Closing is a task too and has to be run to its end here. The stores were freed just
        // before, so none of them outlives the connection.
        runTask(db->close());
    }
    void signIn(const QString &uid)
    {
        drainPostedEvents(); // the engine's first account event (signed out) lands first
        auth.signIn(uid);
        // Signing in takes effect through the event loop, so this waits until the state store
        // names the new user. The assertion leaves only this function: on a timeout the test is
        // marked as failed, but the caller carries on.
        ASSERT_TRUE(waitUntil([&] { return syncState->activeUserId() == uid; }));
    }
    // Runs the coroutine to its end, so a test can check the results on the next line.
    void sync(bool pull = true) { runTask(engine->synchronize(pull)); }
    // Reads this install's mirror and not the cloud, so it shows what has reached this desktop.
    std::optional<SessionRecordingSummary> session(const QString &key)
    {
        return runTask(mirror->loadSessionByStorageKey(key));
    }
    // An imported session with one GPS file, saved as the import sink saves it.
    void importSession(const QString &id, const QByteArray &gpsBytes,
        const std::function<void(SessionRecordingSummary &)> &adjust = {})
    {
        // The stream file is written and closed before the save, so its bytes are complete by the
        // time the engine is given the session.
        QDir().mkpath(folder + "/sessions/" + id);
        QFile file(folder + "/sessions/" + id + "/gps.csv");
        file.open(QIODevice::WriteOnly);
        file.write(gpsBytes);
        file.close();
        SessionRecordingSummary s = sampleSession(id);
        s.telemetryStreams.removeLast();
        // The sample's traces of an earlier upload are removed: no upload time, no save time and a
        // pending state, so a sync has something to send.
        s.telemetryStreams[0].uploadedAt.reset();
        s.firebaseSaveState = SessionFirebaseSaveState::pending;
        s.firebaseSavedAt.reset();
        s.importSource = QStringLiteral("gpx");
        // Runs after the defaults are set and before the save, so a test can override any of them.
        if (adjust)
            adjust(s);
        runTask(engine->saveImportedSession(s));
    }
    // Gives an empty array when the file cannot be opened, so one comparison also covers a file
    // that is not there.
    QByteArray fileBytes(const QString &relative) const
    {
        QFile file(folder + "/" + relative);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    QString folder;
    // These three are handed to the engine and the pass, and being declared ahead of them they are
    // destroyed later.
    SessionSyncTestAuth auth;
    SessionVideoCleanupExportGuard guard;
    SessionVideoOperationGate gate;
    std::unique_ptr<SessionDatabase> db;
    std::unique_ptr<SessionSyncLocalStores> stores;
    // The four plain pointers are owned by stores and are valid only as long as it is.
    FileSessionTelemetryPayloadStore *payloads = nullptr;
    SessionSyncStateStore *syncState = nullptr;
    DesktopSessionMirrorRepository *mirror = nullptr;
    SqlDurableOperationOutbox *outbox = nullptr;
    std::unique_ptr<CloudSessionRecordingStore> store;
    std::unique_ptr<CloudSessionSyncOperations> operations;
    std::unique_ptr<FaultyCloudSync> cloud;
    std::unique_ptr<SyncingSessionRecordingRepository> engine;
    std::unique_ptr<CloudSessionSyncPass> pass;
};

// Gives each test a fresh temporary folder with separate places for the cloud and the two
// installs, both signed in to the same account before the test body starts.
class TwoInstallSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        backend = LocalCloudBackend::start(dir.filePath("cloud"), CloudBackendConfig {}, time);
        // The account is made in the backend first, because both installs need its uid to sign in.
        user = runTask(backend->signInLocalAccountForTesting()).uid;
        // The databases run on the real clock and timers, while engines and passes share the fake
        // time, so a test can move sync time for both installs at once.
        first = std::make_unique<SyncInstall>(dir.filePath("first"), *backend, time, clock, timers);
        second = std::make_unique<SyncInstall>(dir.filePath("second"), *backend, time, clock, timers);
        first->signIn(user);
        second->signIn(user);
    }
    void TearDown() override
    {
        // The installs go before the backend, since disposing their engines may still need it.
        first.reset();
        second.reset();
        backend.reset();
    }
    // A note document as an install writes it, whether or not its session exists.
    void putNote(const QString &sessionId, const QString &notes)
    {
        // Writes through the backend itself, past both installs, so neither knows of the note
        // until it syncs. The update time is a server timestamp sentinel: the backend fills in the
        // value, not the test.
        runTask(backend->backendDocuments().set(CloudSessionRecordingStore::sessionNotesDocument(user, sessionId),
            Json {{"schemaVersion", CloudSessionRecordingStore::kNotesSchemaVersion}, {"sessionId", toStd(sessionId)},
                {"notes", toStd(notes)}, {"updatedAt", cloudServerTimestamp()}}));
    }
    std::optional<Json> cloudDocument(const QString &path)
    {
        // Asks the server rather than a cache, so the answer is what the cloud really holds.
        return runTask(backend->documents().get(DocumentRef::at(path), CloudSource::Server)).data;
    }

    LogCapture logs;
    QTemporaryDir dir;
    SystemClock clock;
    QtTimerService timers;
    // A fixed start keeps sync times independent of when the test runs. Declared before the
    // backend and the installs, it outlives them.
    FakeTime time {1'750'000'000'000};
    std::unique_ptr<LocalCloudBackend> backend;
    QString user;
    std::unique_ptr<SyncInstall> first;
    std::unique_ptr<SyncInstall> second;
};

// Inline, so that test files including this header share one object. Known bytes let a test
// compare a downloaded file exactly.
inline const QByteArray kGpsCsv = "timestamp,latitude,longitude,speed\n1000,48.1,11.5,10.0\n2000,48.2,11.6,12.5\n";

} // namespace quintrel::testing
