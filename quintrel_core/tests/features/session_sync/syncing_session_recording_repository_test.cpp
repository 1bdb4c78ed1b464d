/*
 * Exercises the engine's save paths and its handling of the active user. Saves are checked for the
 * owner they record, the state they store and whether they mark the session as pending. Offsets,
 * alignments and notes are checked for which writes must be refused, dropped or skipped. The
 * account test follows adoption, sign-out and shutdown, each of which must take effect once
 * however often it is triggered.
 */
#include "quintrel_core/tests/features/session_sync/sync_engine_test.h"

namespace quintrel::testing {
namespace {

// A session that was never stored is claimed by the signed-in user, while one already stored
// without an owner is not. Being queued needs an owner equal to the active user and a recording
// that has ended.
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
        // Set-up is finished by now, so the counts cover the save alone.
        testing::LogCapture logs;
        if (c.imported)
            runTask(engine->saveImportedSession(s));
        else
            runTask(engine->saveVideoSyncOffset(s, gate.issueMutationToken(s.id)));
        const auto saved = stored(s.id);
        EXPECT_EQ(saved.firebaseSaveState, c.expectedState);
        // Pending is looked up under "me" in every case, so for the session owned by "other" this
        // shows that the save did not queue it for the wrong account.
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

// A video deletion invalidates the tokens issued before it, and an offset measured against the old
// video must not return. A save without a token keeps the stored offset and succeeds, while a save
// with an old token is refused outright.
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
    // The rest of the save goes through. Just the offset of 500 is replaced by the stored 100.
    runTask(engine->saveImportedSession(later));
    EXPECT_EQ(stored("v1").videoTelemetryOffsetMs, 100);
    EXPECT_EQ(logs.count("Stale video sync offset suppressed after video deletion."), 1);

    EXPECT_THROW(runTask(engine->saveVideoSyncOffset(later, staleToken)), SessionVideoDeletionPendingError);
    EXPECT_EQ(stored("v1").videoTelemetryOffsetMs, 100);

    // A token issued after the invalidation is current, so the offset is accepted and gets an
    // alignment id of its own that waits to be published.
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
    // This mark belongs to a different account and has to be gone once the new user is adopted.
    runTask(syncState->markPending("theirs", QString("someone-else"), "theirs"));
    makeEngine();
    std::vector<bool> syncing;
    auto sub = engine->sessionSyncingChanges().subscribe([&](const bool &v) { syncing.push_back(v); });
    testing::LogCapture logs;

    signIn("user-abcdefghij");
    // The log shows the last eight characters of the id, so "user-abcdefghij" becomes
    // "...cdefghij".
    EXPECT_EQ(logs.count("Active session sync user changed: user=...cdefghij."), 1);
    EXPECT_TRUE(syncState->pendingSessionIdsForUser("someone-else").isEmpty());
    // Signing in again as the same user is not a change, so the count must stay at 1.
    auth.signIn("user-abcdefghij");
    settle();
    EXPECT_EQ(logs.count("Active session sync user changed: user=...cdefghij."), 1);

    // A sync is requested just before the sign-out, so the engine has to stop cleanly: isSyncing
    // is false and the last value sent to subscribers is false too.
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

// Notes are trimmed before they are compared and stored. Text that differs only in outer spaces is
// therefore no change, and it is neither written nor logged.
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
    // Notes for a session that is not stored are ignored without an exception and without a log
    // line.
    runTask(engine->saveSessionNotes(sampleSession("missing"), QString("x")));
    EXPECT_EQ(logs.count("Session notes saved."), 1);
}

} // namespace
} // namespace quintrel::testing
