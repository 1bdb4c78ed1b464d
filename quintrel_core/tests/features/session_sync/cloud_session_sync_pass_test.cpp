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

namespace quintrel {
namespace {

using testing::runTask;
using testing::sampleSession;
using testing::waitUntil;

// Lets a test make chosen cloud calls fail; everything else reaches the real store.
class FaultyCloudSync final : public SessionCloudSyncStore {
public:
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
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        if (hiddenLoads > 0) {
            --hiddenLoads;
            co_return std::nullopt;
        }
        co_return co_await m_inner.loadSession(sessionId, userId, fromServer);
    }
    QCoro::Task<SessionCloudSaveResult> saveSession(bool publish, SessionRecordingSummary session, QDateTime at,
        QString userId, VideoAlignmentStillValid stillValid) override
    {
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
    SyncInstall(const QString &support, CloudBackend &backend, FakeTime &time, const Clock &dbClock, TimerService &dbTimers)
        : folder(support)
    {
        QDir().mkpath(folder);
        db = SessionDatabase::open(folder + "/sessions.db", dbClock, dbTimers);
        stores = std::make_unique<testing::SessionSyncLocalStores>(*db, folder, time);
        payloads = stores->payloads.get();
        syncState = stores->syncState.get();
        mirror = stores->mirror.get();
        outbox = stores->outbox.get();
        store = std::make_unique<CloudSessionRecordingStore>(
            backend.documents(), backend.storage(), time, std::nullopt, std::nullopt, folder + "/downloads");
        operations = std::make_unique<CloudSessionSyncOperations>(*store);
        cloud = std::make_unique<FaultyCloudSync>(*operations);
        engine = std::make_unique<SyncingSessionRecordingRepository>(auth, store.get(), *mirror, nullptr, *outbox,
            CloudAttestationWait {}, *syncState, *payloads, guard, gate, time, time);
        pass = std::make_unique<CloudSessionSyncPass>(
            *engine, *cloud, *mirror, *syncState, *payloads, guard, gate, auth, time);
        engine->setSyncPassBody(pass.get());
    }
    ~SyncInstall()
    {
        runTask(engine->dispose());
        engine->setSyncPassBody(nullptr);
        pass.reset();
        engine.reset();
        stores.reset();
        runTask(db->close());
    }
    void signIn(const QString &uid)
    {
        drainPostedEvents(); // the engine's first account event (signed out) lands first
        auth.signIn(uid);
        ASSERT_TRUE(waitUntil([&] { return syncState->activeUserId() == uid; }));
    }
    void sync(bool pull = true) { runTask(engine->synchronize(pull)); }
    std::optional<SessionRecordingSummary> session(const QString &key)
    {
        return runTask(mirror->loadSessionByStorageKey(key));
    }
    // An imported session with one GPS file, saved as the import sink saves it.
    void importSession(const QString &id, const QByteArray &gpsBytes,
        const std::function<void(SessionRecordingSummary &)> &adjust = {})
    {
        QDir().mkpath(folder + "/sessions/" + id);
        QFile file(folder + "/sessions/" + id + "/gps.csv");
        file.open(QIODevice::WriteOnly);
        file.write(gpsBytes);
        file.close();
        SessionRecordingSummary s = sampleSession(id);
        s.telemetryStreams.removeLast();
        s.telemetryStreams[0].uploadedAt.reset();
        s.firebaseSaveState = SessionFirebaseSaveState::pending;
        s.firebaseSavedAt.reset();
        s.importSource = QStringLiteral("gpx");
        if (adjust)
            adjust(s);
        runTask(engine->saveImportedSession(s));
    }
    QByteArray fileBytes(const QString &relative) const
    {
        QFile file(folder + "/" + relative);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    QString folder;
    testing::SessionSyncTestAuth auth;
    SessionVideoCleanupExportGuard guard;
    SessionVideoOperationGate gate;
    std::unique_ptr<SessionDatabase> db;
    std::unique_ptr<testing::SessionSyncLocalStores> stores;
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

class TwoInstallSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        backend = LocalCloudBackend::start(dir.filePath("cloud"), CloudBackendConfig {}, time);
        user = runTask(backend->signInLocalAccountForTesting()).uid;
        first = std::make_unique<SyncInstall>(dir.filePath("first"), *backend, time, clock, timers);
        second = std::make_unique<SyncInstall>(dir.filePath("second"), *backend, time, clock, timers);
        first->signIn(user);
        second->signIn(user);
    }
    void TearDown() override
    {
        first.reset();
        second.reset();
        backend.reset();
    }
    // A note document as an install writes it, whether or not its session exists.
    void putNote(const QString &sessionId, const QString &notes)
    {
        runTask(backend->backendDocuments().set(CloudSessionRecordingStore::sessionNotesDocument(user, sessionId),
            Json {{"schemaVersion", CloudSessionRecordingStore::kNotesSchemaVersion}, {"sessionId", toStd(sessionId)},
                {"notes", toStd(notes)}, {"updatedAt", cloudServerTimestamp()}}));
    }
    std::optional<Json> cloudDocument(const QString &path)
    {
        return runTask(backend->documents().get(DocumentRef::at(path), CloudSource::Server)).data;
    }

    testing::LogCapture logs;
    QTemporaryDir dir;
    SystemClock clock;
    QtTimerService timers;
    FakeTime time {1'750'000'000'000};
    std::unique_ptr<LocalCloudBackend> backend;
    QString user;
    std::unique_ptr<SyncInstall> first;
    std::unique_ptr<SyncInstall> second;
};

const QByteArray kGpsCsv = "timestamp,latitude,longitude,speed\n1000,48.1,11.5,10.0\n2000,48.2,11.6,12.5\n";

TEST_F(TwoInstallSyncTest, ASessionSavedOnOneInstallArrivesOnTheOtherWithItsHashAndTelemetryBytes)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    const auto pushed = first->session("s1");
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->firebaseSaveState, SessionFirebaseSaveState::saved);
    EXPECT_TRUE(pushed->telemetryStreams[0].storagePath.has_value());
    EXPECT_FALSE(first->syncState->isAuthoredLocally("s1"));
    const auto firstHash = first->syncState->sessionCloudHashForUser(user, "s1");
    ASSERT_TRUE(firstHash);
    EXPECT_EQ(logs.count("Pushed sessions authored on this install."), 1);

    second->sync(true);
    const auto pulled = second->session("s1");
    ASSERT_TRUE(pulled);
    EXPECT_EQ(second->syncState->sessionCloudHashForUser(user, "s1"), firstHash);
    EXPECT_EQ(second->syncState->sessionOwnerUserId("s1"), user);
    EXPECT_TRUE(pulled->cloudTelemetryPendingDownload);
    EXPECT_FALSE(pulled->firebaseSavedAt.has_value());
    EXPECT_FALSE(pulled->telemetryStreams[0].localPath.has_value()); // the other install's path is not taken
    EXPECT_EQ(pulled->laps, pushed->laps);
    EXPECT_TRUE(second->engine->hasLandedFullPull());
    EXPECT_TRUE(second->engine->lastFullPullAt().has_value());

    // Two openers share one restore.
    auto opening = second->engine->ensureTelemetryDownloaded(*pulled);
    auto joining = second->engine->ensureTelemetryDownloaded(*pulled);
    const SessionRecordingSummary restored = runTask(std::move(opening));
    runTask(std::move(joining));
    EXPECT_EQ(second->cloud->downloads, 1);
    EXPECT_EQ(logs.count("On-demand telemetry download requested for opened session."), 1);
    EXPECT_FALSE(restored.cloudTelemetryPendingDownload);
    ASSERT_TRUE(restored.telemetryStreams[0].localPath);
    EXPECT_EQ(second->fileBytes(*restored.telemetryStreams[0].localPath), kGpsCsv);
    EXPECT_FALSE(second->session("s1")->cloudTelemetryPendingDownload);
    // Already local: no cloud call.
    runTask(second->engine->ensureTelemetryDownloaded(*second->session("s1")));
    EXPECT_EQ(second->cloud->downloads, 1);

    // Nothing changed: the next pull skips it.
    second->sync(true);
    EXPECT_NE(logs.find("Cloud session pull plan: references=1 local=1 pull=0 skipped_unchanged=1 parked_telemetry=0 "
                        "backing_off_telemetry=0 missing_summary_hash=0 pending_delete=0 deferred_cloud_delete=0."),
        nullptr);
}

TEST_F(TwoInstallSyncTest, NotesEditedOnBothInstallsMergeWithOwedEditsWinning)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    second->sync(true);
    ASSERT_TRUE(second->session("s1"));

    runTask(first->engine->saveSessionNotes(*first->session("s1"), QString("  brakes late in T3  ")));
    first->sync(false);
    EXPECT_FALSE(first->session("s1")->notesPendingPublish);
    EXPECT_EQ(logs.count("Session notes published."), 1);
    const auto note = cloudDocument("users/" + user + "/sessionNotes/s1");
    ASSERT_TRUE(note);
    EXPECT_EQ((*note)["notes"], "brakes late in T3");

    // The second install edits before it pulls: its owed edit wins and goes out after the apply.
    runTask(second->engine->saveSessionNotes(*second->session("s1"), QString("tyres cold")));
    second->sync(true);
    EXPECT_EQ(second->session("s1")->notes, QString("tyres cold"));
    EXPECT_FALSE(second->session("s1")->notesPendingPublish);
    time.advance(1000);
    first->sync(true);
    EXPECT_EQ(first->session("s1")->notes, QString("tyres cold"));
    EXPECT_EQ(logs.count("Applied session notes from the cloud."), 1);

    // Clearing to white space writes no notes key; clearing again is unchanged.
    runTask(first->engine->saveSessionNotes(*first->session("s1"), QString("   ")));
    first->sync(false);
    EXPECT_FALSE(cloudDocument("users/" + user + "/sessionNotes/s1")->contains("notes"));
    time.advance(1000);
    second->sync(true);
    EXPECT_FALSE(second->session("s1")->notes.has_value());
}

TEST_F(TwoInstallSyncTest, ANoteOfASessionNotYetPulledIsHeldAndAppliedWhenItArrives)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    runTask(first->engine->saveSessionNotes(*first->session("s1"), QString("wet line")));
    first->sync(false);
    // The second install reads the note before its session arrives: the note's session is
    // not local, so it is held (the pull of the same pass fails).
    second->cloud->loadFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "internal"));
    second->sync(true);
    EXPECT_FALSE(second->session("s1").has_value());
    EXPECT_EQ(logs.count("Held session notes whose sessions have not been pulled yet."), 1);
    second->cloud->loadFailure = nullptr;
    time.advance(3000); // past the first back-off
    second->sync(true);
    ASSERT_TRUE(second->session("s1"));
    EXPECT_EQ(second->session("s1")->notes, QString("wet line"));
}

TEST_F(TwoInstallSyncTest, ADeletionOnOneInstallRemovesTheOtherCopyUnlessItOwesChanges)
{
    first->importSession("s1", kGpsCsv);
    first->importSession("s2", kGpsCsv);
    first->sync(false);
    second->sync(true);
    ASSERT_TRUE(second->session("s1") && second->session("s2"));
    // The second install's copies get their telemetry, and s2 owes a change.
    for (const QString key : {"s1", "s2"})
        runTask(second->engine->ensureTelemetryDownloaded(*second->session(key)));
    runTask(second->syncState->markPending("s2", user, "s2"));

    runTask(first->engine->deleteSession(*first->session("s1")));
    runTask(first->engine->deleteSession(*first->session("s2")));
    EXPECT_FALSE(first->session("s1").has_value());
    const auto row = cloudDocument("users/" + user + "/sessionIndex/s1");
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["deleted"], true);

    time.advance(1000);
    second->sync(true);
    EXPECT_FALSE(second->session("s1").has_value());
    EXPECT_FALSE(QFileInfo::exists(second->folder + "/sessions/s1/gps.csv"));
    EXPECT_TRUE(second->session("s2").has_value()); // owed here: the tombstone waits
    EXPECT_NE(logs.find("Cloud session pull imported 0 and removed 1 session(s)."), nullptr);
}

TEST_F(TwoInstallSyncTest, AVideoAlignmentPublishesFromOneInstallAndIsPulledByTheOther)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    second->sync(true);
    ASSERT_TRUE(second->session("s1"));

    const SessionVideoMutationToken token = second->gate.issueMutationToken("s1");
    SessionRecordingSummary aligned = *second->session("s1");
    aligned.videoTelemetryOffsetMs = 1250;
    aligned.videoAlignmentFootageId = QString("clip-7");
    runTask(second->engine->saveVideoSyncOffset(aligned, token));
    EXPECT_TRUE(second->session("s1")->videoAlignmentPendingPublish);
    time.advance(1000);
    second->sync(false);
    const auto published = second->session("s1");
    EXPECT_FALSE(published->videoAlignmentPendingPublish);
    EXPECT_EQ(published->firebaseSaveState, SessionFirebaseSaveState::saved);
    EXPECT_EQ(logs.count("Video alignment published."), 1);
    const auto document = cloudDocument("users/" + user + "/sessions/s1");
    EXPECT_EQ((*document)["videoTelemetryOffsetMs"], 1250);
    EXPECT_EQ((*document)["videoAlignmentFootageId"], "clip-7");

    time.advance(1000);
    first->sync(true);
    const auto pulled = first->session("s1");
    EXPECT_EQ(pulled->videoTelemetryOffsetMs, 1250);
    EXPECT_EQ(pulled->videoAlignmentId, published->videoAlignmentId);
    const auto row = cloudDocument("users/" + user + "/sessionIndex/s1");
    EXPECT_EQ(first->syncState->sessionCloudHashForUser(user, "s1"), fromStd((*row)["summaryHash"].get<std::string>()));
}

TEST_F(TwoInstallSyncTest, FailedPullsBackOffAndParkAfterTheFifth)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    second->cloud->loadFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "internal"));
    const qint64 backoffMs[] = {2'000, 8'000, 30'000, 120'000};
    for (int attempt = 1; attempt <= 5; ++attempt) {
        second->sync(true);
        EXPECT_EQ(second->engine->pullAttempts("s1"), attempt);
        EXPECT_FALSE(second->engine->lastFullPullAt().has_value());
        if (attempt < 5) {
            const auto retryAt = second->engine->pullRetryAtMs("s1");
            ASSERT_TRUE(retryAt);
            EXPECT_EQ(*retryAt - time.nowUtcMs(), backoffMs[attempt - 1]);
            // Before the retry time the row is backing off and nothing is fetched.
            second->sync(true);
            EXPECT_EQ(second->engine->pullAttempts("s1"), attempt);
            time.advance(backoffMs[attempt - 1]);
        }
    }
    EXPECT_FALSE(second->engine->pullRetryAtMs("s1").has_value());
    EXPECT_EQ(logs.count("Parked cloud pull for session after 5 failed attempt(s); will retry on next launch."), 1);
    second->cloud->loadFailure = nullptr;
    second->sync(true);
    EXPECT_FALSE(second->session("s1").has_value());
    EXPECT_NE(logs.find("Cloud session pull plan: references=1 local=0 pull=0 skipped_unchanged=0 parked_telemetry=1 "
                        "backing_off_telemetry=0 missing_summary_hash=0 pending_delete=0 deferred_cloud_delete=0."),
        nullptr);
    EXPECT_FALSE(second->engine->lastFullPullAt().has_value()); // a parked session still needs a pull
}

TEST_F(TwoInstallSyncTest, ARefusedSaveCountsAttemptsAndParksTheSession)
{
    first->importSession("s1", kGpsCsv);
    first->cloud->saveFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
    // The save's own scheduled pass may count too; five attempts park it either way.
    for (int attempt = 1; attempt <= 5 && first->engine->saveAttempts("s1") < 5; ++attempt)
        first->sync(false);
    EXPECT_EQ(first->engine->saveAttempts("s1"), 5);
    EXPECT_EQ(first->session("s1")->firebaseSaveState, SessionFirebaseSaveState::notSaved);
    EXPECT_FALSE(first->syncState->pendingSessionIdsForUser(user).contains("s1"));
    EXPECT_EQ(logs.count("Parked cloud save for session after 5 failed attempt(s); will retry when it changes locally "
                         "or on next launch."),
        1);
    first->sync(false); // parked: not queued again
    EXPECT_EQ(first->engine->saveAttempts("s1"), 5);
    EXPECT_FALSE(cloudDocument("users/" + user + "/sessions/s1").has_value());
}

TEST_F(TwoInstallSyncTest, RefusedNotePushesBackOffOnTheirOwnLadder)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    first->cloud->noteFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
    runTask(first->engine->saveSessionNotes(*first->session("s1"), QString("late apex")));
    first->sync(false);
    EXPECT_TRUE(first->session("s1")->notesPendingPublish);
    first->sync(false); // still refused: the push is not tried
    EXPECT_EQ(logs.count("Session notes still refused; backing off."), 0);
    time.advance(31'000);
    first->sync(false);
    const LogRecord *again = logs.find("Session notes still refused; backing off.");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->fields["retryInSeconds"], 60);
    first->cloud->noteFailure = nullptr;
    time.advance(61'000);
    first->sync(false);
    EXPECT_FALSE(first->session("s1")->notesPendingPublish);
}

TEST_F(TwoInstallSyncTest, ACloudIdThatCannotNameAFolderIsSkippedWithAWarning)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    // Another writer leaves a row whose id would climb out of the sessions folder.
    Json row = *cloudDocument("users/" + user + "/sessionIndex/s1");
    row["id"] = "..";
    runTask(backend->documents().set(DocumentRef::at("users/" + user + "/sessionIndex/evil"), row));
    second->sync(true);
    EXPECT_EQ(logs.count("Cloud session skipped: its id cannot name a session folder."), 1);
    EXPECT_TRUE(second->session("s1").has_value());
    EXPECT_FALSE(QFileInfo::exists(second->folder + "/sessions/.."));
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

TEST_F(TwoInstallSyncTest, PlanningPullsOnlyWhatTheCloudChangedAndNeverOverALocalChange)
{
    const QDateTime saved = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000, Qt::UTC);
    struct Case {
        const char *name;
        bool local;
        std::optional<QString> storedHash;
        bool savedTime;
        SessionFirebaseSaveState state;
        std::optional<QString> rowHash;
        qint64 rowOffsetMs;
        bool pull;
    };
    const Case cases[] = {
        {"no local copy", false, std::nullopt, false, SessionFirebaseSaveState::saved, QString("h"), 0, true},
        {"same hash, newer row", true, QString("h"), true, SessionFirebaseSaveState::saved, QString("h"), 5000, false},
        {"no stored hash, older row", true, std::nullopt, true, SessionFirebaseSaveState::saved, QString("h"), -5000, true},
        {"other hash, older row", true, QString("x"), true, SessionFirebaseSaveState::saved, QString("h"), -5000, false},
        {"other hash, newer row", true, QString("x"), true, SessionFirebaseSaveState::saved, QString("h"), 1, true},
        {"no row hash, same time", true, QString("x"), true, SessionFirebaseSaveState::saved, std::nullopt, 0, false},
        {"pending, no saved time", true, std::nullopt, false, SessionFirebaseSaveState::pending, QString("h"), 5000, false},
        {"not saved, no saved time", true, std::nullopt, false, SessionFirebaseSaveState::notSaved, QString("h"), 5000,
            false},
        {"saved, no saved time", true, QString("x"), false, SessionFirebaseSaveState::saved, QString("h"), -5000, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString key = QStringLiteral("plan-%1").arg(++n);
        std::optional<SessionRecordingSummary> local;
        if (c.local) {
            SessionRecordingSummary s = sampleSession(key);
            s.firebaseSaveState = c.state;
            s.firebaseSavedAt = c.savedTime ? std::optional(saved) : std::nullopt;
            local = s;
            runTask(second->syncState->rememberSessionOwner(key, user, key));
            if (c.storedHash)
                runTask(second->syncState->rememberSessionCloudHash(key, key, c.storedHash, user));
        }
        const CloudSessionReference row {key, saved.addMSecs(c.rowOffsetMs), c.rowHash, false};
        EXPECT_EQ(second->pass->shouldPullCloudSession(row, local), c.pull) << c.name;
    }

    // Deleted rows and rows pending deletion here take no part; a row without a hash is counted.
    const QList<CloudSessionReference> rows {{"a", saved, std::nullopt, false}, {"b", saved, QString("h"), true},
        {"c", saved, QString("h"), false}};
    const CloudSessionPullPlan plan = second->pass->planCloudSessionPull(rows, QSet<QString> {"c"}, {});
    EXPECT_EQ(plan.toPull.size(), 1);
    EXPECT_EQ(plan.toPull[0].id, "a");
    EXPECT_EQ(plan.missingSummaryHash, 1);
}

TEST_F(TwoInstallSyncTest, APassWithNobodySignedInClearsTheActiveUserAndTouchesNothing)
{
    first->importSession("s1", kGpsCsv);
    runTask(first->auth.signOut());
    first->sync(true);
    EXPECT_FALSE(first->syncState->activeUserId().has_value());
    EXPECT_FALSE(cloudDocument("users/" + user + "/sessions/s1").has_value());
    EXPECT_EQ(first->session("s1")->firebaseSaveState, SessionFirebaseSaveState::pending);
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

TEST_F(TwoInstallSyncTest, AFirstUploadAlreadyInTheCloudIsTakenAsLandedAndNotWrittenAgain)
{
    second->importSession("s1", kGpsCsv, [](SessionRecordingSummary &s) { s.trackName = QStringLiteral("Cloud copy"); });
    second->sync(false);
    const auto written = cloudDocument("users/" + user + "/sessions/s1");
    ASSERT_TRUE(written);

    // The same session authored here too, as after an upload whose landing was never recorded.
    first->importSession("s1", kGpsCsv, [](SessionRecordingSummary &s) { s.trackName = QStringLiteral("Local edit"); });
    ASSERT_TRUE(first->syncState->isAuthoredLocally("s1"));
    first->sync(false);

    EXPECT_EQ(cloudDocument("users/" + user + "/sessions/s1"), written);
    EXPECT_FALSE(first->syncState->hasAuthoredSessions());
    EXPECT_FALSE(first->syncState->pendingSessionIds().contains("s1"));
    EXPECT_EQ(first->session("s1")->firebaseSaveState, SessionFirebaseSaveState::saved);
    EXPECT_EQ(logs.count("An authored session was already in the cloud; its interrupted first upload is treated as "
                         "landed."),
        1);
    EXPECT_EQ(logs.count("Authored session changed during its first upload; the next pull adopts the cloud copy."), 1);
    EXPECT_EQ(logs.count("Pushed sessions authored on this install."), 1); // the second install's only
}

TEST_F(TwoInstallSyncTest, ADeniedSaveAdoptsTheCloudGpsRateFlagOnlyWhenTheCloudHasItAndHereNot)
{
    struct Case {
        bool cloudResolved;
        bool localResolved;
        bool adopted;
    };
    const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(index);
        const QString id = QStringLiteral("denied-%1").arg(index++);
        second->importSession(id, kGpsCsv, [&](SessionRecordingSummary &s) { s.gpsSampleRateResolved = c.cloudResolved; });
        second->sync(false);
        first->importSession(id, kGpsCsv, [&](SessionRecordingSummary &s) { s.gpsSampleRateResolved = c.localResolved; });
        // The first-upload check misses the cloud copy, and the backend refuses the write.
        first->cloud->hiddenLoads = 1;
        first->cloud->saveFailure
            = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
        const int adoptedBefore = logs.count("Adopted the cloud value for a monotonic session field after a denied save; "
                                             "the local row had contradicted it and every retry would have been denied "
                                             "identically.");
        first->sync(false);
        first->cloud->saveFailure = nullptr;
        EXPECT_EQ(first->session(id)->gpsSampleRateResolved, c.cloudResolved || c.localResolved);
        EXPECT_EQ(logs.count("Adopted the cloud value for a monotonic session field after a denied save; the local "
                             "row had contradicted it and every retry would have been denied identically.")
                - adoptedBefore,
            c.adopted ? 1 : 0);
    }
}

TEST_F(TwoInstallSyncTest, ANoteWhoseSessionIsNowhereIsHeldForADayAndThenDropped)
{
    putNote("ghost", "orphan");
    const char *held = "Held session notes whose sessions have not been pulled yet.";
    second->sync(true);
    EXPECT_EQ(logs.count(held), 1);
    const auto heldCursor = second->syncState->sessionNotesCursor(user);
    ASSERT_TRUE(heldCursor); // just before the held note, so the next pass reads it again

    time.jumpWallClock(86'400'000 + 60'000);
    time.advance(3000);
    second->sync(true);
    EXPECT_EQ(logs.count(held), 1);
}

TEST_F(TwoInstallSyncTest, AMissingTelemetryObjectLeavesTheSessionWithoutItsFileAndIsReported)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    const auto objectPath = first->session("s1")->telemetryStreams[0].storagePath;
    ASSERT_TRUE(objectPath);
    runTask(backend->storage().remove(*objectPath));
    second->sync(true);
    ASSERT_TRUE(second->session("s1"));

    const auto restored = runTask(second->engine->ensureTelemetryDownloaded(*second->session("s1")));
    EXPECT_FALSE(restored.telemetryStreams[0].localPath.has_value());
    EXPECT_FALSE(QFileInfo::exists(second->folder + "/sessions/s1/gps.csv"));
    const bool reported = std::any_of(logs.records.cbegin(), logs.records.cend(), [](const LogRecord &r) {
        return r.message.startsWith("session_telemetry_storage_object_missing. ");
    });
    EXPECT_TRUE(reported);
    EXPECT_TRUE(second->syncState->pendingSessionIds().isEmpty()); // nothing owed back to the cloud
}

TEST_F(TwoInstallSyncTest, NotesReadPageByPageWithNoneLostOrRepeatedAtTheEdgeOfAPage)
{
    // One page and one more, all written in the same instant, so that only the document
    // path tells the page edge apart.
    constexpr int kNotes = CloudSessionSyncOperations::kNotesPageSize + 1;
    for (int i = 0; i < kNotes; ++i)
        putNote(QString("n%1").arg(i, 3, 10, QChar('0')), QString("note %1").arg(i));
    const auto all = runTask(first->operations->loadSessionNotesChangedSince(std::nullopt, user));
    QSet<QString> ids;
    for (const auto &note : all)
        ids.insert(note.sessionId);
    EXPECT_EQ(all.size(), kNotes);
    EXPECT_EQ(ids.size(), kNotes);

    time.advance(1000);
    putNote("n000", "later");
    const auto changed = runTask(first->operations->loadSessionNotesChangedSince(time.nowUtc().addMSecs(-500), user));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].notes, QString("later"));
}

TEST_F(TwoInstallSyncTest, ACloudDeletionWaitsWhileVideoWorkHoldsTheSession)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    second->sync(true);
    ASSERT_TRUE(second->session("s1"));
    runTask(second->engine->ensureTelemetryDownloaded(*second->session("s1")));
    runTask(first->engine->deleteSession(*first->session("s1")));

    auto videoWork = second->guard.tryAcquireVideoMutation("s1");
    ASSERT_TRUE(videoWork);
    time.advance(1000);
    second->sync(true);
    EXPECT_TRUE(second->session("s1").has_value());
    EXPECT_TRUE(QFileInfo::exists(second->folder + "/sessions/s1/gps.csv"));
    EXPECT_EQ(logs.count("Cloud session deletion deferred for active video work."), 1);

    videoWork->release();
    time.advance(1000);
    second->sync(true);
    EXPECT_FALSE(second->session("s1").has_value());
    EXPECT_FALSE(QFileInfo::exists(second->folder + "/sessions/s1/gps.csv"));
}

TEST_F(TwoInstallSyncTest, ACloudDeletionWaitsForARunningExportAnUnreadableOneAndAStuckLocalStore)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    second->sync(true);
    ASSERT_TRUE(second->session("s1"));
    runTask(second->engine->ensureTelemetryDownloaded(*second->session("s1")));
    runTask(first->engine->deleteSession(*first->session("s1")));
    const QString gps = second->folder + "/sessions/s1/gps.csv";
    ASSERT_TRUE(QFileInfo(gps).isFile());

    enum class Exports { none, runningHere, unreadable };
    Exports exports = Exports::none;
    BroadcastStream<std::monostate> activity;
    second->engine->attachVideoExportActivity(activity, [&exports]() -> QCoro::Task<std::optional<QSet<QString>>> {
        if (exports == Exports::unreadable)
            throw std::runtime_error("export queue unreadable");
        co_return exports == Exports::runningHere ? QSet<QString> {"s1"} : QSet<QString> {};
    });
    struct Case {
        const char *what;
        Exports exports;
        bool stuckFile; // the telemetry file cannot be removed
        LogLevel level;
        const char *message;
    };
    const Case cases[] = {
        {"running export", Exports::runningHere, false, LogLevel::info,
            "Cloud session deletion deferred for an active video export."},
        {"unreadable export activity", Exports::unreadable, false, LogLevel::warning,
            "Cloud session deletion deferred because export activity is unresolved."},
        {"stuck local store", Exports::none, true, LogLevel::info, "Cloud session deletion deferred by the local store."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exports = c.exports;
        if (c.stuckFile) {
            // A folder where the file was: the store cannot remove it, not even as root.
            ASSERT_TRUE(QFile::remove(gps));
            ASSERT_TRUE(QDir().mkpath(gps + "/inside"));
        }
        logs.records.clear();
        time.advance(1000);
        second->sync(true);

        const LogRecord *deferred = logs.find(QString::fromUtf8(c.message));
        ASSERT_NE(deferred, nullptr);
        EXPECT_EQ(deferred->level, c.level);
        EXPECT_EQ(deferred->fields.value("operation", ""), "apply_cloud_delete");
        if (c.exports == Exports::unreadable) {
            EXPECT_FALSE(deferred->fields.value("errorType", "").empty());
        }
        EXPECT_TRUE(second->session("s1").has_value());
        EXPECT_EQ(second->syncState->sessionOwnerUserId("s1"), user);
        EXPECT_TRUE(second->syncState->sessionCloudHashForUser(user, "s1").has_value());
        EXPECT_FALSE(second->engine->lastFullPullAt().has_value());
        bool counted = false;
        for (const LogRecord &r : logs.records)
            counted = counted || (r.message.startsWith("Cloud session pull plan:") && r.message.endsWith("deferred_cloud_delete=1."));
        EXPECT_TRUE(counted);
        if (c.stuckFile) {
            ASSERT_TRUE(QDir(gps).removeRecursively());
        }
    }

    // Nothing holds it any more: the tombstone, met again, removes the copy.
    exports = Exports::none;
    time.advance(1000);
    second->sync(true);
    EXPECT_FALSE(second->session("s1").has_value());
    EXPECT_FALSE(second->syncState->sessionOwnerUserId("s1").has_value());
    second.reset(); // before the export activity it watches
}

} // namespace
} // namespace quintrel
