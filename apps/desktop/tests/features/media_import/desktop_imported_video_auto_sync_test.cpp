/*
 * Drives the automatic sync queue with runners the tests control, and checks order, phases,
 * notifications and log entries. Most tests hold each run open on a promise, so a session stays in
 * its syncing phase until the test resolves it; one test uses a runner that throws or returns
 * straight away. Queuing a session only schedules work, so posted events have to be drained before
 * a run can be seen to start. The tests then read the queue through its statuses and compare them
 * with the ids the runner recorded.
 */
#include "apps/desktop/features/media_import/desktop_imported_video_auto_sync.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <gtest/gtest.h>

#include <map>

namespace quintrel {
namespace {

SessionRecordingSummary syncSession(const QString &id)
{
    SessionRecordingSummary s;
    s.id = id;
    return s;
}

// A runner whose syncs end when the test says so.
struct HeldRunner {
    QStringList started;
    // Keyed by session id, so a second run of the same session replaces the earlier promise and
    // finish() resolves the latest one. Here and in the map below, entries stay after a run ends.
    std::map<QString, std::shared_ptr<SharedPromise<std::optional<DesktopImportedVideoSyncResult>>>> pending;
    // The check each run was given, kept so that a test can ask at any moment whether that run has
    // been superseded.
    std::map<QString, std::function<bool()>> superseded;
    // The returned callable captures this, so the HeldRunner has to outlive the queue that uses
    // it. The tests declare it before the queue for that reason: locals are destroyed in reverse
    // order.
    DesktopImportedVideoAutoSync::Runner runner()
    {
        return [this](SessionRecordingSummary session, QSet<QString>, std::function<bool()> given)
                   -> QCoro::Task<std::optional<DesktopImportedVideoSyncResult>> {
            started.append(session.id);
            superseded[session.id] = std::move(given);
            auto promise = std::make_shared<SharedPromise<std::optional<DesktopImportedVideoSyncResult>>>();
            pending[session.id] = promise;
            // From here on the coroutine uses only its own locals, so resuming it does not depend
            // on the captured this.
            auto future = promise->future();
            co_return co_await future;
        };
    }
    // Ends the held run of a session that has already started; at() throws for an id with no run.
    // Draining before returning lets the queue record the result and start the next session, so
    // callers can check both right away.
    void finish(const QString &id, std::optional<DesktopImportedVideoSyncResult> result)
    {
        pending.at(id)->setValue(result);
        drainPostedEvents();
    }
};

std::vector<std::pair<QString, DesktopImportedVideoSyncPhase>> phasesOf(const DesktopImportedVideoAutoSync &sync)
{
    std::vector<std::pair<QString, DesktopImportedVideoSyncPhase>> phases;
    for (const auto &status : sync.statuses())
        phases.emplace_back(status.session.id, status.phase);
    return phases;
}

using Phase = DesktopImportedVideoSyncPhase;

TEST(DesktopImportedVideoAutoSync, SyncsSessionsQueuedTogetherOneAfterAnotherInOrder)
{
    testing::LoggingTestScope logging;
    HeldRunner runner;
    DesktopImportedVideoAutoSync sync(runner.runner());
    int notified = 0;
    auto listening = sync.watchChanges([&] { ++notified; });
    for (const char *id : {"a", "b", "c"})
        sync.enqueue(syncSession(QString::fromLatin1(id)), {QStringLiteral("gopro")});
    EXPECT_TRUE(runner.started.isEmpty()); // nothing starts inside the caller's turn
    EXPECT_EQ(notified, 3);
    drainPostedEvents();
    EXPECT_EQ(runner.started, QStringList({QStringLiteral("a")}));
    EXPECT_EQ(phasesOf(sync), (std::vector<std::pair<QString, Phase>> {{"a", Phase::syncing}, {"b", Phase::queued}, {"c", Phase::queued}}));

    // Ending "a" is enough to start "b", with no further call on the queue; "c" still waits.
    runner.finish(QStringLiteral("a"), DesktopImportedVideoSyncResult {QStringLiteral("chirp"), false, true});
    EXPECT_EQ(runner.started, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    runner.finish(QStringLiteral("b"), DesktopImportedVideoSyncResult {std::nullopt, false, false});
    runner.finish(QStringLiteral("c"), std::nullopt);
    EXPECT_EQ(phasesOf(sync), (std::vector<std::pair<QString, Phase>> {{"a", Phase::done}, {"b", Phase::done}, {"c", Phase::done}}));
    EXPECT_EQ(sync.statusFor(QStringLiteral("a"))->result->appliedSource, QStringLiteral("chirp"));

    QStringList results;
    for (const DiagnosticLogEntry &entry : logging.entries()) {
        if (entry.message == u"Imported video sync ended." && entry.fields)
            results.append(QString::fromStdString(entry.fields->value("result", std::string())));
    }
    // The three endings log differently: an applied source logs its own name, a result without a
    // source here logs "nothingToSearch", and no result at all logs "notRun".
    EXPECT_EQ(results, QStringList({QStringLiteral("chirp"), QStringLiteral("nothingToSearch"), QStringLiteral("notRun")}));

    // A session queued again starts over; a later one waits for the running sync.
    sync.enqueue(syncSession(QStringLiteral("a")), {});
    drainPostedEvents();
    sync.enqueue(syncSession(QStringLiteral("d")), {});
    // The runs so far are a, b, c and a again, which makes four; "d" is queued but not started.
    EXPECT_EQ(runner.started.size(), 4);
    // Drops the finished "b" and "c" and keeps "a", which is syncing again, and "d", which waits.
    sync.forgetFinished();
    EXPECT_EQ(phasesOf(sync), (std::vector<std::pair<QString, Phase>> {{"a", Phase::syncing}, {"d", Phase::queued}}));
    runner.finish(QStringLiteral("a"), std::nullopt);
    runner.finish(QStringLiteral("d"), std::nullopt);
    EXPECT_EQ(phasesOf(sync), (std::vector<std::pair<QString, Phase>> {{"a", Phase::done}, {"d", Phase::done}}));
}

TEST(DesktopImportedVideoAutoSync, AFailingRunnerEndsItsSessionWithoutResultAndTheQueueGoesOn)
{
    testing::LoggingTestScope logging;
    QStringList started;
    DesktopImportedVideoAutoSync sync([&](SessionRecordingSummary session, QSet<QString>, std::function<bool()>)
                                          -> QCoro::Task<std::optional<DesktopImportedVideoSyncResult>> {
        started.append(session.id);
        if (session.id == u"a")
            throw std::runtime_error("detector broke");
        co_return DesktopImportedVideoSyncResult {};
    });
    sync.enqueue(syncSession(QStringLiteral("a")), {});
    sync.enqueue(syncSession(QStringLiteral("b")), {});
    // This runner never waits on anything, so one drain carries both sessions to their end.
    drainPostedEvents();
    EXPECT_EQ(started, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(sync.statusFor(QStringLiteral("a"))->phase, Phase::done);
    // A failed run still reaches the done phase; the empty result is what sets it apart from a run
    // that returned one.
    EXPECT_FALSE(sync.statusFor(QStringLiteral("a"))->result);
    ASSERT_EQ(logging.backend->errors.size(), 1u);
    EXPECT_EQ(logging.backend->errors.front().reason, QStringLiteral("imported_video_auto_sync_failed"));
}

TEST(DesktopImportedVideoAutoSync, DisposeAbandonsWaitingSessionsAndIgnoresLaterOnes)
{
    testing::LoggingTestScope logging;
    HeldRunner runner;
    DesktopImportedVideoAutoSync sync(runner.runner());
    for (const char *id : {"a", "b", "c"})
        sync.enqueue(syncSession(QString::fromLatin1(id)), {});
    drainPostedEvents();
    sync.dispose();
    int notified = 0;
    auto listening = sync.watchChanges([&] { ++notified; });
    sync.enqueue(syncSession(QStringLiteral("d")), {});
    // The held run outlives dispose(). Its ending changes no status, notifies nobody and starts
    // nothing, so "a" stays in the syncing phase below.
    runner.finish(QStringLiteral("a"), DesktopImportedVideoSyncResult {});
    EXPECT_EQ(runner.started, QStringList({QStringLiteral("a")}));
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(sync.statusFor(QStringLiteral("a"))->phase, Phase::syncing);
    bool logged = false;
    for (const DiagnosticLogEntry &entry : logging.entries())
        logged = logged || (entry.message == u"Automatic sync of imported video abandoned before its turn." && entry.fields && entry.fields->value("sessions", 0) == 2);
    // The count is 2 because only "b" and "c" were waiting: "a" was already running, and "d" came
    // after dispose().
    EXPECT_TRUE(logged);
}

// A choice on the session's open page: its running sync is told to apply nothing, its waiting
// ones go at once, and other sessions are left alone.
TEST(DesktopImportedVideoAutoSync, ASupersededSessionsRunAppliesNothingAndItsWaitingSyncsGo)
{
    HeldRunner runner;
    DesktopImportedVideoAutoSync sync(runner.runner());
    // Leaves one sync of "a" running, "b" next and a second sync of "a" waiting behind it.
    for (const char *id : {"a", "b", "a"})
        sync.enqueue(syncSession(QString::fromLatin1(id)), {});
    drainPostedEvents();
    ASSERT_EQ(runner.started, QStringList({QStringLiteral("a")}));
    EXPECT_TRUE(sync.isActiveFor(QStringLiteral("a")));
    EXPECT_FALSE(runner.superseded.at(QStringLiteral("a"))());
    const std::optional<quint64> queuedLast = sync.activeSyncFor(QStringLiteral("a"));
    ASSERT_TRUE(queuedLast.has_value());
    EXPECT_NE(queuedLast, sync.activeSyncFor(QStringLiteral("b")));
    int notified = 0;
    auto listening = sync.watchChanges([&] { ++notified; });

    sync.supersede(QStringLiteral("a"));
    EXPECT_TRUE(runner.superseded.at(QStringLiteral("a"))());
    EXPECT_EQ(notified, 1);
    // The page must not take what still runs for a new import of the session.
    EXPECT_EQ(sync.activeSyncFor(QStringLiteral("a")), queuedLast);
    // Still running: the session shows its sync until the run ends.
    EXPECT_EQ(phasesOf(sync), (std::vector<std::pair<QString, Phase>> {{"a", Phase::syncing}, {"b", Phase::queued}}));
    runner.finish(QStringLiteral("a"), DesktopImportedVideoSyncResult {std::nullopt, false, true});
    runner.finish(QStringLiteral("b"), std::nullopt);
    // The second sync of "a" was dropped by supersede(), so it does not run after "b".
    EXPECT_EQ(runner.started, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(sync.isActiveFor(QStringLiteral("a")));
    EXPECT_EQ(sync.activeSyncFor(QStringLiteral("a")), std::nullopt);

    // Superseded while it waits: it ends without running; a later import of it runs again.
    sync.enqueue(syncSession(QStringLiteral("c")), {});
    sync.enqueue(syncSession(QStringLiteral("d")), {});
    sync.supersede(QStringLiteral("d"));
    EXPECT_EQ(sync.statusFor(QStringLiteral("d"))->phase, Phase::done);
    EXPECT_FALSE(sync.isActiveFor(QStringLiteral("d")));
    sync.supersede(QStringLiteral("nobody"));
    drainPostedEvents();
    runner.finish(QStringLiteral("c"), std::nullopt);
    // Three runs: a, b and c. The superseded "d" was passed over.
    EXPECT_EQ(runner.started.size(), 3);
    sync.enqueue(syncSession(QStringLiteral("d")), {});
    drainPostedEvents();
    EXPECT_EQ(runner.started.last(), QStringLiteral("d"));
    // The new run gets a check that answers false, so the earlier supersede() does not carry over
    // to it.
    EXPECT_FALSE(runner.superseded.at(QStringLiteral("d"))());
    runner.finish(QStringLiteral("d"), std::nullopt);
}

} // namespace
} // namespace quintrel
