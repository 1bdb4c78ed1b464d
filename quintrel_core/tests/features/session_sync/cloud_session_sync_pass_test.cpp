/*
 * Runs whole sync passes between two installs that share one user and one cloud backend. Data goes
 * from a local import through the first install's push to an index row and a session document, and
 * the second install's pull reads them back; telemetry bytes follow later, on request. The
 * remembered hash, the saved time and the failed attempts decide whether a later pass fetches a
 * session again. One test calls the planning directly with hand-made rows, while the others go
 * through sync.
 */
#include "quintrel_core/tests/features/session_sync/two_install_sync_test.h"

namespace quintrel::testing {
namespace {

TEST_F(TwoInstallSyncTest, ASessionSavedOnOneInstallArrivesOnTheOtherWithItsHashAndTelemetryBytes)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    const auto pushed = first->session("s1");
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->firebaseSaveState, SessionFirebaseSaveState::saved);
    EXPECT_TRUE(pushed->telemetryStreams[0].storagePath.has_value());
    // The push clears the local authorship mark in the same pass that sets the saved state and
    // remembers the cloud hash.
    EXPECT_FALSE(first->syncState->isAuthoredLocally("s1"));
    const auto firstHash = first->syncState->sessionCloudHashForUser(user, "s1");
    ASSERT_TRUE(firstHash);
    EXPECT_EQ(logs.count("Pushed sessions authored on this install."), 1);

    second->sync(true);
    const auto pulled = second->session("s1");
    ASSERT_TRUE(pulled);
    // Both installs must hold the same hash: it is what lets the last pull of this test count the
    // row as skipped_unchanged=1.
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
    // This call has to come before the first task is awaited. Once that restore had finished there
    // would be nothing left to join, and the single download counted below would no longer prove
    // sharing.
    auto joining = second->engine->ensureTelemetryDownloaded(*pulled);
    const SessionRecordingSummary restored = runTask(std::move(opening));
    runTask(std::move(joining));
    EXPECT_EQ(second->cloud->downloads, 1);
    EXPECT_EQ(logs.count("On-demand telemetry download requested for opened session."), 1);
    EXPECT_FALSE(restored.cloudTelemetryPendingDownload);
    ASSERT_TRUE(restored.telemetryStreams[0].localPath);
    EXPECT_EQ(second->fileBytes(*restored.telemetryStreams[0].localPath), kGpsCsv);
    // The flag is cleared in the stored session as well as in the returned copy, so the next open
    // finds the telemetry local.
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

TEST_F(TwoInstallSyncTest, FailedPullsBackOffAndParkAfterTheFifth)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    // Stays set through the whole loop, so each load that is due fails in the same way.
    second->cloud->loadFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "internal"));
    const qint64 backoffMs[] = {2'000, 8'000, 30'000, 120'000};
    for (int attempt = 1; attempt <= 5; ++attempt) {
        second->sync(true);
        EXPECT_EQ(second->engine->pullAttempts("s1"), attempt);
        EXPECT_FALSE(second->engine->lastFullPullAt().has_value());
        if (attempt < 5) {
            const auto retryAt = second->engine->pullRetryAtMs("s1");
            ASSERT_TRUE(retryAt);
            // The wait grows with the failures: after the second one the retry time lies 8'000 ms
            // ahead, from index 1. The fifth failure has no entry, because it parks the session
            // instead of setting a time.
            EXPECT_EQ(*retryAt - time.nowUtcMs(), backoffMs[attempt - 1]);
            // Before the retry time the row is backing off and nothing is fetched.
            second->sync(true);
            EXPECT_EQ(second->engine->pullAttempts("s1"), attempt);
            // Moves the clock exactly to the retry time, which already counts as due: the next
            // round expects the attempt count to rise.
            time.advance(backoffMs[attempt - 1]);
        }
    }
    EXPECT_FALSE(second->engine->pullRetryAtMs("s1").has_value());
    EXPECT_EQ(logs.count("Parked cloud pull for session after 5 failed attempt(s); will retry on next launch."), 1);
    second->cloud->loadFailure = nullptr;
    second->sync(true);
    // Loading would work by now, but parking outlasts the fault, so the row is counted as
    // parked_telemetry=1 and stays unpulled.
    EXPECT_FALSE(second->session("s1").has_value());
    EXPECT_NE(logs.find("Cloud session pull plan: references=1 local=0 pull=0 skipped_unchanged=0 parked_telemetry=1 "
                        "backing_off_telemetry=0 missing_summary_hash=0 pending_delete=0 deferred_cloud_delete=0."),
        nullptr);
    EXPECT_FALSE(second->engine->lastFullPullAt().has_value()); // a parked session still needs a pull
}

TEST_F(TwoInstallSyncTest, ACloudIdThatCannotNameAFolderIsSkippedWithAWarning)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    // Another writer leaves a row whose id would climb out of the sessions folder.
    Json row = *cloudDocument("users/" + user + "/sessionIndex/s1");
    // The rest of the row is copied from a valid one, so the id alone sets it apart. The document
    // is named evil; the ".." sits in its id field.
    row["id"] = "..";
    runTask(backend->documents().set(DocumentRef::at("users/" + user + "/sessionIndex/evil"), row));
    second->sync(true);
    EXPECT_EQ(logs.count("Cloud session skipped: its id cannot name a session folder."), 1);
    // One unusable row must not stop the pass: the good row beside it still arrives.
    EXPECT_TRUE(second->session("s1").has_value());
    EXPECT_FALSE(QFileInfo::exists(second->folder + "/sessions/.."));
}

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
    // An equal hash settles it: no pull, even for a row 5 s newer. With differing hashes the row
    // must be newer than the saved time, so +1 ms pulls and -5000 ms does not. A missing stored
    // hash pulls even an older row. Without a saved time the state decides: saved pulls, while
    // pending and notSaved keep the local copy.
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
        // The offset counts from saved even in the cases where the local copy has no saved time of
        // its own.
        const CloudSessionReference row {key, saved.addMSecs(c.rowOffsetMs), c.rowHash, false};
        EXPECT_EQ(second->pass->shouldPullCloudSession(row, local), c.pull) << c.name;
    }

    // Deleted rows and rows pending deletion here take no part; a row without a hash is counted.
    const QList<CloudSessionReference> rows {{"a", saved, std::nullopt, false}, {"b", saved, QString("h"), true},
        {"c", saved, QString("h"), false}};
    // Row b drops out by its own deleted flag and c by the set of ids passed in. Row a remains and
    // counts twice, once as a pull and once as a missing hash.
    const CloudSessionPullPlan plan = second->pass->planCloudSessionPull(rows, QSet<QString> {"c"}, {});
    EXPECT_EQ(plan.toPull.size(), 1);
    EXPECT_EQ(plan.toPull[0].id, "a");
    EXPECT_EQ(plan.missingSummaryHash, 1);
}

TEST_F(TwoInstallSyncTest, APassWithNobodySignedInClearsTheActiveUserAndTouchesNothing)
{
    first->importSession("s1", kGpsCsv);
    // Signing out comes before the first pass, so the imported session has never been pushed and
    // must still be pending afterwards.
    runTask(first->auth.signOut());
    first->sync(true);
    EXPECT_FALSE(first->syncState->activeUserId().has_value());
    EXPECT_FALSE(cloudDocument("users/" + user + "/sessions/s1").has_value());
    EXPECT_EQ(first->session("s1")->firebaseSaveState, SessionFirebaseSaveState::pending);
}

} // namespace
} // namespace quintrel::testing
