/*
 * Drives the export view model and the desktop task model against fake queues, a fake clock and a
 * history store kept in a temporary directory. Each test fills the fakes first, then loads or
 * starts the model, then publishes changes and checks state, history, log lines and what reached
 * the fakes. Shared promises act as gates: while one is unset a call stays in flight, which lets a
 * test look at the busy state or overlap a second call. Restart tests build a second model over
 * the same store and fakes, so whatever carries over has come through those. Work that finishes on
 * the event loop has to be pumped before it is checked.
 */
#include "apps/desktop/features/background_tasks/background_tasks_view_model.h"
#include "apps/desktop/features/background_tasks/desktop_background_tasks.h"
#include "apps/desktop/tests/features/background_tasks/background_task_fakes.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// Collects log records for one test. Tests declare it before their fixture, so it is destroyed
// after the fixture and still receives what is logged during teardown.
struct TaskLogCapture {
    std::vector<LogRecord> records;
    TaskLogCapture()
    {
        // The sink keeps a pointer to this object, so a capture must stay where it was built: a
        // copy would leave the sink filling the original's list.
        logbridge::setSinkForTesting([this](const LogRecord &r) { records.push_back(r); });
    }
    // Without this reset the sink would outlive the object and push into a destroyed vector on the
    // next log line.
    ~TaskLogCapture() { logbridge::setSinkForTesting({}); }
    int count(const QString &message) const
    {
        // Matches the whole text exactly, against either the message or the crash reason. A record
        // that carries the text in both fields still counts once.
        int n = 0;
        for (const auto &r : records)
            if (r.message == message || r.crashReason == message)
                ++n;
        return n;
    }
};

// Gives queued events a bounded chance to run: 20 rounds of at most 5 ms, so roughly 100 ms at
// worst. It waits for no condition, which is why tests that need a file to appear or vanish use
// waitUntil first.
void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// ---- export view model ----

struct ViewModelFixture {
    // Declaration order matters here. The model is built from the queue and the clock, and the
    // listener writes to the counter, so the subscription goes first on destruction and the queue
    // and clock go last.
    FakeTime time;
    FakeExportQueue queue;
    BackgroundTasksViewModel model{queue, time};
    int notifications = 0;
    Subscription listening = model.addListener([this] { ++notifications; });
};

// Covers the optimistic cancel: the job shows as cancelled while the request is open, and falls
// back to the queue's own state once the request fails.
TEST(BackgroundTasksViewModel, ShowsACancelAtOnceAndRestoresTheJobWhenTheQueueRefuses)
{
    TaskLogCapture log;
    ViewModelFixture f;
    f.queue.jobs = {exportJob("a", BackgroundExportState::running)};
    runTask(f.model.load());
    f.queue.failCancel = true;
    // Holds the queue's cancel open, so the checks below see the state between the request and its
    // answer.
    f.queue.cancelGate = std::make_shared<SharedPromise<bool>>();

    auto first = f.model.cancelJob("a");
    auto second = f.model.cancelJob("a");
    EXPECT_EQ(f.model.jobs().front().state, BackgroundExportState::cancelled);
    EXPECT_TRUE(f.model.isJobBusy("a"));
    // A list published meanwhile that still shows it running keeps showing it cancelled.
    f.time.advance(5000);
    f.queue.publish({exportJob("a", BackgroundExportState::running)});
    EXPECT_EQ(f.model.jobs().front().state, BackgroundExportState::cancelled);
    // The clock moved 5 seconds after the cancel was asked for, and the finish time matches the
    // later moment. It is therefore not frozen at the time of the request.
    EXPECT_EQ(f.model.jobs().front().finishedAt, f.time.nowUtc());

    // Opening the gate only lets the cancel go on; the refusal comes from failCancel set above.
    f.queue.cancelGate->setValue(true);
    runTask(std::move(first));
    runTask(std::move(second));
    // Two calls for the same job gave one queue request and one pair of log lines, so the second
    // call joined or skipped the first instead of sending its own. Both tasks still complete.
    EXPECT_EQ(f.queue.cancelled, QStringList{"a"});
    EXPECT_EQ(log.count("cancel requested"), 1);
    EXPECT_EQ(log.count("cancel failed"), 1);
    EXPECT_EQ(f.model.jobs().front().state, BackgroundExportState::running);
    EXPECT_FALSE(f.model.isJobBusy("a"));
}

// The model does not filter by its own list, which may lag behind the queue: the id is passed on
// even when the job is finished or absent, and the finished job keeps its state.
TEST(BackgroundTasksViewModel, CancelOfAnUnknownOrFinishedJobStillReachesTheQueue)
{
    ViewModelFixture f;
    f.queue.jobs = {exportJob("done", BackgroundExportState::completed)};
    runTask(f.model.load());
    const int before = f.notifications;
    runTask(f.model.cancelJob("done"));
    runTask(f.model.cancelJob("nope"));
    EXPECT_EQ(f.queue.cancelled, (QStringList{"done", "nope"}));
    EXPECT_EQ(f.model.jobs().front().state, BackgroundExportState::completed);
    // Two cancels give four notifications, which fits one when a job turns busy and one when it is
    // free again. Listeners hear of a cancel even if no job changes state.
    EXPECT_EQ(f.notifications - before, 4);
}

TEST(BackgroundTasksViewModel, PauseAndResumeAreSingleFlight)
{
    TaskLogCapture log;
    ViewModelFixture f;
    f.queue.pauseGate = std::make_shared<SharedPromise<bool>>();
    auto pausing = f.model.pauseAllExports();
    EXPECT_TRUE(f.model.isPauseResumeBusy());
    // Both calls must finish while the gate is still shut. Pause and resume share one busy state,
    // so a resume during a pause is dropped, not queued for later, as the zero resumes below show.
    runTask(f.model.pauseAllExports());
    runTask(f.model.resumeAllExports());
    f.queue.pauseGate->setValue(true);
    runTask(std::move(pausing));
    EXPECT_EQ(f.queue.pauses, 1);
    EXPECT_EQ(f.queue.resumes, 0);
    EXPECT_EQ(log.count("all exports action requested"), 1);
    EXPECT_FALSE(f.model.isPauseResumeBusy());
}

// Finished jobs are ignored, but at least one paused job is required. A plain "all unfinished jobs
// are paused" check would wrongly be true for the empty list and for the list with only completed
// and failed jobs.
TEST(BackgroundTasksViewModel, ExportingIsPausedOnlyWhenEveryUnfinishedJobIsPaused)
{
    using S = BackgroundExportState;
    const struct {
        std::vector<S> states;
        bool paused;
    } cases[] = {
        {{}, false},
        {{S::completed, S::failed}, false},
        {{S::paused, S::completed, S::cancelled}, true},
        {{S::paused, S::queued}, false},
        {{S::paused, S::running}, false},
    };
    for (const auto &c : cases) {
        BackgroundExportJobs jobs;
        for (std::size_t i = 0; i < c.states.size(); ++i)
            jobs.push_back(exportJob(QString::number(i), c.states[i]));
        EXPECT_EQ(backgroundExportsPaused(jobs), c.paused) << c.states.size();
    }
}

TEST(BackgroundTasksViewModel, NothingNotifiesAfterDispose)
{
    ViewModelFixture f;
    f.queue.jobs = {exportJob("a", BackgroundExportState::running)};
    runTask(f.model.load());
    f.queue.cancelGate = std::make_shared<SharedPromise<bool>>();
    auto cancelling = f.model.cancelJob("a");
    f.model.dispose();
    // Counted after dispose, with a cancel still in flight. Both the late answer to that cancel
    // and a fresh list from the queue must leave the number alone.
    const int before = f.notifications;
    f.queue.cancelGate->setValue(true);
    runTask(std::move(cancelling));
    f.queue.publish({});
    EXPECT_EQ(f.notifications, before);
}

// ---- the task model ----

struct TasksFixture {
    // Passing false gives the model a null export service, the case where only imports and sync
    // exist.
    explicit TasksFixture(bool withExports = true) : exportsPresent(withExports) {}
    // A history write the test set off ends here, not parked on the loop past the test.
    ~TasksFixture() { EXPECT_TRUE(waitUntil([this] { return !store.isWriting(); })); }
    QTemporaryDir dir;
    // Noon UTC on a fixed day, so ages such as 30 days and one second come out the same on every
    // run and in every time zone.
    FakeTime time{QDateTime(QDate(2026, 5, 10), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch()};
    BackgroundTaskHistoryStore store{dir.path()};
    FakeImportQueue imports;
    FakeExportFacade exports;
    FakeRevealer revealer;
    bool exportsPresent;
    // Must stay the last member: it is built from the ones above, and members are destroyed in
    // reverse order, so the model goes before the store, queues and clock it uses.
    std::unique_ptr<DesktopBackgroundTasks> model;

    DesktopBackgroundTasks &start()
    {
        model = std::make_unique<DesktopBackgroundTasks>(imports, store, exportsPresent ? &exports : nullptr, time, revealer);
        runTask(model->start());
        settle();
        return *model;
    }
    // Disposes the old model and drains its pending work before the next one loads. The assignment
    // in start() then deletes the old object, so a reference from an earlier start() is dangling
    // after this; read through the model pointer instead.
    void restart()
    {
        model->dispose();
        settle();
        start();
    }
    // Reads back through the store rather than from the model, so it shows what a later start
    // would find. The loop is pumped first to let a write that is under way land.
    BackgroundTaskHistorySnapshot saved()
    {
        settle();
        return runTask(store.load());
    }
};

// Sets just the fields the age and attention rules need; tests add the rest, such as turning the
// record into an export.
BackgroundTaskHistoryRecord failedImportRecord(const QString &id, const QDateTime &finishedAt)
{
    BackgroundTaskHistoryRecord r;
    r.id = id;
    r.kind = BackgroundTaskKind::videoImport;
    r.outcome = BackgroundTaskOutcome::failed;
    r.finishedAt = finishedAt;
    return r;
}

TEST(DesktopBackgroundTasks, RecordsFinishedExportsOnceWithDeliveryAndRetryDescriptor)
{
    TasksFixture f;
    auto done = exportJob("done", BackgroundExportState::completed);
    done.outputPath = f.dir.filePath("done.mp4");
    done.fileName = "done.mp4";
    f.exports.exportQueue.jobs = {done, exportJob("bad", BackgroundExportState::failed),
        exportJob("run", BackgroundExportState::running)};
    // Only the completed job has a native id, and the running one has no entry at all. The id
    // stored on the record is what later ties a delivery result to it.
    f.exports.exportQueue.queueEntries = {{"done", Json{{"valid", true}}, "native-done"},
        {"bad", Json{{"valid", true}}, std::nullopt}};
    f.exports.destinations = {{"done", {"/chosen/done.mp4", false}}, {"bad", {"/chosen/bad.mp4", false}}};
    auto &model = f.start();

    ASSERT_EQ(model.history().size(), 2u);
    for (const auto &r : model.history()) {
        if (r.id == "done") {
            EXPECT_EQ(r.delivery, BackgroundTaskDelivery::pending);
            EXPECT_FALSE(r.retryDescriptor);
            EXPECT_EQ(r.nativeJobId, QStringLiteral("native-done"));
        } else {
            EXPECT_EQ(r.delivery, BackgroundTaskDelivery::none); // a destination, but not completed
            EXPECT_TRUE(r.retryDescriptor);
        }
    }
    ASSERT_EQ(model.activeExports().size(), 1u);

    // A delivery outcome found by the native id settles the record and counts for attention.
    f.exports.deliver("native-done", BackgroundDeliveryOutcome::failed);
    // One for the failed export and one for the completed export whose delivery has now failed.
    EXPECT_EQ(model.attentionCount(), 2);

    // Publishing again, and restarting with the jobs still in the queue, records nothing more.
    f.exports.exportQueue.publish(f.exports.exportQueue.jobs);
    settle();
    EXPECT_EQ(model.history().size(), 2u);
    f.restart();
    EXPECT_EQ(f.model->history().size(), 2u);
}

// A delivery that met a full disk keeps that on its record; the next start delivers it before the
// model listens, and the record settles as delivered from the destination's mark.
TEST(DesktopBackgroundTasks, AFullDiskDeliveryIsKeptOnTheRecordAndSettlesWhenAStartDeliversIt)
{
    TasksFixture f;
    auto done = exportJob("done", BackgroundExportState::completed);
    done.outputPath = f.dir.filePath("done.mp4");
    done.fileName = "done.mp4";
    f.exports.exportQueue.jobs = {done};
    f.exports.destinations = {{"done", {"/chosen/done.mp4", false}}};
    auto &model = f.start();
    f.exports.deliver("done", BackgroundDeliveryOutcome::storageFull);
    ASSERT_EQ(model.history().size(), 1u);
    EXPECT_EQ(model.history().front().delivery, BackgroundTaskDelivery::failed);
    EXPECT_EQ(model.history().front().errorCode, QStringLiteral("video-export-storage-full"));
    EXPECT_EQ(model.attentionCount(), 1);

    // With the queue emptied and the outcomes cleared, the record can come only from saved history
    // and its new state only from the destination, whose flag is now true.
    f.exports.exportQueue.jobs = {};
    f.exports.outcomes.clear();
    f.exports.destinations = {{"done", {"/chosen/done.mp4", true}}};
    f.restart();
    ASSERT_EQ(f.model->history().size(), 1u);
    EXPECT_EQ(f.model->history().front().delivery, BackgroundTaskDelivery::delivered);
    // Settling as delivered also removes the old storage error, otherwise the record would show a
    // failure next to a success.
    EXPECT_EQ(f.model->history().front().errorCode, std::nullopt);
    EXPECT_EQ(f.model->attentionCount(), 0);
    const BackgroundTaskHistorySnapshot saved = f.saved();
    ASSERT_EQ(saved.records.size(), 1u);
    EXPECT_EQ(saved.records.front().delivery, BackgroundTaskDelivery::delivered);
}

TEST(DesktopBackgroundTasks, AnExportFinishedOverThirtyDaysAgoIsClearedNotRecorded)
{
    TasksFixture f;
    auto old = exportJob("old", BackgroundExportState::completed);
    // One day past the 30-day limit. The job is cleared from the queue as well as left out of
    // history.
    old.finishedAt = f.time.nowUtc().addDays(-31);
    f.exports.exportQueue.jobs = {old};
    auto &model = f.start();
    EXPECT_TRUE(model.history().empty());
    EXPECT_EQ(f.exports.exportQueue.cleared, QStringList{"old"});
}

TEST(DesktopBackgroundTasks, ImportMarkersFollowTheQueueAndComeBackAsInterruptedRecords)
{
    TaskLogCapture log;
    TasksFixture f;
    f.imports.queue = {importActivity("import-1", false), importActivity("import-2", true)};
    f.start();
    QFile markers(f.store.markerPath());
    ASSERT_TRUE(waitUntil([&] { return markers.exists(); }));
    settle();
    // A separate store on the same directory takes the markers, one for each of the two imports.
    // Taking them also removes the file, so a later write would be seen as the file coming back.
    EXPECT_EQ(runTask(BackgroundTaskHistoryStore(f.dir.path()).takeImportMarkers()).size(), 2u);

    // A change that leaves the signature as it was writes nothing.
    f.imports.changed();
    settle();
    EXPECT_FALSE(markers.exists());

    f.imports.finish({f.imports.queue[0], BackgroundImportOutcomeKind::completed});
    ASSERT_TRUE(waitUntil([&] { return markers.exists(); }));
    settle();
    f.imports.queue[0].queued = false;
    f.imports.changed();
    settle();
    f.imports.queue.clear();
    f.imports.changed();
    ASSERT_TRUE(waitUntil([&] { return !markers.exists(); }));

    // The process ends with one import running: the next start turns it into history.
    f.imports.queue = {importActivity("import-3", false, BackgroundImportKind::day, 2)};
    f.imports.changed();
    ASSERT_TRUE(waitUntil([&] { return markers.exists(); }));
    settle();
    // The model goes away before the fake queue is emptied, and no change is signalled, so the
    // marker for import-3 stays on disk just as it would if the process had ended.
    f.model->dispose();
    f.model.reset();
    f.imports.queue.clear();
    f.start();
    bool interrupted = false;
    for (const auto &r : f.model->history())
        interrupted |= r.id == "import-3" && r.outcome == BackgroundTaskOutcome::interrupted;
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(log.count("Imports were cut off when the app last closed."), 1);
    EXPECT_EQ(f.saved().records.size(), f.model->history().size());
}

TEST(DesktopBackgroundTasks, AttentionCountsFailuresAfterTheLastLookAndSignOutForgetsIt)
{
    TasksFixture f;
    auto &model = f.start();
    f.imports.queue = {importActivity("import-1", false)};
    f.imports.finish({f.imports.queue[0], BackgroundImportOutcomeKind::failed, BackgroundImportError::diskFull});
    EXPECT_EQ(model.attentionCount(), 1);
    EXPECT_EQ(model.history().front().importError, QStringLiteral("diskFull"));

    model.setPageVisible(true);
    EXPECT_EQ(model.attentionCount(), 0);
    EXPECT_EQ(model.lastSeenAt(), f.time.nowUtc());
    model.setPageVisible(false);
    // Moves past the last look. A failure finished at the very same instant would not count.
    f.time.advance(1000);
    f.imports.queue = {importActivity("import-2", false)};
    f.imports.finish({f.imports.queue[0], BackgroundImportOutcomeKind::failed});
    EXPECT_EQ(model.attentionCount(), 1);

    runTask(model.clearForSignOut());
    EXPECT_EQ(f.imports.drops, 1);
    EXPECT_TRUE(model.history().empty());
    EXPECT_FALSE(model.lastSeenAt());
    f.imports.queue = {importActivity("import-3", false)};
    f.imports.finish({f.imports.queue[0], BackgroundImportOutcomeKind::failed});
    // With the last look forgotten there is no time to compare against, so the failure counts even
    // though the clock has not moved since sign-out.
    EXPECT_EQ(model.attentionCount(), 1);
    EXPECT_FALSE(f.saved().lastSeenAt);
}

// The comparison is strict. The last look is 11:59:00.000; the record at that instant is left out
// and the one at 11:59:00.001 counts, giving 1.
TEST(DesktopBackgroundTasks, ARecordFinishedExactlyAtTheLastLookNeedsNoAttention)
{
    TasksFixture f;
    const QDateTime seen = f.time.nowUtc().addSecs(-60);
    runTask(f.store.save({{failedImportRecord("at", seen), failedImportRecord("after", seen.addMSecs(1))}, seen}));
    EXPECT_EQ(f.start().attentionCount(), 1);
}

TEST(DesktopBackgroundTasks, LoadingDropsRecordsOlderThanThirtyDaysAndClearsTheirJobs)
{
    TasksFixture f;
    // The limit falls at noon on 10 April. This record finished at 11:59:59 that day and is
    // dropped, while the one 29 days old stays.
    auto old = failedImportRecord("old-export", f.time.nowUtc().addDays(-30).addSecs(-1));
    old.kind = BackgroundTaskKind::videoExport;
    old.nativeJobId = "old-native";
    runTask(f.store.save({{failedImportRecord("recent", f.time.nowUtc().addDays(-29)), old}, std::nullopt}));
    auto &model = f.start();
    ASSERT_EQ(model.history().size(), 1u);
    // An export may be known to the queue under either id, so both are cleared, the record's own
    // id first.
    EXPECT_EQ(f.exports.exportQueue.cleared, (QStringList{"old-export", "old-native"}));
    EXPECT_EQ(f.saved().records.size(), 1u);
}

// A run needs two things to enter history: the model saw it before it was done, and it either
// failed or really searched. The session "already" misses the first and "b" misses the second.
TEST(DesktopBackgroundTasks, AutomaticSyncRunsAreRecordedOnlyWhenSeenUnfinishedAndSearched)
{
    TasksFixture f;
    auto &model = f.start();
    FakeAutoSync sync;
    sync.list = {{BackgroundSyncPhase::done, taskSession("already"), BackgroundSyncResult{}},
        {BackgroundSyncPhase::syncing, taskSession("a"), std::nullopt},
        {BackgroundSyncPhase::queued, taskSession("b"), std::nullopt},
        {BackgroundSyncPhase::queued, taskSession("c"), std::nullopt}};
    model.setAutoSync(&sync);
    settle();
    ASSERT_EQ(model.activeTasks().size(), 3u);
    EXPECT_TRUE(model.activeTasks()[0].id().startsWith("sync-a-"));
    EXPECT_TRUE(model.activeTasks()[0].id().endsWith("-1"));

    // Each remaining session takes a different way out: "a" ends with no result and is recorded as
    // notRun, "b" reports that nothing was searched and leaves no record, "c" becomes estimated
    // although it was never seen syncing.
    sync.list[1].phase = BackgroundSyncPhase::done; // failed run: no result
    sync.list[2] = {BackgroundSyncPhase::done, taskSession("b"), BackgroundSyncResult{std::nullopt, false, false}};
    sync.list[3] = {BackgroundSyncPhase::done, taskSession("c"), BackgroundSyncResult{"audio", true, true}};
    sync.changed();
    ASSERT_EQ(model.history().size(), 2u);
    QStringList results;
    for (const auto &r : model.history())
        results << r.sessionId.value_or("") + "=" + r.syncResult.value_or("");
    // Sorted so that the check does not depend on the order of history.
    results.sort();
    EXPECT_EQ(results, (QStringList{"a=notRun", "c=estimated"}));
    EXPECT_TRUE(model.activeTasks().empty());
}

TEST(DesktopBackgroundTasks, RetryQueuesOnceAndMarksTheRecordRetried)
{
    TaskLogCapture log;
    TasksFixture f;
    f.exports.exportQueue.jobs = {exportJob("bad", BackgroundExportState::failed), exportJob("broken", BackgroundExportState::cancelled),
        exportJob("ok", BackgroundExportState::completed)};
    // The empty object for "broken" stands against the valid descriptors of the other two, so its
    // retry gets as far as being tried and then fails.
    f.exports.exportQueue.queueEntries = {{"bad", Json{{"valid", true}}, std::nullopt}, {"broken", Json::object(), std::nullopt},
        {"ok", Json{{"valid", true}}, std::nullopt}};
    auto &model = f.start();
    f.exports.retryGate = std::make_shared<SharedPromise<bool>>();
    auto first = model.retry("bad");
    EXPECT_TRUE(model.isBusy("bad"));
    // Refused because the first retry is still held at the gate; it returns at once instead of
    // waiting for it.
    EXPECT_FALSE(runTask(model.retry("bad")));
    f.exports.retryGate->setValue(true);
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_EQ(f.exports.retries, 1);
    EXPECT_FALSE(model.isBusy("bad"));
    EXPECT_FALSE(runTask(model.retry("bad"))); // already retried
    EXPECT_FALSE(runTask(model.retry("ok")));  // completed
    EXPECT_EQ(f.exports.retries, 1);

    EXPECT_FALSE(runTask(model.retry("broken")));
    // Exactly one line, so the earlier refusals for a busy, already retried or completed task were
    // not logged as failures to queue.
    EXPECT_EQ(log.count("Retry could not queue the task."), 1);
    for (const auto &r : model.history())
        EXPECT_EQ(r.retried, r.id == "bad") << r.id.toStdString();
}

TEST(DesktopBackgroundTasks, RevealPrefersTheDeliveredFileAndMarksMissingOutputs)
{
    TaskLogCapture log;
    TasksFixture f;
    const QString rendered = f.dir.filePath("rendered.mp4");
    // An empty file is enough, since the test needs the path to exist, not to play.
    QFile file(rendered);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    auto kept = exportJob("kept", BackgroundExportState::completed);
    kept.outputPath = rendered;
    kept.fileName = "rendered.mp4";
    auto gone = exportJob("gone", BackgroundExportState::completed);
    gone.outputPath = f.dir.filePath("gone.mp4");
    f.exports.exportQueue.jobs = {kept, gone};
    // Marked as delivered, but nothing is ever created at this path, which forces the fallback to
    // the rendered file.
    f.exports.destinations = {{"kept", {f.dir.filePath("moved-away.mp4"), true}}};
    auto &model = f.start();

    // The delivered file was deleted: the rendered one is shown through the export service.
    EXPECT_TRUE(runTask(model.reveal("kept")));
    EXPECT_EQ(f.exports.opened, QStringList{"rendered.mp4"});

    EXPECT_FALSE(runTask(model.reveal("gone")));
    EXPECT_EQ(log.count("Finished task has no file to reveal."), 1);
    EXPECT_TRUE(model.isOutputMissing("gone"));

    // Showing the page checks every completed export; imports never count.
    model.setPageVisible(true);
    settle();
    EXPECT_TRUE(model.isOutputMissing("kept")); // delivered, and the destination is gone
    EXPECT_TRUE(model.isOutputMissing("gone"));
}

TEST(DesktopBackgroundTasks, ActiveImportsSayWhichCanBeCancelled)
{
    // Without an export service the export list is empty and a retry returns false, while imports
    // work as usual.
    TasksFixture f(false);
    f.imports.queue = {importActivity("import-1", false, BackgroundImportKind::pickedFiles),
        importActivity("import-2", true)};
    auto &model = f.start();
    const auto active = model.activeImports();
    ASSERT_EQ(active.size(), 2u);
    EXPECT_FALSE(active[0].canCancel);
    EXPECT_TRUE(active[1].canCancel);
    EXPECT_EQ(active[1].position, 1);
    EXPECT_EQ(model.activeImport()->id, "import-1");
    EXPECT_TRUE(model.activeExports().empty());
    EXPECT_FALSE(runTask(model.retry("x")));
    model.cancelImport("import-2");
    EXPECT_EQ(f.imports.cancelledIds, QStringList{"import-2"});
}

} // namespace
} // namespace quintrel
