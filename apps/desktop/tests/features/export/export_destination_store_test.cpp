/*
 * Drives a store that keeps chosen export destinations as JSON, and a delivery that moves finished
 * renderings to those destinations, against real files in temporary folders. The delivery gets its
 * jobs from a fake stream, looks each one up in the store by id, moves or copies the file and
 * writes the result back to the store. A restart is played by building a second store on the same
 * folder, so what it reads must have come from disk. Failures are injected by swapping single file
 * operations, and log records are counted to see what was reported. A destination has to be
 * recorded before its finished job reaches the delivery.
 */
#include "apps/desktop/features/export/export_destination_store.h"
#include "apps/desktop/features/background_tasks/background_task_sources.h"
#include "apps/desktop/features/export/desktop_save_destination.h"

#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace quintrel {
namespace {

using quintrel::testing::runTask;
using quintrel::testing::waitUntil;

// Collects the log records written during its lifetime. The sink captures this object's address,
// so it must stay where it was built, and the destructor takes the sink away before the vector
// goes.
struct DestinationLog {
    std::vector<LogRecord> records;
    DestinationLog()
    {
        logbridge::setSinkForTesting([this](const LogRecord &r) { records.push_back(r); });
    }
    ~DestinationLog() { logbridge::setSinkForTesting({}); }
    // Matches part of a message or the whole crash reason; a record that fits both counts once.
    // Records of the analytics scope are left out, so the exact counts in the tests speak of the
    // other scopes.
    int count(const QString &text) const
    {
        int n = 0;
        for (const LogRecord &r : records)
            if (r.scope != "analytics" && (r.message.contains(text) || r.crashReason == text))
                ++n;
        return n;
    }
};

// The parent folder must exist already. The helper returns void because ASSERT_TRUE needs that,
// and a failed open ends this helper but not the calling test. The bytes are flushed when the
// QFile closes on return.
void writeDestinationBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The marker text keeps a file that cannot be opened apart from an empty one, which matters here
// because empty files stand for claims.
QByteArray readDestinationBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Builds the path and name from the string alone, so the rendered file need not exist; tests
// change state or result afterwards for jobs that did not finish.
SessionVideoExportJobSnapshot completedExportJob(const QString &id, const QString &renderedPath)
{
    SessionVideoExportJobSnapshot job;
    job.id = id;
    job.state = SessionVideoExportJobState::completed;
    job.result = SessionVideoExport {renderedPath, QFileInfo(renderedPath).fileName()};
    return job;
}

// The coordinator's display jobs as the delivery sees them: the current list at once, then changes.
struct FakeJobStream {
    SessionVideoExportJobList current;
    std::function<void(const SessionVideoExportJobList &)> listener;

    // The returned function points back at this stream, so the stream must outlive the delivery
    // using it. The empty Subscription does not clear the listener, so publish belongs within the
    // delivery's lifetime.
    DesktopExportDestinationDelivery::WatchJobs watch()
    {
        return [this](DesktopExportDestinationDelivery::JobListener l) {
            listener = std::move(l);
            // Called at once, so jobs put in current before the delivery is built reach it without
            // a publish.
            listener(current);
            return Subscription();
        };
    }
    // Takes the list by value because a test passes current itself; the copy is made before
    // current is overwritten. A listener must have been set by then, as calling an empty
    // std::function throws.
    void publish(SessionVideoExportJobList jobs)
    {
        current = std::move(jobs);
        listener(current);
    }
};

TEST(DesktopExportDestinationStoreTest, RecordsInFirstRecordedOrderAndReadsBackAfterRestart)
{
    QTemporaryDir dir;
    DesktopExportDestinationStore store(dir.path());
    // Loading from a folder without a file gives no entries and must not create the file.
    EXPECT_TRUE(runTask(store.load()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(store.filePath()));

    runTask(store.record("b", "/videos/b.mp4"));
    runTask(store.record("a", "/videos/a.mp4"));
    runTask(store.markDelivered("b"));
    // Marking an id that was never recorded adds no entry, as the exact text below shows.
    runTask(store.markDelivered("unknown"));
    // The whole text is compared because the order is part of the rule: b was recorded first and
    // stays ahead of a, where sorting by key would swap them.
    EXPECT_EQ(readDestinationBytes(store.filePath()),
              R"({"b":{"path":"/videos/b.mp4","delivered":true},"a":{"path":"/videos/a.mp4","delivered":false}})");

    // A second choice for an entry replaces the first in place and clears the mark.
    runTask(store.record("b", "/videos/b2.mp4"));
    DesktopExportDestinationStore restarted(dir.path());
    const DesktopExportDestinations read = runTask(restarted.load());
    ASSERT_EQ(read.entries().size(), 2u);
    // Recording b a second time did not move it behind a.
    EXPECT_EQ(read.entries()[0].first, "b");
    EXPECT_EQ(*read.find("b"), (DesktopExportDestination {"/videos/b2.mp4", false}));
    EXPECT_EQ(*read.find("a"), (DesktopExportDestination {"/videos/a.mp4", false}));
}

TEST(DesktopExportDestinationStoreTest, UnreadableOrOddFilesReadAsEmptyAndAreReplaced)
{
    // text is the file found on disk, reported says whether reading it must log a failure, and
    // kept lists the ids that survive.
    struct Case {
        QByteArray text;
        bool reported;
        std::vector<QString> kept;
    };
    // Text that does not parse is reported; valid JSON of another shape is passed over quietly. In
    // the last case e1 has an empty path, e2 is not an object and e3 has no path, so just e4
    // stays, with its string "true" read as not delivered.
    const std::vector<Case> cases = {
        {"{not json", true, {}},
        {R"([{"path":"/x.mp4"}])", false, {}},
        {R"({"e1":{"path":""},"e2":"/y.mp4","e3":{"delivered":true},"e4":{"path":"/z.mp4","delivered":"true"}})", false,
         {"e4"}},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        // A new log for each case, so the expected count starts from zero.
        DestinationLog log;
        DesktopExportDestinationStore store(dir.path());
        writeDestinationBytes(store.filePath(), c.text);
        const DesktopExportDestinations read = runTask(store.load());
        // The size check comes first because the loop below dereferences what find returns.
        ASSERT_EQ(read.entries().size(), c.kept.size()) << c.text.constData();
        for (const QString &id : c.kept)
            EXPECT_EQ(read.find(id)->delivered, false) << "only the JSON value true counts";
        EXPECT_EQ(log.count("export_destination_store_read_failed"), c.reported ? 1 : 0) << c.text.constData();

        runTask(store.record("new", "/videos/new.mp4"));
        const QByteArray written = readDestinationBytes(store.filePath());
        EXPECT_TRUE(written.contains(R"("new":{"path":"/videos/new.mp4","delivered":false})")) << written.constData();
        // After unparsable text the new entry is all there is. The other cases check for
        // containment, since a kept entry such as e4 may stand beside the new one.
        if (c.reported) {
            EXPECT_EQ(written, R"({"new":{"path":"/videos/new.mp4","delivered":false}})");
        }
    }
}

TEST(DesktopExportDestinationStoreTest, WriteFailuresReachTheCallerAndTheNextChangeWritesEverything)
{
    QTemporaryDir dir;
    const QString support = dir.filePath("support");
    DestinationLog log;
    // The support folder does not exist yet and the store does not create it, which is what makes
    // the first write fail.
    DesktopExportDestinationStore store(support);
    EXPECT_THROW(runTask(store.record("a", "/videos/a.mp4")), std::exception);
    EXPECT_EQ(log.count("export_destination_store_write_failed"), 1);

    ASSERT_TRUE(QDir().mkpath(support));
    // The entry whose write failed is still held in memory, so this write carries both a and b
    // without a being recorded again.
    runTask(store.record("b", "/videos/b.mp4"));
    EXPECT_EQ(readDestinationBytes(store.filePath()),
              R"({"a":{"path":"/videos/a.mp4","delivered":false},"b":{"path":"/videos/b.mp4","delivered":false}})");
}

TEST(DesktopExportDestinationStoreTest, ChangesDuringAWriteAreCoalescedIntoTheRunningWriter)
{
    QTemporaryDir dir;
    DesktopExportDestinationStore store(dir.path());
    // All three changes are begun before any is awaited, then awaited in another order than they
    // were begun. The final file must hold every change, including the mark on a, whichever task
    // is waited for first.
    auto first = store.record("a", "/a.mp4");
    auto second = store.record("b", "/b.mp4");
    auto third = store.markDelivered("a");
    runTask(std::move(second));
    runTask(std::move(third));
    runTask(std::move(first));
    EXPECT_EQ(readDestinationBytes(store.filePath()),
              R"({"a":{"path":"/a.mp4","delivered":true},"b":{"path":"/b.mp4","delivered":false}})");
}

// Gives the delivery tests one temporary folder with exports/ for renderings, chosen/ for
// destinations and the store's file at the top.
class DeliveryTest : public ::testing::Test {
protected:
    // Both folders have to exist up front, because writeDestinationBytes does not create them.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(rendered()));
        ASSERT_TRUE(QDir().mkpath(chosen()));
    }
    QString support() const { return dir.filePath("support"); }
    // Without a name this is the folder with a trailing slash, so it can serve as a path prefix
    // that matches files inside exports/ alone.
    QString rendered(const QString &name = {}) const { return dir.filePath("exports/" + name); }
    QString chosen(const QString &name = {}) const { return dir.filePath("chosen/" + name); }

    // A rendered file and its recorded destination with the claim the save panel made beside it.
    void prepare(const QString &id, const QByteArray &bytes = "rendered video bytes")
    {
        writeDestinationBytes(rendered(id + ".mp4"), bytes);
        // The claim has to be there before record runs: the store notes at that moment whether the
        // destination was held by a claim, and a later empty file does not count as one.
        writeDestinationBytes(desktopSaveReservationPath(chosen(id + ".mp4")), QByteArray());
        runTask(store.record(id, chosen(id + ".mp4")));
    }
    QStringList chosenFolder() const
    {
        // Claims are dot files, so without QDir::Hidden a leftover claim would go unnoticed.
        // entryList sorts by name by default, which lets tests compare whole lists.
        return QDir(chosen()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    // Waits until each id has an outcome and no delivery is running. An id that never gets an
    // outcome would time out, so tests expecting none wait on running() instead.
    void settle(DesktopExportDestinationDelivery &delivery, const QStringList &ids)
    {
        ASSERT_TRUE(waitUntil([&] {
            for (const QString &id : ids)
                if (!delivery.outcomeFor(id))
                    return false;
            return delivery.running() == 0;
        }));
    }
    DesktopExportFileOperations acrossFileSystems()
    {
        DesktopExportFileOperations ops = DesktopExportFileOperations::system();
        // EXDEV is what a rename between file systems reports, so the delivery must take its
        // copy-and-delete path although both folders lie on one disk. The other operations stay
        // real.
        ops.rename = [](const QString &, const QString &) { return EXDEV; };
        return ops;
    }

    // Declared first because the store's initializer uses its path, and so destroyed last, after
    // the members that depend on the folder.
    QTemporaryDir dir;
    DestinationLog log;
    DesktopExportDestinationStore store {dir.path()};
    FakeJobStream jobs;
};

TEST_F(DeliveryTest, DeliversEachCompletedJobOnceAndIgnoresTheRest)
{
    prepare("e1");
    prepare("e2");
    writeDestinationBytes(rendered("unrecorded.mp4"), "x");
    SessionVideoExportJobSnapshot running = completedExportJob("e3", rendered("e3.mp4"));
    running.state = SessionVideoExportJobState::running;
    // Present when the delivery is built, and still running, so it must get no outcome.
    jobs.current = {running};

    DesktopExportDestinationDelivery delivery(jobs.watch(), store);
    std::vector<DesktopExportDeliveryEvent> events;
    // Subscribed before the jobs are published so no event is missed; the Subscription has to stay
    // in scope for the whole test.
    Subscription listening = delivery.outcomes().subscribe([&](const DesktopExportDeliveryEvent &e) { events.push_back(e); });
    jobs.publish({completedExportJob("e1", rendered("e1.mp4")), completedExportJob("e2", rendered("e2.mp4")),
                  completedExportJob("unrecorded", rendered("unrecorded.mp4"))});
    settle(delivery, {"e1", "e2"});
    // The same finished jobs again: a second delivery would show up as a third event or a third
    // log record below.
    jobs.publish(jobs.current);
    ASSERT_TRUE(waitUntil([&] { return delivery.running() == 0; }));

    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(readDestinationBytes(chosen("e1.mp4")), "rendered video bytes");
    EXPECT_EQ(readDestinationBytes(chosen("e2.mp4")), "rendered video bytes");
    EXPECT_FALSE(QFileInfo::exists(rendered("e1.mp4")));
    EXPECT_EQ(chosenFolder(), (QStringList {"e1.mp4", "e2.mp4"})) << "the claims went once the videos were in place";
    EXPECT_EQ(delivery.outcomeFor("unrecorded"), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(rendered("unrecorded.mp4")));
    EXPECT_EQ(delivery.outcomeFor("e3"), std::nullopt);
    // Reads through a new store, which proves that the mark reached the disk.
    DesktopExportDestinationStore restarted(dir.path());
    EXPECT_TRUE(runTask(restarted.load()).find("e1")->delivered);
    EXPECT_EQ(log.count("Export delivered to the chosen destination."), 2);
}

TEST_F(DeliveryTest, AnExportThatFailsOrIsCancelledLeavesTheChosenPathAsItWas)
{
    // The save panel's empty claims go; a file the user chose to replace stays whole, and so
    // does a path that had nothing when it was recorded.
    writeDestinationBytes(chosen("failed.mp4"), QByteArray());
    // An empty file at the chosen name when record runs is taken for a claim, just like the hidden
    // file beside it that prepare makes.
    writeDestinationBytes(chosen("cancelled.mp4"), QByteArray());
    writeDestinationBytes(chosen("users own.mp4"), "an earlier video");
    runTask(store.record("failed", chosen("failed.mp4")));
    runTask(store.record("cancelled", chosen("cancelled.mp4")));
    runTask(store.record("replacing", chosen("users own.mp4")));
    runTask(store.record("unclaimed", chosen("unclaimed.mp4")));
    // Appears after recording, so being empty is not enough for it to be removed.
    writeDestinationBytes(chosen("unclaimed.mp4"), QByteArray());
    prepare("running");

    DesktopExportDestinationDelivery delivery(jobs.watch(), store);
    // A job that ended without a video carries no result, so the delivery has to work from the id
    // and the recorded destination.
    auto ended = [](const QString &id, SessionVideoExportJobState state) {
        SessionVideoExportJobSnapshot job = completedExportJob(id, QString());
        job.state = state;
        job.result.reset();
        return job;
    };
    SessionVideoExportJobSnapshot running = completedExportJob("running", rendered("running.mp4"));
    running.state = SessionVideoExportJobState::running;
    jobs.publish({ended("failed", SessionVideoExportJobState::failed),
        ended("cancelled", SessionVideoExportJobState::cancelled), ended("replacing", SessionVideoExportJobState::failed),
        ended("unclaimed", SessionVideoExportJobState::failed), running});
    // Waits for the two claims to vanish; the files that must survive are checked after that.
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(chosen("failed.mp4")) && !QFileInfo::exists(chosen("cancelled.mp4")); }));
    EXPECT_EQ(readDestinationBytes(chosen("users own.mp4")), "an earlier video");
    EXPECT_TRUE(QFileInfo::exists(chosen("unclaimed.mp4")));
    EXPECT_TRUE(QFileInfo::exists(desktopSaveReservationPath(chosen("running.mp4")))) << "a running export keeps its claim";
    // Restarted, the records still know which files were claims.
    EXPECT_TRUE(runTask(DesktopExportDestinationStore(dir.path()).load()).find("running")->placeholder);
    // The earlier video had content when recorded, so it was never noted as a claim.
    EXPECT_FALSE(runTask(DesktopExportDestinationStore(dir.path()).load()).find("replacing")->placeholder);
}

TEST_F(DeliveryTest, AVanishedRenderingFailsAndAnEarlierMoveWithoutItsMarkCountsAsDelivered)
{
    // Neither rendering exists. What tells the two apart is the file at the chosen path: empty for
    // gone, which fails, and with content for moved, which counts as an earlier move.
    runTask(store.record("gone", chosen("gone.mp4")));
    writeDestinationBytes(chosen("gone.mp4"), QByteArray()); // only our placeholder
    runTask(store.record("moved", chosen("moved.mp4")));
    writeDestinationBytes(chosen("moved.mp4"), "delivered before the restart");

    jobs.current = {completedExportJob("gone", rendered("gone.mp4")), completedExportJob("moved", rendered("moved.mp4"))};
    DesktopExportDestinationDelivery delivery(jobs.watch(), store);
    settle(delivery, {"gone", "moved"});
    EXPECT_EQ(delivery.outcomeFor("gone"), DesktopExportDeliveryOutcome::failed);
    EXPECT_EQ(log.count("Finished export has no rendered file to deliver."), 1);
    EXPECT_EQ(delivery.outcomeFor("moved"), DesktopExportDeliveryOutcome::delivered);
    // The mark missing since the earlier move is written now.
    EXPECT_TRUE(runTask(store.load()).find("moved")->delivered);
    EXPECT_EQ(readDestinationBytes(chosen("moved.mp4")), "delivered before the restart");
}

TEST_F(DeliveryTest, AcrossFileSystemsTheRenderingIsCopiedThenDeleted)
{
    QByteArray bytes;
    // 3 MiB and 17 bytes, 3145745 in all, so a copy in round blocks ends with a short one. The
    // bytes run 0, 31, 62 and so on, keeping the low eight bits.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
        bytes.append(char(i * 31));
    prepare("far", bytes);
    jobs.current = {completedExportJob("far", rendered("far.mp4"))};
    DesktopExportDestinationDelivery delivery(jobs.watch(), store, acrossFileSystems());
    settle(delivery, {"far"});
    EXPECT_EQ(delivery.outcomeFor("far"), DesktopExportDeliveryOutcome::delivered);
    EXPECT_EQ(readDestinationBytes(chosen("far.mp4")), bytes);
    EXPECT_FALSE(QFileInfo::exists(rendered("far.mp4")));
}

TEST_F(DeliveryTest, OntoASecondFileSystemForReal)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/quintrel-delivery-XXXXXX"));
    // Differing st_dev values prove there are two file systems. With equal ones a plain rename
    // would succeed and the test would show nothing, so it skips, as it does where /dev/shm is not
    // available.
    struct stat here {}, there {};
    if (!other.isValid() || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system here";
    const QByteArray bytes(512 * 1024 + 3, 'v');
    writeDestinationBytes(rendered("x.mp4"), bytes);
    const QString target = other.filePath("x.mp4");
    runTask(store.record("x", target));
    jobs.current = {completedExportJob("x", rendered("x.mp4"))};
    // Built with the default file operations, so the rename fails for real here.
    DesktopExportDestinationDelivery delivery(jobs.watch(), store);
    settle(delivery, {"x"});
    EXPECT_EQ(delivery.outcomeFor("x"), DesktopExportDeliveryOutcome::delivered);
    EXPECT_EQ(readDestinationBytes(target), bytes);
    EXPECT_FALSE(QFileInfo::exists(rendered("x.mp4")));
}

TEST_F(DeliveryTest, TheUsersFileInPlaceCountsAsDeliveredWhenTheMarkOrTheCleanupFails)
{
    // The delivered mark cannot be written: the support folder went away after recording.
    ASSERT_TRUE(QDir().mkpath(support()));
    DesktopExportDestinationStore lost(support());
    writeDestinationBytes(rendered("mark.mp4"), "rendered video bytes");
    runTask(lost.record("mark", chosen("mark.mp4")));
    // Removed after the record was written, so recording succeeds and the later mark fails.
    ASSERT_TRUE(QDir(support()).removeRecursively());

    DesktopExportFileOperations ops = acrossFileSystems();
    // Refuses to delete anything under exports/ and passes other paths to the real remove, so
    // cleanup at the destination still works.
    ops.remove = [base = DesktopExportFileOperations::system().remove, this](const QString &path) {
        return path.startsWith(rendered()) ? EACCES : base(path);
    };
    FakeJobStream markJobs;
    markJobs.current = {completedExportJob("mark", rendered("mark.mp4"))};
    DesktopExportDestinationDelivery delivery(markJobs.watch(), lost, ops);
    settle(delivery, {"mark"});
    // The outcome follows the video being in place. The lost mark and the leftover rendering are
    // logged, but not as a failed delivery.
    EXPECT_EQ(delivery.outcomeFor("mark"), DesktopExportDeliveryOutcome::delivered);
    EXPECT_EQ(readDestinationBytes(chosen("mark.mp4")), "rendered video bytes");
    EXPECT_EQ(log.count("The delivered mark of an export could not be written."), 2);
    EXPECT_EQ(log.count("Delivered export left its rendered copy behind."), 1);
    EXPECT_EQ(log.count("export_destination_delivery_failed"), 0);
}

TEST_F(DeliveryTest, AFullDiskRemovesThePartialCopyAndKeepsTheRenderingForARetry)
{
    prepare("full");
    writeDestinationBytes(chosen("full.mp4"), "the driver's earlier video"); // chosen to be replaced
    DesktopExportFileOperations ops = acrossFileSystems();
    // Leaves 4 of the 20 bytes behind and then fails as a full disk does. It truncates the path it
    // is given, so the earlier video survives only if the delivery copies to another name first.
    ops.copy = [](const QString &, const QString &to) {
        QFile partial(to);
        partial.open(QIODevice::WriteOnly | QIODevice::Truncate);
        partial.write("rend");
        partial.close();
        throw DesktopExportMoveError(QStringLiteral("Could not write the destination."), ENOSPC);
    };
    jobs.current = {completedExportJob("full", rendered("full.mp4"))};
    {
        DesktopExportDestinationDelivery delivery(jobs.watch(), store, ops);
        settle(delivery, {"full"});
        EXPECT_EQ(delivery.outcomeFor("full"), DesktopExportDeliveryOutcome::storageFull);
        EXPECT_EQ(log.count("export_destination_delivery_failed"), 1);
    }
    EXPECT_EQ(readDestinationBytes(chosen("full.mp4")), "the driver's earlier video");
    // The claim stays because the delivery is still owed.
    EXPECT_EQ(chosenFolder(), (QStringList {".full.mp4.pending", "full.mp4"})) << "the partial copy is gone";
    EXPECT_EQ(readDestinationBytes(rendered("full.mp4")), "rendered video bytes");
    EXPECT_FALSE(runTask(store.load()).find("full")->delivered);

    // The next run, with room on the disk, delivers it.
    FakeJobStream again;
    // The same finished job is offered again; the store's entry is not marked delivered, so it is
    // taken up.
    again.current = jobs.current;
    DesktopExportDestinationDelivery retry(again.watch(), store, acrossFileSystems());
    settle(retry, {"full"});
    EXPECT_EQ(retry.outcomeFor("full"), DesktopExportDeliveryOutcome::delivered);
    EXPECT_EQ(readDestinationBytes(chosen("full.mp4")), "rendered video bytes");
}

// A 39 MB rendering meets 3 MB free at the chosen folder: the delivery says the disk is full,
// nothing is left at the chosen name, and the next start, with room made meanwhile, delivers it
// although the queue no longer lists the finished job.
TEST_F(DeliveryTest, AFullDiskIsNamedLeavesNothingAtTheNameAndIsDeliveredAtTheNextStart)
{
    prepare("lap1");
    DesktopExportFileOperations full = acrossFileSystems();
    full.copy = [](const QString &, const QString &to) {
        writeDestinationBytes(to, "3 MB of it");
        throw DesktopExportMoveError(QStringLiteral("Could not write the destination."), ENOSPC);
    };
    jobs.current = {completedExportJob("lap1", rendered("lap1.mp4"))};
    {
        DesktopExportDestinationDelivery delivery(jobs.watch(), store, full);
        settle(delivery, {"lap1"});
        EXPECT_EQ(delivery.outcomeFor("lap1"), DesktopExportDeliveryOutcome::storageFull);
    }
    EXPECT_FALSE(QFileInfo::exists(chosen("lap1.mp4")));
    EXPECT_EQ(chosenFolder(), QStringList {".lap1.mp4.pending"}) << "only the hidden claim keeps the name";
    // The rendering's path is kept with the destination, which lets a later start deliver without
    // the job list.
    EXPECT_EQ(runTask(DesktopExportDestinationStore(dir.path()).load()).find("lap1")->rendered, rendered("lap1.mp4"));

    // Restarted: the queue's list is empty, the disk has room.
    DestinationLog restartLog;
    DesktopExportDestinationStore restartedStore(dir.path());
    FakeJobStream none;
    // With no jobs in the stream, the work can come from the store's record alone.
    DesktopExportDestinationDelivery restarted(none.watch(), restartedStore, acrossFileSystems());
    settle(restarted, {"lap1"});
    EXPECT_EQ(restarted.outcomeFor("lap1"), DesktopExportDeliveryOutcome::delivered);
    EXPECT_EQ(readDestinationBytes(chosen("lap1.mp4")), "rendered video bytes");
    EXPECT_EQ(chosenFolder(), QStringList {"lap1.mp4"});
    EXPECT_FALSE(QFileInfo::exists(rendered("lap1.mp4")));
    const DesktopExportDestinations after = runTask(DesktopExportDestinationStore(dir.path()).load());
    EXPECT_TRUE(after.find("lap1")->delivered);
    // Cleared after delivery, so the next start finds nothing owed.
    EXPECT_EQ(after.find("lap1")->rendered, std::nullopt);
    EXPECT_EQ(restartLog.count("Delivering exports an earlier run could not move to their chosen destinations."), 1);

    // And the one after delivers nothing again.
    DesktopExportDestinationStore third(dir.path());
    DesktopExportDestinationDelivery again(none.watch(), third, acrossFileSystems());
    ASSERT_TRUE(waitUntil([&] { return again.running() == 0; }));
    EXPECT_EQ(again.outcomeFor("lap1"), std::nullopt);
}

// The task of an export whose delivery is still owed is removed: its rendering and its claim go
// with it, and no later start delivers it. A rendering outside the renders folder is never deleted.
TEST_F(DeliveryTest, ATaskRemovedWithItsDeliveryOwedTakesItsRenderingAndClaimAlong)
{
    prepare("owed");
    prepare("elsewhere");
    const QString outside = dir.filePath("outside.mp4");
    writeDestinationBytes(outside, "not ours");
    DesktopExportFileOperations full = acrossFileSystems();
    full.copy = [](const QString &, const QString &) {
        // A used-up quota leads to the same storageFull outcome as a full disk.
        throw DesktopExportMoveError(QStringLiteral("Could not write the destination."), EDQUOT);
    };
    jobs.current = {completedExportJob("owed", rendered("owed.mp4")), completedExportJob("elsewhere", outside)};
    // The last argument names the renders folder, which limits what forget may delete.
    DesktopExportDestinationDelivery delivery(jobs.watch(), store, full, rendered());
    settle(delivery, {"owed", "elsewhere"});
    EXPECT_EQ(delivery.outcomeFor("owed"), DesktopExportDeliveryOutcome::storageFull);

    runTask(delivery.forget("owed"));
    runTask(delivery.forget("elsewhere"));
    // Forgetting an unknown id must do nothing and not throw.
    runTask(delivery.forget("unknown"));
    EXPECT_FALSE(QFileInfo::exists(rendered("owed.mp4")));
    EXPECT_EQ(readDestinationBytes(outside), "not ours");
    // Both claims are gone, also for the export whose rendering lay outside and was kept.
    EXPECT_TRUE(chosenFolder().isEmpty()) << chosenFolder().join(", ").toStdString();
    EXPECT_EQ(log.count("Removed the rendering of an export whose task is gone."), 1);

    DesktopExportDestinationStore restartedStore(dir.path());
    FakeJobStream none;
    DesktopExportDestinationDelivery restarted(none.watch(), restartedStore, acrossFileSystems(), rendered());
    // No outcome is expected, so settle would time out here.
    ASSERT_TRUE(waitUntil([&] { return restarted.running() == 0; }));
    EXPECT_EQ(restarted.outcomeFor("owed"), std::nullopt);
    EXPECT_EQ(restarted.outcomeFor("elsewhere"), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(chosen("elsewhere.mp4")));
}

TEST(DesktopExportRevealTest, AFileManagerThatCannotStartIsRecorded)
{
    DestinationLog log;
    // Stands for a file manager that could not be started: the result is false, with no exception.
    auto refuse = [](QString) -> QCoro::Task<bool> { co_return false; };
    auto show = [](QString) -> QCoro::Task<bool> { co_return true; };
    EXPECT_TRUE(runTask(revealDeliveredExport("/videos/a.mp4", show)));
    EXPECT_EQ(log.count("reveal_delivered_export_failed"), 0);
    EXPECT_FALSE(runTask(revealDeliveredExport("/videos/a.mp4", refuse)));
    EXPECT_EQ(log.count("reveal_delivered_export_failed"), 1);

    // The tasks page's "Show in folder" goes the same way: the path to select, and the record.
    QStringList asked;
    DesktopFileRevealer revealer([&](QString path) {
        asked << path;
        return revealDeliveredExport(path, refuse);
    });
    EXPECT_FALSE(runTask(revealer.reveal("/videos/b.mp4")));
    EXPECT_EQ(asked, QStringList{"/videos/b.mp4"});
    // The log covers the whole test, so this is the earlier refusal plus this one.
    EXPECT_EQ(log.count("reveal_delivered_export_failed"), 2);
}

} // namespace
} // namespace quintrel
