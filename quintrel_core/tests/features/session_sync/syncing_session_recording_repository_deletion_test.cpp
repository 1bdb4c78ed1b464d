/*
 * Follows a session deletion from deleteSession through its durable outbox row, the remote phase
 * and the local phase to the removal of the stored copy. Outcomes are read from the outbox rows,
 * the mirror, the cleanup guard, the counters of the cloud double and the captured log. Rows that
 * a test queues by hand go in before makeEngine, so the engine meets them as work that was already
 * waiting. Several tests pair with one another: the same cloud refusal, for example, ends in
 * cancellation, completion or a dead letter depending on what a probe of the cloud copy says.
 */
#include "quintrel_core/tests/features/session_sync/sync_engine_test.h"

namespace quintrel::testing {
namespace {

// Covers deletions that must leave the outbox empty or the session in place: refusals while signed
// out, refusals for a user who is not the recorded owner, and a local deletion held back by a
// running export. The signed-out steps have to come first, because nothing in this test signs out
// again after signIn.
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
    // A try block with FAIL is used rather than EXPECT_THROW because the message is checked along
    // with the exception type.
    try {
        runTask(engine->deleteSession(saved));
        FAIL() << "expected a refusal";
    } catch (const SessionSyncStateError &e) {
        EXPECT_STREQ(e.what(), "Sign in to delete this cloud-saved session.");
    }
    // Being signed in is not enough. The owner recorded for the session is still "me", and the
    // active user has to match it.
    signIn("intruder");
    try {
        runTask(engine->deleteSession(saved));
        FAIL() << "expected a refusal";
    } catch (const SessionSyncStateError &e) {
        EXPECT_STREQ(e.what(), "This session belongs to another signed-in account.");
    }
    // A refusal must have no side effect: no queued row that could delete the session later, and a
    // stored copy that still loads.
    EXPECT_TRUE(outstanding().empty());
    EXPECT_TRUE(runTask(mirror->loadSessionByStorageKey("saved")).has_value());

    // A running export keeps a local deletion waiting.
    BroadcastStream<std::monostate> activity;
    // The callback names "busy" as exporting, so the local-only path that succeeded at the top of
    // the test now throws and leaves the session stored.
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

// Tries both save paths after a deletion: saveVideoSyncOffset with a token issued before it, and
// saveImportedSession, which takes no token. Both must return normally, write nothing and log the
// suppression, which is why each case expects a count of 2.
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
        // Sign-in happens at the second case and carries over to the third, so the signed-out case
        // has to stay first in the table.
        if (c.signedIn && !auth.currentSession())
            signIn("me");
        // A new id per case (open-1, open-2, open-3) keeps the deletion of one case from
        // suppressing the saves of the next.
        const QString id = QString("open-%1").arg(++n);
        const auto s = c.cloudSaved ? sampleSession(id) : unsynced(id);
        store(s, c.cloudSaved ? std::optional<QString>("me") : std::nullopt);
        // The video page was opened before the deletion and still holds its token.
        const auto pageToken = gate.issueMutationToken(id);
        runTask(engine->deleteSession(s));
        ASSERT_FALSE(runTask(mirror->loadSessionByStorageKey(id)).has_value());

        // Capturing begins after the deletion, so the count below covers the two saves alone.
        testing::LogCapture logs;
        auto moved = s;
        moved.videoTelemetryOffsetMs = 1'234;
        runTask(engine->saveVideoSyncOffset(moved, pageToken));
        runTask(engine->saveImportedSession(moved));
        EXPECT_EQ(logs.count("Session save ignored because durable deletion is pending."), 2);
        EXPECT_FALSE(runTask(mirror->loadSessionByStorageKey(id)).has_value());
        // The sync bookkeeping must stay gone as well as the session: a dropped save may leave
        // neither a pending mark nor an owner entry for the key.
        EXPECT_FALSE(pendingFor("me", id));
        EXPECT_EQ(syncState->sessionOwnerUserId(id), std::nullopt);
        const auto list = runTask(engine->loadSessions());
        EXPECT_TRUE(std::none_of(list.begin(), list.end(), [&](const auto &x) { return x.id == id; }));
    }
}

// The two rows use the bare session key as their deduplication key and carry an empty payload, so
// the payload cannot name the session. "kept" still yields a reservation, while "a/b" cannot be
// turned into one and must be reported without costing "kept" its protection.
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
    // No lease is handed out for a video change to "kept", which shows that the reservation came
    // back from the queued row.
    EXPECT_FALSE(guard.tryAcquireVideoMutation("kept").has_value());
    // Each rebuild of the reservations names the unreadable row, and only it.
    EXPECT_GE(logs.count("Durable cleanup reservation identity could not be projected."), 1);
    // How often the reservations are rebuilt is not fixed, hence the lower bound above and the
    // check of every matching record here.
    for (const auto &record : logs.records) {
        if (record.message != "Durable cleanup reservation identity could not be projected.")
            continue;
        EXPECT_EQ(record.level, LogLevel::error);
        EXPECT_EQ(record.fields["kind"], "session.video.delete");
        EXPECT_EQ(record.fields["operationId"], "video-a/b");
    }
}

// Requests the same deletion twice with nowhere to send it. The row must wait in its remote phase
// with the reason recorded, while the session is already hidden from the list, reserved for
// cleanup and closed to saves.
TEST_F(SyncEngineTest, DeletionWithoutCloudStoreStaysQueuedDeduplicatedAndHidden)
{
    // Passing false builds the engine without a cloud store, so the remote phase cannot complete
    // and the row stays available for inspection.
    makeEngine(false);
    signIn("me");
    const auto s = sampleSession("d1");
    store(s, QString("me"));
    testing::LogCapture logs;
    runTask(engine->deleteSession(s));
    runTask(engine->deleteSession(s));
    const auto queued = outstanding();
    ASSERT_EQ(queued.size(), 1u);
    // The key is a JSON array of the operation kind, the owner and the storage key. The second
    // request produces the same text and so finds the existing row, whereas another owner or key
    // would give a separate row.
    EXPECT_EQ(queued[0].deduplicationKey, QString(R"(["session.delete","me","d1"])"));
    EXPECT_EQ(queued[0].phase, QString("remote_pending"));
    EXPECT_EQ(queued[0].payload["ownerUserId"], "me");
    EXPECT_EQ(queued[0].lastErrorCode, QString("cloud_store_unavailable"));
    // Both requests count as queued in the log, although the second one added no row.
    EXPECT_EQ(logs.count("Session deletion queued durably."), 2);
    EXPECT_TRUE(guard.isCleanupActive("d1"));

    const auto list = runTask(engine->loadSessions());
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const auto &x) { return x.id == "d1"; }));
    // Saves of a session being deleted are dropped.
    runTask(engine->saveImportedSession(s));
    EXPECT_EQ(logs.count("Session save ignored because durable deletion is pending."), 1);
}

// Queues a deletion under "me" for both keys, but records "me" as owner for q1 alone. Nobody is
// signed in, so the check before a save has to go by the recorded owner and not by the active
// user.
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
    // The count is still 1, so the save of q2 was not suppressed even though a row for that key
    // exists under "me".
    EXPECT_EQ(logs.count("Session save ignored because durable deletion is pending."), 1);
}

// A deletion may reach the cloud only while its owner is signed in. Here nobody is, so the handler
// must keep the row in remote_pending, note the reason and make no cloud call.
TEST_F(SyncEngineTest, DeleteHandlerDefersWhileTheOwnerIsSignedOut)
{
    const auto s = sampleSession("d2");
    store(s, QString("me"));
    runTask(outbox->enqueue(sessionDeleteDeduplicationKey("me", "d2"), "dop_test_1", "remote_pending",
        kSessionDeleteOperationKind, time.nowUtcMs(), encodeSessionDeletePayload("me", s), 1));
    makeEngine();
    runTask(engine->startDurableWork(), &time);
    time.advance(2000);
    // The row exists from the start, so its presence proves nothing. An error code appears once an
    // attempt has been made, which is what the checks below need.
    ASSERT_TRUE(waitUntil([&] { return outstanding().at(0).lastErrorCode.has_value(); }));
    const auto row = outstanding().at(0);
    EXPECT_EQ(row.lastErrorCode, QString("owner_not_active"));
    EXPECT_EQ(row.phase, QString("remote_pending"));
    EXPECT_EQ(cloud.sessionDeletes, 0);
}

// The remote phase succeeds and is recorded as local_pending, then the next step fails once. The
// later attempt must pick up from that checkpoint, because starting again would delete in the
// cloud a second time.
TEST_F(SyncEngineTest, FailureAfterCheckpointRetriesOnlyTheLocalPhase)
{
    makeEngine();
    signIn("me");
    const auto s = sampleSession("d3");
    store(s, QString("me"));
    cloud.noteFailures = 1;
    runTask(engine->deleteSession(s));
    // deleteSession returned normally despite the failure. The row carries the remaining work, and
    // the local copy stays until that work is done.
    auto row = outstanding();
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0].phase, QString("local_pending"));
    EXPECT_EQ(cloud.sessionDeletes, 1);
    EXPECT_TRUE(runTask(mirror->loadSessionByStorageKey("d3")).has_value());

    // Advancing by the retry cap makes the second attempt due without tying the test to the exact
    // delay chosen after one failure.
    time.advance(DurableOperationProcessor::retryCapMs);
    ASSERT_TRUE(waitUntil([&] { return outstanding().empty(); }));
    // sessionDeletes stays at 1 while noteDeletes reaches 2, one failed call and one that worked:
    // the retry repeated the step after the checkpoint and not the one before it.
    EXPECT_EQ(cloud.sessionDeletes, 1);
    EXPECT_EQ(cloud.noteDeletes, 2);
    EXPECT_FALSE(runTask(mirror->loadSessionByStorageKey("d3")).has_value());
    EXPECT_FALSE(guard.isCleanupActive("d3"));
}

// When the cloud refuses a delete, a probe decides what the refusal means. The copy is still
// present here, so the caller gets a permanent failure, the row is withdrawn, and the session is
// listed and unreserved as before.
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

// The refusal is the same as in the test before, but the probe reports the copy as deleted. The
// goal is already met, so the deletion finishes normally, with no exception, no remaining row and
// no failure in the log.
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

// The deduplication key cannot be parsed, but the payload still names "hidden" as the local key,
// and that is enough to keep the session out of the list. One bad row must not make the whole load
// fail, so "shown" has to appear.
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
    // The report carries the operation id and the payload version, which identify the row when its
    // key cannot be read.
    EXPECT_EQ(report->fields["operationId"], "dop_bad");
    EXPECT_EQ(report->fields["payloadVersion"], 1);
}

// This test sets no probe answer, and the refusal ends as a dead letter instead of a cancellation.
// deleteSession returns normally here, so the failure shows in the dead-letter row and not as an
// exception.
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
    // The code is built from a fixed prefix and the two arguments of the exception:
    // "session_delete_", then "cloud_firestore", then "_permission-denied".
    EXPECT_EQ(rows[0].lastErrorCode, QString("session_delete_cloud_firestore_permission-denied"));
    EXPECT_TRUE(rows[0].requiresResolution);
}

TEST_F(SyncEngineTest, ASessionStoredUnderAFreshLocalKeyIsDeletedUnderThatKey)
{
    // The sync pass keeps a second account's copy of "twin" under "twin__2".
    auto theirs = sampleSession("twin");
    auto mine = sampleSession("twin");
    mine.localKey = QStringLiteral("twin__2");
    store(theirs, QString("other"));
    store(mine, QString("me"));
    makeEngine();
    signIn("me");
    runTask(engine->deleteSession(mine));
    // The cloud knows the session by its id, "twin", while the mirror and the guard use the
    // storage key, "twin__2". Using the id locally would remove the other account's copy, which
    // must still load below.
    EXPECT_EQ(cloud.deletedIds.join(',').toStdString(), "twin");
    EXPECT_TRUE(outstanding().empty());
    EXPECT_TRUE(runTask(outbox->deadLetters(QStringList(kSessionDeleteOperationKind))).empty());
    EXPECT_FALSE(runTask(mirror->loadSessionByStorageKey("twin__2")).has_value());
    EXPECT_TRUE(runTask(mirror->loadSessionByStorageKey("twin")).has_value());
    EXPECT_FALSE(guard.isCleanupActive("twin__2"));
}

// A queued payload has to agree with the owner and storage key in its deduplication key. Identity
// fields that are missing are accepted, as in "bare", but fields that contradict the key are not.
TEST_F(SyncEngineTest, AQueuedDeletionsPayloadIsCheckedAgainstTheKeyItWasQueuedUnder)
{
    struct Case {
        const char *key;
        // Edits a correctly encoded payload just before it is queued, so a case differs from a
        // good row by this change alone.
        std::function<void(Json &)> adjust;
        const char *deadLetterCode; // none: the payload decodes
    };
    // The last two cases stop at different points: a string in place of the session object is
    // invalid, while an object holding nothing but an id has the right shape but does not decode,
    // and counts as stale.
    const Case cases[] = {
        {"as-written", [](Json &) {}, nullptr},
        {"fresh__2", [](Json &) {}, nullptr},
        {"bare", [](Json &p) { p.erase("ownerUserId"); p.erase("localKey"); }, nullptr},
        {"other-key", [](Json &p) { p["localKey"] = "elsewhere"; }, "session_delete_payload_identity_mismatch"},
        {"other-owner", [](Json &p) { p["ownerUserId"] = "other"; }, "session_delete_payload_identity_mismatch"},
        {"not-an-object", [](Json &p) { p["session"] = "s"; }, "session_delete_payload_invalid"},
        {"undecodable", [](Json &p) { p["session"] = Json {{"id", "undecodable"}}; }, "session_delete_payload_stale"},
    };
    for (const Case &c : cases) {
        // The part before "__" becomes the session id. "fresh__2" gives the id "fresh" with the
        // local key "fresh__2", while "bare" has no separator, so its id equals the key and no
        // local key is set here.
        auto s = sampleSession(QString::fromLatin1(c.key).section("__", 0, 0));
        if (s.id != QString::fromLatin1(c.key))
            s.localKey = QString::fromLatin1(c.key);
        store(s, QString("me"));
        Json payload = encodeSessionDeletePayload("me", s);
        c.adjust(payload);
        runTask(outbox->enqueue(sessionDeleteDeduplicationKey("me", c.key), QString("dop_") + c.key,
            "remote_pending", kSessionDeleteOperationKind, time.nowUtcMs(), payload, 1));
    }
    makeEngine(false); // no cloud store: no recovery touches the dead letters
    signIn("me");
    engine->setSyncPassBody(nullptr);
    // Without a cloud store a payload that decodes defers at the remote phase; one that does not
    // is a dead letter with the reason.
    runTask(engine->synchronize(false));
    const auto rows = runTask(outbox->deadLetters(QStringList(kSessionDeleteOperationKind)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto &r) { return r.id == QString("dop_") + c.key; });
        if (c.deadLetterCode) {
            ASSERT_NE(row, rows.end());
            EXPECT_EQ(row->lastErrorCode.value_or(QString()).toStdString(), c.deadLetterCode);
        } else {
            EXPECT_EQ(row, rows.end());
        }
    }
}

// Export activity is only a hint to try again. A burst of events must end in one replay pass, run
// after a full second without a further event.
TEST_F(SyncEngineTest, ExportActivityBurstWakesDeferredDeletionOnceAfterOneSecond)
{
    makeEngine();
    signIn("me");
    bool exporting = true;
    BroadcastStream<std::monostate> activity;
    // The callback reads the flag by reference, so the test can end the export later without
    // attaching anything new.
    engine->attachVideoExportActivity(activity, [&exporting]() -> QCoro::Task<std::optional<QSet<QString>>> {
        co_return exporting ? QSet<QString> {"e1"} : QSet<QString> {};
    });
    // Before durable work was asked for, activity wakes nothing.
    activity.publish({});
    time.advance(1500);

    const auto s = sampleSession("e1");
    store(s, QString("me"));
    // A cloud-saved deletion blocked by an export is queued and deferred, whereas the local-only
    // one in the first test throws.
    runTask(engine->deleteSession(s));
    ASSERT_EQ(outstanding().size(), 1u);
    EXPECT_EQ(outstanding().at(0).lastErrorCode, QString("video_export_in_flight"));

    exporting = false;
    testing::LogCapture logs;
    // Each event restarts the one-second wait. Events at 0, 500 and 1000 ms move the replay to
    // 2000 ms, so the row is still there at 1900 ms and the pass has run by 2100 ms.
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
    // Settling once more gives an unwanted second pass the chance to show up before the count is
    // checked.
    settle();
    EXPECT_TRUE(outstanding().empty());
    EXPECT_EQ(logs.count("Durable session deletion replay pass completed."), 1);
    std::vector<std::string> fieldNames;
    for (auto it = logs.find("Durable session deletion replay pass completed.")->fields.begin();
         it != logs.find("Durable session deletion replay pass completed.")->fields.end(); ++it)
        fieldNames.push_back(it.key());
    // The expected names are not in alphabetical order, so this fixes the order in which the
    // fields are written as well as the set.
    EXPECT_EQ(fieldNames, (std::vector<std::string> {"completed", "failed", "deferred", "deadLettered", "superseded", "forced"}));
    EXPECT_TRUE(logs.find("Durable session deletion replay pass completed.")->fields["forced"].is_boolean());
    EXPECT_EQ(cloud.sessionDeletes, 1);
}

} // namespace
} // namespace quintrel::testing
