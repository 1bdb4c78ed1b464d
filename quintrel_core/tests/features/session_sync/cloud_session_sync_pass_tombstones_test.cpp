/*
 * Follows a deletion from the install that makes it to the install that still holds a copy.
 * Deleting marks the cloud index row as deleted, and the next pull elsewhere meets that tombstone
 * and removes the local session with its file. The removal is put off while the copy owes changes,
 * video work or an export holds it, export activity cannot be read, or the local store cannot
 * delete the file. A deferred tombstone is not lost: a later pass meets it again and finishes the
 * job.
 */
#include "quintrel_core/tests/features/session_sync/two_install_sync_test.h"

namespace quintrel::testing {
namespace {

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
    // Marked after the second install's sync, so the change is still owed when the tombstone for
    // s2 arrives.
    runTask(second->syncState->markPending("s2", user, "s2"));

    runTask(first->engine->deleteSession(*first->session("s1")));
    runTask(first->engine->deleteSession(*first->session("s2")));
    EXPECT_FALSE(first->session("s1").has_value());
    // The index row outlives the session. Its deleted flag is how the other install learns of the
    // deletion.
    const auto row = cloudDocument("users/" + user + "/sessionIndex/s1");
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["deleted"], true);

    time.advance(1000);
    second->sync(true);
    EXPECT_FALSE(second->session("s1").has_value());
    EXPECT_FALSE(QFileInfo::exists(second->folder + "/sessions/s1/gps.csv"));
    EXPECT_TRUE(second->session("s2").has_value()); // owed here: the tombstone waits
    // The waiting tombstone of s2 is not counted as a removal, hence 1 and not 2.
    EXPECT_NE(logs.find("Cloud session pull imported 0 and removed 1 session(s)."), nullptr);
}

TEST_F(TwoInstallSyncTest, ACloudDeletionWaitsWhileVideoWorkHoldsTheSession)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    second->sync(true);
    ASSERT_TRUE(second->session("s1"));
    runTask(second->engine->ensureTelemetryDownloaded(*second->session("s1")));
    runTask(first->engine->deleteSession(*first->session("s1")));

    // The returned hold keeps the session reserved until release() is called, so it has to stay in
    // scope across the next sync.
    auto videoWork = second->guard.tryAcquireVideoMutation("s1");
    ASSERT_TRUE(videoWork);
    time.advance(1000);
    second->sync(true);
    EXPECT_TRUE(second->session("s1").has_value());
    // Putting off the deletion must leave the session and its file both in place; losing just one
    // would leave a half-deleted copy.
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
    // The engine in second watches this local, but second belongs to the fixture and would outlive
    // it. That is why the test ends by resetting second.
    BroadcastStream<std::monostate> activity;
    // The callback captures exports by reference, so changing that variable between passes changes
    // the answer the engine gets. Throwing stands for activity that cannot be determined, which
    // must block the deletion just as a running export does.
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
    // The stuck case destroys gps.csv and does not put it back, so a second case of that kind
    // would fail at its QFile::remove.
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
            // The inner folder keeps the outer one from being empty, so removing it as an empty
            // directory fails too.
            ASSERT_TRUE(QDir().mkpath(gps + "/inside"));
        }
        // Without this, the searches below could match a record left by the previous case.
        logs.records.clear();
        time.advance(1000);
        second->sync(true);

        const LogRecord *deferred = logs.find(QString::fromUtf8(c.message));
        ASSERT_NE(deferred, nullptr);
        // A running export and a stuck store are expected delays and log at info; unreadable
        // activity is a warning and carries an errorType.
        EXPECT_EQ(deferred->level, c.level);
        EXPECT_EQ(deferred->fields.value("operation", ""), "apply_cloud_delete");
        if (c.exports == Exports::unreadable) {
            EXPECT_FALSE(deferred->fields.value("errorType", "").empty());
        }
        EXPECT_TRUE(second->session("s1").has_value());
        // Owner and hash must survive the deferral together with the session, since the copy still
        // belongs to this user until it is really removed.
        EXPECT_EQ(second->syncState->sessionOwnerUserId("s1"), user);
        EXPECT_TRUE(second->syncState->sessionCloudHashForUser(user, "s1").has_value());
        // A pass with a deferred deletion does not count as a landed full pull, so the time is
        // empty even though an earlier pull succeeded.
        EXPECT_FALSE(second->engine->lastFullPullAt().has_value());
        // The plan message is matched by its start and its last counter, which leaves the counters
        // in between free to vary.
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
} // namespace quintrel::testing
