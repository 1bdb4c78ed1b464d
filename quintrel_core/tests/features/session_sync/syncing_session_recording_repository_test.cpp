#include "quintrel_core/tests/features/session/data/db/database_test_support.h"
#include "quintrel_core/tests/features/session/data/db/session_fixtures.h"
#include "quintrel_core/tests/features/session_sync/session_sync_test_support.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session/data/db/sql_durable_operation_outbox.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session/data/reclaimable_session_media_store.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/features/session_video/data/durable_session_video_deletion.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_processor.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/post_to_loop.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>

namespace quintrel {
namespace {

using testing::runTask;
using testing::sampleSession;
using testing::waitUntil;

using SyncEngineTestAuth = testing::SessionSyncTestAuth;

class ScriptedCloudStore final : public SessionRecordingCloudStore {
public:
    QCoro::Task<SessionTelemetryStreamSummary> saveTelemetryStream(
        QString, SessionTelemetryUpload upload, QDateTime, QString userId) override
    {
        ++uploads;
        if (uploadFailure)
            std::rethrow_exception(uploadFailure);
        upload.stream.storagePath = "users/" + userId + "/telemetry/" + upload.stream.streamId;
        co_return upload.stream;
    }
    QCoro::Task<> deleteSession(SessionRecordingSummary, QString) override
    {
        ++sessionDeletes;
        if (deleteFailure && deleteFailuresLeft != 0) {
            --deleteFailuresLeft;
            std::rethrow_exception(deleteFailure);
        }
        co_return;
    }
    QCoro::Task<> deleteSessionNote(QString, QString) override
    {
        ++noteDeletes;
        if (noteFailures > 0) {
            --noteFailures;
            throw std::runtime_error("network down");
        }
        co_return;
    }

    QCoro::Task<CloudSessionDeletionState> probeSessionDeletion(QString, QString) override
    {
        ++probes;
        if (!probeAnswers.empty()) {
            const auto answer = probeAnswers.front();
            if (probeAnswers.size() > 1)
                probeAnswers.erase(probeAnswers.begin());
            co_return answer;
        }
        std::rethrow_exception(probeFailure ? probeFailure : std::make_exception_ptr(std::runtime_error("no answer")));
    }
    QCoro::Task<SessionCloudSaveResult> saveSession(
        bool, SessionRecordingSummary session, QDateTime savedAt, QString, std::function<bool()>) override
    {
        ++saves;
        session.firebaseSaveState = SessionFirebaseSaveState::saved;
        session.firebaseSavedAt = savedAt;
        co_return SessionCloudSaveResult {QStringLiteral("repaired-hash"), session};
    }

    int uploads = 0;
    int sessionDeletes = 0;
    int noteDeletes = 0;
    int noteFailures = 0;
    int probes = 0;
    int saves = 0;
    std::exception_ptr uploadFailure;
    std::exception_ptr deleteFailure;
    int deleteFailuresLeft = -1; // below 0: every time
    std::exception_ptr probeFailure;
    // Answered in turn; the last one stays.
    std::vector<CloudSessionDeletionState> probeAnswers;
};

class RecordingPassBody final : public SessionSyncPassBody {
public:
    QCoro::Task<> synchronize(bool includeCloudPull) override
    {
        passes.push_back(includeCloudPull);
        co_return;
    }
    QCoro::Task<SessionRecordingSummary> ensureTelemetryDownloaded(SessionRecordingSummary session) override
    {
        co_return session;
    }
    QCoro::Task<bool> recoverDeadLetters() override { co_return false; }
    std::vector<bool> passes;
};

class SyncEngineTest : public testing::DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        db = &openDb();
        stores = std::make_unique<testing::SessionSyncLocalStores>(*db, dir.path(), time);
        payloads = stores->payloads.get();
        syncState = stores->syncState.get();
        mirror = stores->mirror.get();
        outbox = stores->outbox.get();
    }
    void TearDown() override
    {
        if (engine) {
            waitUntil([&] { return !engine->isSyncing(); }, 2000);
            runTask(engine->dispose());
            engine.reset();
        }
        DatabaseFixture::TearDown();
    }
    void makeEngine(bool withCloud = true)
    {
        engine = std::make_unique<SyncingSessionRecordingRepository>(auth, withCloud ? &cloud : nullptr, *mirror,
            nullptr, *outbox, CloudAttestationWait {}, *syncState, *payloads, guard, gate, time, time);
        engine->setSyncPassBody(&body);
        settle();
    }
    // Lets posted account events and their store writes finish: each round hands what is
    // posted its turn, then makes one trip through the database thread, behind every write
    // queued before it.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            drainPostedEvents();
            runTask(db->select("SELECT 1"));
        }
        drainPostedEvents();
    }
    void signIn(const QString &uid)
    {
        auth.signIn(uid);
        ASSERT_TRUE(waitUntil([&] { return syncState->activeUserId() == uid; }));
        settle();
    }
    void store(const SessionRecordingSummary &s, std::optional<QString> owner = std::nullopt)
    {
        runTask(mirror->saveSession(s));
        if (owner)
            runTask(syncState->rememberSessionOwner(s.storageKey(), owner, s.id));
    }
    SessionRecordingSummary stored(const QString &key) { return *runTask(mirror->loadSessionByStorageKey(key)); }
    bool pendingFor(const QString &user, const QString &key)
    {
        return syncState->pendingSessionIdsForUser(user).contains(key);
    }
    std::vector<DurableOperation> outstanding()
    {
        return runTask(outbox->outstanding(QStringList(kSessionDeleteOperationKind)));
    }
    static SessionRecordingSummary unsynced(const QString &id)
    {
        auto s = sampleSession(id);
        s.firebaseSaveState = SessionFirebaseSaveState::notSaved;
        s.firebaseSavedAt.reset();
        return s;
    }

    SessionDatabase *db = nullptr;
    FakeTime time {1'750'000'000'000};
    SyncEngineTestAuth auth;
    ScriptedCloudStore cloud;
    RecordingPassBody body;
    SessionVideoCleanupExportGuard guard;
    SessionVideoOperationGate gate;
    std::unique_ptr<testing::SessionSyncLocalStores> stores;
    FileSessionTelemetryPayloadStore *payloads = nullptr;
    SessionSyncStateStore *syncState = nullptr;
    DesktopSessionMirrorRepository *mirror = nullptr;
    SqlDurableOperationOutbox *outbox = nullptr;
    std::unique_ptr<SyncingSessionRecordingRepository> engine;
};

TEST_F(SyncEngineTest, SaveDecidesOwnerStateAndQueueing)
{
    struct Case {
        const char *name;
        bool signedIn;
        std::optional<QString> presetOwner;
        bool storedBefore;
        bool recording;
        bool imported;
        SessionFirebaseSaveState expectedState;
        bool expectedPending;
        std::optional<QString> expectedOwner;
        const char *expectedLog;
    };
    const std::vector<Case> cases {
        {"new while signed in", true, std::nullopt, false, false, false, SessionFirebaseSaveState::saved, true, "me",
            nullptr},
        {"another user's", true, QString("other"), true, false, false, SessionFirebaseSaveState::notSaved, false,
            "other", "Cloud save skipped: session is not owned by active user."},
        {"signed out", false, std::nullopt, false, false, false, SessionFirebaseSaveState::notSaved, false,
            std::nullopt, "Cloud save skipped: no authenticated user."},
        {"stored without owner", true, std::nullopt, true, false, false, SessionFirebaseSaveState::notSaved, false,
            std::nullopt, "Cloud save skipped: session is not owned by active user."},
        {"recording", true, QString("me"), true, true, false, SessionFirebaseSaveState::notSaved, false, "me",
            "Cloud save skipped: session is still recording."},
        {"imported", true, std::nullopt, false, false, true, SessionFirebaseSaveState::pending, true, "me",
            "Session authored on this install."},
    };
    makeEngine();
    signIn("me");
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.signedIn)
            auth.publish(std::nullopt);
        else if (!auth.currentSession())
            signIn("me");
        settle();
        auto s = sampleSession(QString("case-%1").arg(++n));
        if (c.storedBefore)
            store(s, c.presetOwner);
        else if (c.presetOwner)
            runTask(syncState->rememberSessionOwner(s.id, c.presetOwner, s.id));
        if (c.recording)
            s.phase = SessionRecordingPhase::recording;
        testing::LogCapture logs;
        if (c.imported)
            runTask(engine->saveImportedSession(s));
        else
            runTask(engine->saveVideoSyncOffset(s, gate.issueMutationToken(s.id)));
        const auto saved = stored(s.id);
        EXPECT_EQ(saved.firebaseSaveState, c.expectedState);
        EXPECT_EQ(pendingFor("me", s.id), c.expectedPending);
        EXPECT_EQ(syncState->sessionOwnerUserId(s.id), c.expectedOwner);
        if (c.expectedLog) {
            EXPECT_EQ(logs.count(c.expectedLog), 1);
        }
        if (c.imported) {
            EXPECT_TRUE(syncState->isAuthoredLocally(s.id));
            EXPECT_EQ(logs.find("Session authored on this install.")->fields["willSync"], true);
        }
    }
}

TEST_F(SyncEngineTest, VideoOffsetAfterDeletionKeepsStoredOffsetAndRefusesStaleTokens)
{
    makeEngine();
    signIn("me");
    auto s = sampleSession("v1");
    s.videoTelemetryOffsetMs = 100;
    store(s, QString("me"));
    const auto staleToken = gate.issueMutationToken("v1");
    gate.invalidateMutationTokens("v1"); // a video deletion happened

    testing::LogCapture logs;
    auto later = s;
    later.videoTelemetryOffsetMs = 500;
    runTask(engine->saveImportedSession(later));
    EXPECT_EQ(stored("v1").videoTelemetryOffsetMs, 100);
    EXPECT_EQ(logs.count("Stale video sync offset suppressed after video deletion."), 1);

    EXPECT_THROW(runTask(engine->saveVideoSyncOffset(later, staleToken)), SessionVideoDeletionPendingError);
    EXPECT_EQ(stored("v1").videoTelemetryOffsetMs, 100);

    runTask(engine->saveVideoSyncOffset(later, gate.issueMutationToken("v1")));
    const auto aligned = stored("v1");
    EXPECT_EQ(aligned.videoTelemetryOffsetMs, 500);
    EXPECT_TRUE(aligned.videoAlignmentPendingPublish);
    ASSERT_TRUE(aligned.videoAlignmentId.has_value());
    EXPECT_TRUE(aligned.videoAlignmentId->startsWith("dop_"));

    // A plain save afterwards cannot overwrite the alignment still owed to the cloud.
    auto plain = later;
    plain.videoTelemetryOffsetMs = 0;
    plain.videoAlignmentPendingPublish = false;
    plain.videoAlignmentId.reset();
    runTask(engine->saveImportedSession(plain));
    EXPECT_EQ(stored("v1").videoTelemetryOffsetMs, 500);
    EXPECT_EQ(stored("v1").videoAlignmentId, aligned.videoAlignmentId);
}

TEST_F(SyncEngineTest, ActiveUserIsAdoptedAndClearedOnceWithShortenedId)
{
    store(sampleSession("theirs"));
    runTask(syncState->markPending("theirs", QString("someone-else"), "theirs"));
    makeEngine();
    std::vector<bool> syncing;
    auto sub = engine->sessionSyncingChanges().subscribe([&](const bool &v) { syncing.push_back(v); });
    testing::LogCapture logs;

    signIn("user-abcdefghij");
    EXPECT_EQ(logs.count("Active session sync user changed: user=...cdefghij."), 1);
    EXPECT_TRUE(syncState->pendingSessionIdsForUser("someone-else").isEmpty());
    auth.signIn("user-abcdefghij");
    settle();
    EXPECT_EQ(logs.count("Active session sync user changed: user=...cdefghij."), 1);

    engine->scheduleSync();
    auth.publish(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !syncState->activeUserId(); }));
    settle();
    auth.publish(std::nullopt);
    settle();
    EXPECT_EQ(logs.count("Active session sync user cleared."), 1);
    EXPECT_FALSE(engine->isSyncing());
    ASSERT_FALSE(syncing.empty());
    EXPECT_FALSE(syncing.back());

    engine->beginShutdown();
    engine->beginShutdown();
    EXPECT_EQ(logs.count("Session sync shutting down."), 1);
}

TEST_F(SyncEngineTest, LoadShowsOnlyTheAccountsSessionsAndAsksForPasses)
{
    auto mine = sampleSession("mine");
    auto owed = sampleSession("owed");
    owed.telemetryStreams[0].storagePath.reset(); // a stream still needs its upload
    store(mine, QString("me"));
    store(owed, QString("me"));
    store(sampleSession("theirs"), QString("other"));
    store(sampleSession("orphan-saved"));
    store(unsynced("orphan-local"));
    for (auto &stream : mine.telemetryStreams)
        stream.storagePath = "users/me/" + stream.streamId;
    store(mine, QString("me"));
    makeEngine();
    signIn("me");

    testing::LogCapture logs;
    const auto list = runTask(engine->loadSessions());
    QHash<QString, SessionRecordingSummary> byId;
    for (const auto &s : list)
        byId.insert(s.id, s);
    ASSERT_EQ(byId.size(), 5);
    EXPECT_FALSE(isAccountHiddenSession(byId["mine"]));
    EXPECT_EQ(byId["mine"].firebaseSaveState, SessionFirebaseSaveState::saved);
    EXPECT_EQ(byId["owed"].firebaseSaveState, SessionFirebaseSaveState::pending);
    EXPECT_TRUE(isAccountHiddenSession(byId["theirs"]));
    EXPECT_TRUE(isAccountHiddenSession(byId["orphan-saved"]));
    EXPECT_FALSE(isAccountHiddenSession(byId["orphan-local"]));
    EXPECT_EQ(accountVisibleSessions(list).size(), 3);
    EXPECT_TRUE(engine->isVisibleToCurrentAccount(mine));
    EXPECT_FALSE(engine->isVisibleToCurrentAccount(sampleSession("theirs")));

    // The first load asks for a pass with a cloud pull.
    ASSERT_TRUE(waitUntil([&] { return !body.passes.empty(); }));
    EXPECT_TRUE(body.passes.front());
    runTask(engine->loadSessions());
    EXPECT_EQ(logs.count("Account-hid 2 local session copy(ies) owned by another account for active user me."), 1);

    // After a complete pull only due sessions ask, and without a pull.
    engine->noteFullPullLanded(QDateTime::fromMSecsSinceEpoch(time.nowUtcMs(), Qt::UTC));
    ASSERT_TRUE(waitUntil([&] { return !engine->isSyncing(); }));
    body.passes.clear();
    runTask(engine->loadSessions());
    ASSERT_TRUE(waitUntil([&] { return !body.passes.empty(); }));
    EXPECT_FALSE(body.passes.front());

    // Five failed cloud saves park the owed session.
    ASSERT_TRUE(waitUntil([&] { return !engine->isSyncing(); }));
    body.passes.clear();
    for (int i = 0; i < 5; ++i)
        engine->noteCloudSaveFailure("owed");
    runTask(engine->loadSessions());
    settle();
    EXPECT_TRUE(body.passes.empty());

    // Signed out, owned sessions are hidden too.
    auth.publish(std::nullopt);
    settle();
    const auto signedOut = runTask(engine->loadSessions());
    EXPECT_EQ(accountVisibleSessions(signedOut).size(), 1);
    EXPECT_FALSE(engine->isVisibleToCurrentAccount(mine));
}

TEST_F(SyncEngineTest, TelemetryHoldsReleaseWhenRecordingEnds)
{
    makeEngine();
    signIn("me");
    ASSERT_TRUE(waitUntil([&] { return !engine->isSyncing(); }));
    body.passes.clear();
    testing::LogCapture logs;
    LiveRecordingSessionRegistry::setLive("live-1", true);
    EXPECT_THROW(
        SyncingSessionRecordingRepository::requireNoRecordingForTelemetryTransfer(), TelemetryTransferHeldError);
    engine->noteTelemetryHeld(TelemetryTransferHolds::Kind::upload, QString("k1"));
    engine->noteTelemetryHeld(TelemetryTransferHolds::Kind::download);
    EXPECT_EQ(logs.count("Telemetry transfers held while a session records"), 1);
    LiveRecordingSessionRegistry::setLive("live-1", false);
    EXPECT_EQ(logs.count("Recording ended; held telemetry transfers resume"), 1);
    ASSERT_TRUE(waitUntil([&] { return !body.passes.empty(); }));
    EXPECT_TRUE(body.passes.front());
    LiveRecordingSessionRegistry::setLive("live-2", true);
    LiveRecordingSessionRegistry::setLive("live-2", false);
    EXPECT_EQ(logs.count("Recording ended; held telemetry transfers resume"), 1);
}

TEST_F(SyncEngineTest, TelemetryUploadPreparesChecksOwnershipAndWrapsFailures)
{
    makeEngine();
    signIn("me");
    auto s = sampleSession("t1");
    store(s, QString("me"));
    QDir(dir.path()).mkpath("sessions/t1");
    QFile file(dir.filePath("sessions/t1/gps.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4000, 'a'));
    file.close();

    TelemetryPrepareStats stats;
    testing::LogCapture logs;
    auto upload = runTask(engine->prepareTelemetryUpload(s, s.telemetryStreams[0], stats));
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(stats.streamCount, 1);
    EXPECT_EQ(stats.payloadBytes, 4000);
    EXPECT_EQ(stats.compressedBytes, upload->compressed.size());
    engine->logTelemetryPrepared(s, stats);
    const auto *line = logs.find("Telemetry upload prepared off the main isolate");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->fields["payload_bytes"], 4000);
    engine->logTelemetryPrepared(s, TelemetryPrepareStats {});
    EXPECT_EQ(logs.count("Telemetry upload prepared off the main isolate"), 1);

    const QDateTime at = QDateTime::fromMSecsSinceEpoch(time.nowUtcMs(), Qt::UTC);
    const auto uploaded = runTask(engine->uploadTelemetryStream("t1", "t1", *upload, at, "me"));
    EXPECT_EQ(uploaded.storagePath, QString("users/me/telemetry/gps"));

    cloud.uploadFailure = std::make_exception_ptr(CloudBackendException("firebase_storage", "unavailable"));
    try {
        runTask(engine->uploadTelemetryStream("t1", "t1", *upload, at, "me"));
        FAIL() << "expected a failure";
    } catch (const TelemetryUploadFailureError &e) {
        EXPECT_EQ(e.streamId(), QString("gps"));
        EXPECT_EQ(e.byteCount(), 4000);
    }
    const int calls = cloud.uploads;
    EXPECT_THROW(
        runTask(engine->uploadTelemetryStream("t1", "t1", *upload, at, "other")), SessionOwnershipChangedError);
    auth.publish(std::nullopt);
    EXPECT_THROW(runTask(engine->uploadTelemetryStream("t1", "t1", *upload, at, "me")), SessionOwnershipChangedError);
    EXPECT_EQ(cloud.uploads, calls);
}

TEST_F(SyncEngineTest, NotesAreNormalisedAndOnlyChangesAreWritten)
{
    makeEngine();
    signIn("me");
    store(sampleSession("n1"), QString("me"));
    ASSERT_TRUE(waitUntil([&] { return !engine->isSyncing(); }));
    testing::LogCapture logs;
    runTask(engine->saveSessionNotes(sampleSession("n1"), QString("  fast lap  ")));
    EXPECT_EQ(stored("n1").notes, QString("fast lap"));
    EXPECT_TRUE(stored("n1").notesPendingPublish);
    EXPECT_EQ(logs.count("Session notes saved."), 1);
    ASSERT_TRUE(waitUntil([&] { return !body.passes.empty(); }));

    runTask(engine->saveSessionNotes(sampleSession("n1"), QString("fast lap   ")));
    runTask(engine->saveSessionNotes(sampleSession("missing"), QString("x")));
    EXPECT_EQ(logs.count("Session notes saved."), 1);
}

TEST_F(SyncEngineTest, DeletionRefusalsAndLocalOnlyDeletion)
{
    makeEngine();
    // Never synced: deleted at once without an outbox row, even signed out.
    const auto local = unsynced("local-only");
    store(local);
    runTask(engine->deleteSession(local));
    EXPECT_FALSE(runTask(mirror->loadSessionByStorageKey("local-only")).has_value());
    EXPECT_TRUE(outstanding().empty());

    const auto saved = sampleSession("saved");
    store(saved, QString("me"));
    try {
        runTask(engine->deleteSession(saved));
        FAIL() << "expected a refusal";
    } catch (const SessionSyncStateError &e) {
        EXPECT_STREQ(e.what(), "Sign in to delete this cloud-saved session.");
    }
    signIn("intruder");
    try {
        runTask(engine->deleteSession(saved));
        FAIL() << "expected a refusal";
    } catch (const SessionSyncStateError &e) {
        EXPECT_STREQ(e.what(), "This session belongs to another signed-in account.");
    }
    EXPECT_TRUE(outstanding().empty());
    EXPECT_TRUE(runTask(mirror->loadSessionByStorageKey("saved")).has_value());

    // A running export keeps a local deletion waiting.
    BroadcastStream<std::monostate> activity;
    engine->attachVideoExportActivity(
        activity, []() -> QCoro::Task<std::optional<QSet<QString>>> { co_return QSet<QString> {"busy"}; });
    const auto busy = unsynced("busy");
    store(busy);
    testing::LogCapture logs;
    EXPECT_THROW(runTask(engine->deleteSession(busy)), SessionVideoDeletionPendingError);
    const auto *line = logs.find("Local session deletion deferred by video export activity.");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->fields["reason"], "video_export_active_or_unresolved");
    EXPECT_TRUE(runTask(mirror->loadSessionByStorageKey("busy")).has_value());
    EXPECT_TRUE(guard.tryAcquireCleanup("busy").has_value()); // the lease was given back
}

TEST_F(SyncEngineTest, ADeletedSessionIsNotWrittenBackByAnOpenPagesOffsetSave)
{
    struct Case {
        const char *name;
        bool signedIn;
        bool cloudSaved;
    };
    const Case cases[] = {
        {"local only, signed out", false, false},
        {"local only, signed in", true, false},
        {"cloud-saved, signed in", true, true},
    };
    makeEngine();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signedIn && !auth.currentSession())
            signIn("me");
        const QString id = QString("open-%1").arg(++n);
        const auto s = c.cloudSaved ? sampleSession(id) : unsynced(id);
        store(s, c.cloudSaved ? std::optional<QString>("me") : std::nullopt);
        // The video page was opened before the deletion and still holds its token.
        const auto pageToken = gate.issueMutationToken(id);
        runTask(engine->deleteSession(s));
        ASSERT_FALSE(runTask(mirror->loadSessionByStorageKey(id)).has_value());

        testing::LogCapture logs;
        auto moved = s;
        moved.videoTelemetryOffsetMs = 1'234;
        runTask(engine->saveVideoSyncOffset(moved, pageToken));
        runTask(engine->saveImportedSession(moved));
        EXPECT_EQ(logs.count("Session save ignored because durable deletion is pending."), 2);
        EXPECT_FALSE(runTask(mirror->loadSessionByStorageKey(id)).has_value());
        EXPECT_FALSE(pendingFor("me", id));
        EXPECT_EQ(syncState->sessionOwnerUserId(id), std::nullopt);
        const auto list = runTask(engine->loadSessions());
        EXPECT_TRUE(std::none_of(list.begin(), list.end(), [&](const auto &x) { return x.id == id; }));
    }
}

TEST_F(SyncEngineTest, VideoDeletionsOfAnotherBuildKeepTheirSessionsReserved)
{
    for (const char *key : {"kept", "a/b"}) {
        runTask(outbox->enqueue(QString::fromLatin1(key), QString("video-%1").arg(key), QStringLiteral("pending"),
            kSessionVideoDeleteOperationKind.toString(), time.nowUtcMs(), Json::object(), 1));
    }
    makeEngine();
    testing::LogCapture logs;
    const auto local = unsynced("elsewhere");
    store(local);
    runTask(engine->deleteSession(local)); // starts the durable work, which rebuilds the reservations
    EXPECT_FALSE(guard.tryAcquireVideoMutation("kept").has_value());
    // Each rebuild of the reservations names the unreadable row, and only it.
    EXPECT_GE(logs.count("Durable cleanup reservation identity could not be projected."), 1);
    for (const auto &record : logs.records) {
        if (record.message != "Durable cleanup reservation identity could not be projected.")
            continue;
        EXPECT_EQ(record.level, LogLevel::error);
        EXPECT_EQ(record.fields["kind"], "session.video.delete");
        EXPECT_EQ(record.fields["operationId"], "video-a/b");
    }
}

TEST_F(SyncEngineTest, DeletionWithoutCloudStoreStaysQueuedDeduplicatedAndHidden)
{
    makeEngine(false);
    signIn("me");
    const auto s = sampleSession("d1");
    store(s, QString("me"));
    testing::LogCapture logs;
    runTask(engine->deleteSession(s));
    runTask(engine->deleteSession(s));
    const auto queued = outstanding();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].deduplicationKey, QString(R"(["session.delete","me","d1"])"));
    EXPECT_EQ(queued[0].phase, QString("remote_pending"));
    EXPECT_EQ(queued[0].payload["ownerUserId"], "me");
    EXPECT_EQ(queued[0].lastErrorCode, QString("cloud_store_unavailable"));
    EXPECT_EQ(logs.count("Session deletion queued durably."), 2);
    EXPECT_TRUE(guard.isCleanupActive("d1"));

    const auto list = runTask(engine->loadSessions());
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const auto &x) { return x.id == "d1"; }));
    // Saves of a session being deleted are dropped.
    runTask(engine->saveImportedSession(s));
    EXPECT_EQ(logs.count("Session save ignored because durable deletion is pending."), 1);
}

TEST_F(SyncEngineTest, AQueuedDeletionHoldsBackSavesOnlyUnderTheOwnerRecordedForTheKey)
{
    const auto owned = sampleSession("q1");
    const auto unowned = unsynced("q2");
    store(owned, QString("me"));
    store(unowned);
    for (const auto *s : {&owned, &unowned}) {
        runTask(outbox->enqueue(sessionDeleteDeduplicationKey("me", s->id), "dop_" + s->id, "remote_pending",
            kSessionDeleteOperationKind, time.nowUtcMs(), encodeSessionDeletePayload("me", *s), 1));
    }
    makeEngine();
    testing::LogCapture logs;
    runTask(engine->saveImportedSession(owned));
    EXPECT_EQ(logs.count("Session save ignored because durable deletion is pending."), 1);
    // No owner is recorded for the second key, so no deletion can be queued under it.
    runTask(engine->saveImportedSession(unowned));
    EXPECT_EQ(logs.count("Session save ignored because durable deletion is pending."), 1);
}

TEST_F(SyncEngineTest, DeleteHandlerDefersWhileTheOwnerIsSignedOut)
{
    const auto s = sampleSession("d2");
    store(s, QString("me"));
    runTask(outbox->enqueue(sessionDeleteDeduplicationKey("me", "d2"), "dop_test_1", "remote_pending",
        kSessionDeleteOperationKind, time.nowUtcMs(), encodeSessionDeletePayload("me", s), 1));
    makeEngine();
    runTask(engine->startDurableWork(), &time);
    time.advance(2000);
    ASSERT_TRUE(waitUntil([&] { return outstanding().at(0).lastErrorCode.has_value(); }));
    const auto row = outstanding().at(0);
    EXPECT_EQ(row.lastErrorCode, QString("owner_not_active"));
    EXPECT_EQ(row.phase, QString("remote_pending"));
    EXPECT_EQ(cloud.sessionDeletes, 0);
}

TEST_F(SyncEngineTest, FailureAfterCheckpointRetriesOnlyTheLocalPhase)
{
    makeEngine();
    signIn("me");
    const auto s = sampleSession("d3");
    store(s, QString("me"));
    cloud.noteFailures = 1;
    runTask(engine->deleteSession(s));
    auto row = outstanding();
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0].phase, QString("local_pending"));
    EXPECT_EQ(cloud.sessionDeletes, 1);
    EXPECT_TRUE(runTask(mirror->loadSessionByStorageKey("d3")).has_value());

    time.advance(DurableOperationProcessor::retryCapMs);
    ASSERT_TRUE(waitUntil([&] { return outstanding().empty(); }));
    EXPECT_EQ(cloud.sessionDeletes, 1);
    EXPECT_EQ(cloud.noteDeletes, 2);
    EXPECT_FALSE(runTask(mirror->loadSessionByStorageKey("d3")).has_value());
    EXPECT_FALSE(guard.isCleanupActive("d3"));
}

TEST_F(SyncEngineTest, RefusedDeleteOfAnIntactCloudCopyIsCancelledAtOnce)
{
    makeEngine();
    signIn("me");
    const auto s = sampleSession("intact");
    store(s, QString("me"));
    cloud.deleteFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
    cloud.probeAnswers = {CloudSessionDeletionState::present};
    EXPECT_THROW(runTask(engine->deleteSession(s)), DurableOperationPermanentFailure);
    EXPECT_TRUE(outstanding().empty());
    EXPECT_TRUE(runTask(mirror->loadSessionByStorageKey("intact")).has_value());
    const auto listed = runTask(engine->loadSessions());
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const auto &x) { return x.id == "intact"; }));
    EXPECT_FALSE(guard.isCleanupActive("intact"));
}

TEST_F(SyncEngineTest, ARefusedDeleteWhoseCloudCopyIsAlreadyGoneEndsWithoutAWarning)
{
    makeEngine();
    signIn("me");
    const auto s = sampleSession("already-gone");
    store(s, QString("me"));
    cloud.deleteFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
    cloud.probeAnswers = {CloudSessionDeletionState::deleted};
    testing::LogCapture logs;
    runTask(engine->deleteSession(s));
    EXPECT_TRUE(outstanding().empty());
    EXPECT_EQ(logs.count("Session deletion attempt failed; durable intent remains outstanding."), 0);
    EXPECT_FALSE(guard.isCleanupActive("already-gone"));
}

TEST_F(SyncEngineTest, AnUnreadableDeletionKeyIsReportedAndTheListStillLoads)
{
    store(sampleSession("hidden"), QString("me"));
    store(sampleSession("shown"), QString("me"));
    runTask(outbox->enqueue(QStringLiteral("not-a-key"), QStringLiteral("dop_bad"), QStringLiteral("remote_pending"),
        kSessionDeleteOperationKind, time.nowUtcMs(), Json {{"localKey", "hidden"}}, 1));
    makeEngine();
    signIn("me");
    testing::LogCapture logs;
    const auto list = runTask(engine->loadSessions());
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const auto &x) { return x.id == "shown"; }));
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const auto &x) { return x.id == "hidden"; }));
    const LogRecord *report = logs.findNonFatal("session_delete_identity_unreadable");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->message, QString("Durable session deletion identity is unreadable."));
    EXPECT_EQ(report->fields["operationId"], "dop_bad");
    EXPECT_EQ(report->fields["payloadVersion"], 1);
}

TEST_F(SyncEngineTest, DeadLetterRecoveryFollowsTheCloudProbe)
{
    makeEngine();
    signIn("me");
    const auto gone = sampleSession("gone");
    const auto half = sampleSession("other");
    store(gone, QString("me"));
    store(half, QString("me"));
    // Both deletions are refused, and the first probes cannot reach the cloud: counted, not decided.
    cloud.deleteFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
    cloud.probeFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "unavailable"));
    runTask(engine->deleteSession(gone));
    runTask(engine->deleteSession(half));
    // The probes run on their own after the refusals: waited for, as a loaded machine may take long.
    std::vector<DurableOperation> dead;
    ASSERT_TRUE(waitUntil([&] {
        dead = runTask(outbox->deadLetters(QStringList(kSessionDeleteOperationKind)));
        return dead.size() == 2u && std::all_of(dead.begin(), dead.end(), [](const auto &row) { return row.recoveryAttemptCount >= 1; });
    }));
    for (const auto &row : dead) {
        EXPECT_GE(row.recoveryAttemptCount, 1);
        EXPECT_FALSE(row.recoveryExhaustedAtMs);
        EXPECT_EQ(row.recoveryLastErrorCode, QString("session_delete_recovery_probe_failed"));
    }

    // Now the probe finds both cloud copies deleted: the next cycle completes them.
    cloud.deleteFailure = nullptr;
    cloud.probeFailure = nullptr;
    cloud.probeAnswers = {CloudSessionDeletionState::deleted};
    // The clock moves on only between recovery cycles: one that still holds its lease finishes
    // first, or it would lose the lease to the next cycle every time.
    ASSERT_TRUE(waitUntil([&] {
        const auto rows = outstanding();
        if (rows.empty())
            return true;
        const bool leased = std::any_of(rows.begin(), rows.end(), [&](const DurableOperation &row) {
            return row.recoveryClaimExpiresAtMs && *row.recoveryClaimExpiresAtMs > time.nowUtcMs();
        });
        if (!leased)
            time.advance(900'000);
        return false;
    }));
    EXPECT_FALSE(runTask(mirror->loadSessionByStorageKey("gone")).has_value());
    EXPECT_FALSE(runTask(mirror->loadSessionByStorageKey("other")).has_value());
    EXPECT_FALSE(guard.isCleanupActive("gone"));
}

TEST_F(SyncEngineTest, PartlyDeletedCloudCopyIsRepairedFromMatchingLocalFilesOrDeletedAgain)
{
    makeEngine();
    signIn("me");
    // Two cloud-backed streams whose objects went missing; the local files still match one record.
    auto withFiles = [&](const QString &id, bool intact) {
        auto session = sampleSession(id);
        QDir(dir.path()).mkpath("sessions/" + id);
        for (auto &stream : session.telemetryStreams) {
            const QByteArray bytes = QByteArray(3000, 'x') + stream.streamId.toUtf8();
            QFile file(dir.filePath(*stream.localPath));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(intact ? bytes : bytes.left(10));
            stream.storagePath = "users/me/sessions/" + id + "/telemetry/" + stream.streamId + ".csv.gz";
            stream.fileSizeBytes = bytes.size();
            stream.checksumSha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        }
        session.firebaseSaveState = SessionFirebaseSaveState::saved;
        store(session, QString("me"));
        return session;
    };
    const auto repairable = withFiles("repairable", true);
    const auto changed = withFiles("changed", false);
    cloud.deleteFailure = std::make_exception_ptr(CloudBackendException("firebase_storage", "unauthorized"));

    testing::LogCapture logs;
    cloud.probeAnswers = {CloudSessionDeletionState::presentWithMissingTelemetry, CloudSessionDeletionState::present};
    EXPECT_THROW(runTask(engine->deleteSession(repairable)), DurableOperationPermanentFailure);
    EXPECT_NE(logs.find("Terminal session deletion cancelled after verified cloud repair."), nullptr);
    EXPECT_EQ(cloud.uploads, 2);
    EXPECT_EQ(cloud.saves, 1);
    const auto kept = stored("repairable");
    EXPECT_EQ(kept.firebaseSaveState, SessionFirebaseSaveState::saved);
    EXPECT_EQ(syncState->sessionCloudHashForUser("me", "repairable"), QString("repaired-hash"));
    EXPECT_FALSE(pendingFor("me", "repairable"));

    // Files that no longer match their record are not uploaded; the deletion is repeated.
    cloud.probeAnswers = {CloudSessionDeletionState::presentWithMissingTelemetry, CloudSessionDeletionState::deleted};
    const int deletes = cloud.sessionDeletes;
    cloud.deleteFailuresLeft = 1;
    runTask(engine->deleteSession(changed));
    settle();
    EXPECT_NE(logs.find("Terminal session deletion cloud repair was unavailable."), nullptr);
    EXPECT_EQ(cloud.uploads, 2);
    EXPECT_GT(cloud.sessionDeletes, deletes);
    EXPECT_TRUE(outstanding().empty());
    EXPECT_FALSE(runTask(mirror->loadSessionByStorageKey("changed")).has_value());
}

TEST_F(SyncEngineTest, DeadLetterRecoveryGivesUpWhereOnlyAPersonCanDecide)
{
    makeEngine();
    signIn("me");
    const auto broken = sampleSession("broken");
    const auto refused = sampleSession("refused");
    store(broken, QString("me"));
    store(refused, QString("me"));
    cloud.deleteFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
    // The cloud document does not decode: manual resolution at once.
    cloud.probeFailure = std::make_exception_ptr(CloudSessionFormatError("undecodable"));
    runTask(engine->deleteSession(broken));
    // The repeated deletion is refused as well.
    cloud.probeFailure = nullptr;
    cloud.probeAnswers = {CloudSessionDeletionState::tombstoneMissing};
    runTask(engine->deleteSession(refused));

    std::map<QString, DurableOperation> byKey;
    for (const auto &row : runTask(outbox->deadLetters(QStringList(kSessionDeleteOperationKind))))
        byKey[QString::fromStdString(Json::parse(row.deduplicationKey.toStdString())[2].get<std::string>())] = row;
    ASSERT_EQ(byKey.size(), 2u);
    EXPECT_EQ(byKey["broken"].recoveryLastErrorCode, QString("session_delete_recovery_probe_failed"));
    EXPECT_TRUE(byKey["broken"].recoveryExhaustedAtMs.has_value());
    EXPECT_EQ(byKey["refused"].recoveryLastErrorCode, QString("session_delete_recovery_cloud_firestore_permission-denied"));
    EXPECT_TRUE(byKey["refused"].recoveryExhaustedAtMs.has_value());
    // Exhausted dead letters keep their sessions hidden and are never tried again.
    const int probes = cloud.probes;
    time.advance(900'000);
    settle();
    EXPECT_EQ(cloud.probes, probes);
    EXPECT_EQ(outstanding().size(), 2u);
}

TEST_F(SyncEngineTest, RefusedCloudDeleteDeadLettersWithItsCode)
{
    makeEngine();
    signIn("me");
    const auto s = sampleSession("d4");
    store(s, QString("me"));
    cloud.deleteFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
    runTask(engine->deleteSession(s));
    const auto rows = runTask(outbox->deadLetters(QStringList(kSessionDeleteOperationKind)));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].lastErrorCode, QString("session_delete_cloud_firestore_permission-denied"));
    EXPECT_TRUE(rows[0].requiresResolution);
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

TEST_F(SyncEngineTest, ExportActivityBurstWakesDeferredDeletionOnceAfterOneSecond)
{
    makeEngine();
    signIn("me");
    bool exporting = true;
    BroadcastStream<std::monostate> activity;
    engine->attachVideoExportActivity(activity, [&exporting]() -> QCoro::Task<std::optional<QSet<QString>>> {
        co_return exporting ? QSet<QString> {"e1"} : QSet<QString> {};
    });
    // Before durable work was asked for, activity wakes nothing.
    activity.publish({});
    time.advance(1500);

    const auto s = sampleSession("e1");
    store(s, QString("me"));
    runTask(engine->deleteSession(s));
    ASSERT_EQ(outstanding().size(), 1u);
    EXPECT_EQ(outstanding().at(0).lastErrorCode, QString("video_export_in_flight"));

    exporting = false;
    testing::LogCapture logs;
    activity.publish({});
    time.advance(500);
    activity.publish({});
    time.advance(500);
    activity.publish({});
    time.advance(900);
    settle();
    EXPECT_EQ(outstanding().size(), 1u); // still waiting for the quiet second
    time.advance(200);
    ASSERT_TRUE(waitUntil([&] { return logs.count("Durable session deletion replay pass completed.") > 0; }));
    settle();
    EXPECT_TRUE(outstanding().empty());
    EXPECT_EQ(logs.count("Durable session deletion replay pass completed."), 1);
    std::vector<std::string> fieldNames;
    for (auto it = logs.find("Durable session deletion replay pass completed.")->fields.begin();
         it != logs.find("Durable session deletion replay pass completed.")->fields.end(); ++it)
        fieldNames.push_back(it.key());
    EXPECT_EQ(fieldNames, (std::vector<std::string> {"completed", "failed", "deferred", "deadLettered", "superseded", "forced"}));
    EXPECT_TRUE(logs.find("Durable session deletion replay pass completed.")->fields["forced"].is_boolean());
    EXPECT_EQ(cloud.sessionDeletes, 1);
}

} // namespace
} // namespace quintrel
