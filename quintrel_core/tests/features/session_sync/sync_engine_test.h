/*
 * Runs the syncing repository against a cloud whose failures and answers a test sets through
 * public fields, while the local stores really write to the test database and folder. A test calls
 * makeEngine, then usually signIn and store, acts on the engine, and reads the cloud's counters,
 * the outbox or the stored rows. Part of the engine's work goes on through posted events and the
 * database thread, so settle or waitUntil belongs between an action and a check of its later
 * effects. The engine uses the other members and has to be disposed before they go.
 */
#pragma once

// The sync engine's fixture: one install's stores over a test database, a scripted cloud store
// and a pass body that only records its passes.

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

namespace quintrel::testing {

using SyncEngineTestAuth = SessionSyncTestAuth;

// Counters rise before a failure is thrown, so they count attempts, refused ones included.
class ScriptedCloudStore final : public SessionRecordingCloudStore {
public:
    QCoro::Task<SessionTelemetryStreamSummary> saveTelemetryStream(
        QString, SessionTelemetryUpload upload, QDateTime, QString userId) override
    {
        ++uploads;
        if (uploadFailure)
            std::rethrow_exception(uploadFailure);
        // The caller gets its own stream back with only the path filled in: user "me" and stream
        // "a" give "users/me/telemetry/a".
        upload.stream.storagePath = "users/" + userId + "/telemetry/" + upload.stream.streamId;
        co_return upload.stream;
    }
    QCoro::Task<> deleteSession(SessionRecordingSummary session, QString) override
    {
        ++sessionDeletes;
        deletedIds.push_back(session.id);
        // A count of 1 fails once, drops to 0 and lets the next delete through. Starting at -1 it
        // only moves further from 0, so the failure lasts until the test clears deleteFailure.
        if (deleteFailure && deleteFailuresLeft != 0) {
            --deleteFailuresLeft;
            std::rethrow_exception(deleteFailure);
        }
        co_return;
    }
    QCoro::Task<> deleteSessionNote(QString, QString) override
    {
        ++noteDeletes;
        // Set to 2, this makes two calls throw and the third succeed.
        if (noteFailures > 0) {
            --noteFailures;
            throw std::runtime_error("network down");
        }
        co_return;
    }

    QCoro::Task<CloudSessionDeletionState> probeSessionDeletion(QString, QString) override
    {
        ++probes;
        // Scripted answers win over probeFailure, which counts only while the list is empty. With
        // neither set the probe still throws, so a test that forgot to script it does not get a
        // made-up state.
        if (!probeAnswers.empty()) {
            const auto answer = probeAnswers.front();
            // With answers A and B, the first probe gives A and later ones B.
            if (probeAnswers.size() > 1)
                probeAnswers.erase(probeAnswers.begin());
            co_return answer;
        }
        std::rethrow_exception(probeFailure ? probeFailure : std::make_exception_ptr(std::runtime_error("no answer")));
    }
    // Returns the session marked as saved with a fixed hash, which a test can look for in the sync
    // state to see that the result of this save was stored.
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
    QStringList deletedIds;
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

// Does no syncing: a pass only notes whether it was to include a cloud pull, and the session asked
// for comes back unchanged.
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

class SyncEngineTest : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        db = &openDb();
        stores = std::make_unique<SessionSyncLocalStores>(*db, dir.path(), time);
        // Shortcuts into stores, which keeps ownership; they are valid only as long as it lives.
        payloads = stores->payloads.get();
        syncState = stores->syncState.get();
        mirror = stores->mirror.get();
        outbox = stores->outbox.get();
    }
    void TearDown() override
    {
        // Null when a test never called makeEngine. Otherwise a running sync gets up to two
        // seconds to end, and dispose runs to completion before the engine is destroyed, while the
        // stores and database are still there.
        if (engine) {
            waitUntil([&] { return !engine->isSyncing(); }, 2000);
            runTask(engine->dispose());
            engine.reset();
        }
        DatabaseFixture::TearDown();
    }
    void makeEngine(bool withCloud = true)
    {
        // Without a cloud the engine gets a null pointer. The fake time is passed for both clock
        // arguments, so advancing it moves both together.
        engine = std::make_unique<SyncingSessionRecordingRepository>(auth, withCloud ? &cloud : nullptr, *mirror,
            nullptr, *outbox, CloudAttestationWait {}, *syncState, *payloads, guard, gate, time, time);
        // Set before settle lets posted events run, so that a pass started by one of them finds
        // its body.
        engine->setSyncPassBody(&body);
        settle();
    }
    // Lets posted account events and their store writes finish: each round hands what is
    // posted its turn, then makes one trip through the database thread, behind every write
    // queued before it.
    void settle()
    {
        // A finished write may post an event that queues another write, so one round is not
        // enough. Five bound the wait; a longer chain needs waitUntil.
        for (int i = 0; i < 5; ++i) {
            drainPostedEvents();
            runTask(db->select("SELECT 1"));
        }
        drainPostedEvents();
    }
    void signIn(const QString &uid)
    {
        auth.signIn(uid);
        // The account change reaches the state store later than the call. If it does not arrive,
        // the ASSERT leaves this helper only, not the test.
        ASSERT_TRUE(waitUntil([&] { return syncState->activeUserId() == uid; }));
        settle();
    }
    // Writes straight to the local stores, past the engine. Without an owner the session is stored
    // as belonging to no recorded user.
    void store(const SessionRecordingSummary &s, std::optional<QString> owner = std::nullopt)
    {
        runTask(mirror->saveSession(s));
        if (owner)
            runTask(syncState->rememberSessionOwner(s.storageKey(), owner, s.id));
    }
    // The session must exist, as the optional is dereferenced unchecked. To test for absence, call
    // loadSessionByStorageKey itself.
    SessionRecordingSummary stored(const QString &key) { return *runTask(mirror->loadSessionByStorageKey(key)); }
    bool pendingFor(const QString &user, const QString &key)
    {
        return syncState->pendingSessionIdsForUser(user).contains(key);
    }
    // Dead letters are included: two deletions that were given up still count as 2 here.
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
    std::unique_ptr<SessionSyncLocalStores> stores;
    FileSessionTelemetryPayloadStore *payloads = nullptr;
    SessionSyncStateStore *syncState = nullptr;
    DesktopSessionMirrorRepository *mirror = nullptr;
    SqlDurableOperationOutbox *outbox = nullptr;
    // Declared last and so destroyed first, ahead of the fakes and stores it refers to.
    std::unique_ptr<SyncingSessionRecordingRepository> engine;
};

} // namespace quintrel::testing
