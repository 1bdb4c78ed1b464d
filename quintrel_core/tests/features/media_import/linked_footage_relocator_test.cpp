#include "quintrel_core/features/media_import/data/linked_footage_relocator.h"

#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>

namespace quintrel {
namespace {

using testing::runTask;
using R = LinkedFootageUnavailableReason;

class LinkedFootageRelocatorTest : public ::testing::Test {
protected:
    QString at(const QString &relative) const { return m_dir.filePath(relative); }
    QString write(const QString &relative, int size)
    {
        const QString path = at(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        return path;
    }
    LinkedFootageRelocator relocator(QStringList excluded = {}) const
    {
        LinkedFootageRelocator::Settings settings;
        settings.mountPrefixes = {{at(QStringLiteral("mnt")), 1}};
        settings.excludedTrees = std::move(excluded);
        return LinkedFootageRelocator(m_timers, settings);
    }
    static LinkedFootageQuery query(const QString &stored, int size)
    {
        return {stored, QFileInfo(stored).fileName(), size};
    }

    QTemporaryDir m_dir;
    mutable QtTimerService m_timers;
};

TEST_F(LinkedFootageRelocatorTest, TellsAMissingDriveFromAGoneOrStillPresentFile)
{
    QDir().mkpath(at(QStringLiteral("mnt/CARD")));
    const QString present = write(QStringLiteral("mnt/CARD/locked.mp4"), 10);
    // A folder or a FIFO where the clip was is no clip there.
    const QString folder = at(QStringLiteral("mnt/CARD/folder.mp4"));
    const QString fifo = at(QStringLiteral("mnt/CARD/fifo.mp4"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto answers = runTask(relocator().classify({at(QStringLiteral("mnt/SD_2/clip.mp4")),
        at(QStringLiteral("mnt/CARD/gone.mp4")), present, QStringLiteral("relative/clip.mp4"), folder, fifo}));
    EXPECT_EQ(answers.value(folder).reason, R::fileMissing);
    EXPECT_EQ(answers.value(fifo).reason, R::fileMissing);
    EXPECT_EQ(answers.value(at(QStringLiteral("mnt/SD_2/clip.mp4"))),
        (LinkedFootageUnavailability {R::volumeMissing, QStringLiteral("SD_2")}));
    EXPECT_EQ(answers.value(at(QStringLiteral("mnt/CARD/gone.mp4"))).reason, R::fileMissing);
    EXPECT_EQ(answers.value(present).reason, R::permissionDenied);
    EXPECT_EQ(answers.value(QStringLiteral("relative/clip.mp4")).reason, R::fileMissing);
}

TEST_F(LinkedFootageRelocatorTest, IndexesTwoLevelsDeepPlusDcimAndLeavesOutLinksHiddenFoldersAndSessions)
{
    write(QStringLiteral("root/a/b/deep.mp4"), 5);
    write(QStringLiteral("root/a/b/c/tooDeep.mp4"), 5);
    write(QStringLiteral("root/x/DCIM/100GOPRO/GX010001.MP4"), 5);
    write(QStringLiteral("root/.hidden/secret.mp4"), 5);
    write(QStringLiteral("root/System Volume Information/sys.mp4"), 5);
    write(QStringLiteral("root/sessions/other/video/managed.mp4"), 5);
    // A link loop and a link to a file: neither is followed.
    ASSERT_TRUE(QFile::link(at(QStringLiteral("root")), at(QStringLiteral("root/a/loop"))));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("root/a/b/deep.mp4")), at(QStringLiteral("root/linked.mp4"))));

    const auto index
        = runTask(relocator({at(QStringLiteral("root/sessions"))}).index({at(QStringLiteral("root")), at(QStringLiteral("absent"))}));
    QStringList names = index->byName.keys();
    names.sort();
    EXPECT_EQ(names, (QStringList {"deep.mp4", "gx010001.mp4"}));
    EXPECT_EQ(index->rootsSearched, 1);
    // root, a, b, x, DCIM, 100GOPRO (sessions excluded, hidden and system folders skipped).
    EXPECT_EQ(index->foldersSearched, 6);
}

TEST_F(LinkedFootageRelocatorTest, AFolderListedAgainFromAnotherRootIndexesEachFileOnce)
{
    const QString near = write(QStringLiteral("root/a/b/near.mp4"), 5);
    const QString deep = write(QStringLiteral("root/a/b/c/deep.mp4"), 5);
    // root lists a and b at their limit; the root a lists a and b again with more depth
    // left, and so reaches c.
    const auto index = runTask(relocator().index({at(QStringLiteral("root")), at(QStringLiteral("root/a"))}));
    EXPECT_EQ(index->byName.value(QStringLiteral("near.mp4")), QStringList {near});
    EXPECT_EQ(index->byName.value(QStringLiteral("deep.mp4")), QStringList {deep});
    EXPECT_EQ(index->rootsSearched, 2);
    EXPECT_EQ(index->foldersSearched, 6);
}

TEST_F(LinkedFootageRelocatorTest, ListsFoldersAheadButKeepsBreadthFirstOrderAndTheFolderCapOfARoot)
{
    // 70 folders under the root, each with a clip and a deeper folder: the cap of 64 folders
    // takes the root and 63 of the first level, and no folder of the second.
    for (int i = 0; i < 70; ++i) {
        write(QStringLiteral("root/f%1/clip.mp4").arg(i, 2, 10, QLatin1Char('0')), 5);
        write(QStringLiteral("root/f%1/deeper/deep.mp4").arg(i, 2, 10, QLatin1Char('0')), 5);
    }
    const auto index = runTask(relocator().index({at(QStringLiteral("root"))}));
    EXPECT_EQ(index->foldersSearched, 64);
    EXPECT_EQ(index->byName.value(QStringLiteral("clip.mp4")).size(), 63);
    EXPECT_FALSE(index->byName.contains(QStringLiteral("deep.mp4")));
}

// Real timers, except that one wait of the walk runs out at once: the folder it waits for stalls.
// A listing that a worker finished before the walk came to wait for it is not waited for, so the
// stall may not come: the checks hold either way, and show the stalled folder counted when it does.
class OneStallTimers final : public TimerService {
public:
    explicit OneStallTimers(int stalled) : m_stalled(stalled) {}
    TimerHandle singleShot(qint64 delayMs, std::function<void()> callback) override
    {
        if (++m_waits == m_stalled) {
            callback();
            return TimerHandle();
        }
        return m_real.singleShot(delayMs, std::move(callback));
    }
    TimerHandle periodic(qint64 intervalMs, std::function<void()> callback) override
    {
        return m_real.periodic(intervalMs, std::move(callback));
    }
    bool stalled() const { return m_waits >= m_stalled; }

private:
    QtTimerService m_real;
    int m_stalled;
    int m_waits = 0;
};

TEST_F(LinkedFootageRelocatorTest, AFolderWhoseListingStallsCountsAsSearchedAndAgainstTheCaps)
{
    write(QStringLiteral("slow/clip.mp4"), 5);
    write(QStringLiteral("next/other.mp4"), 5);
    // The first wait asks whether the root is there; the second waits for its listing.
    {
        OneStallTimers timers(2);
        const auto index = runTask(LinkedFootageRelocator(timers, {}).index({at(QStringLiteral("slow"))}));
        EXPECT_EQ(index->foldersSearched, 1);
        EXPECT_EQ(index->rootsSearched, 1);
        if (timers.stalled()) {
            EXPECT_TRUE(index->byName.isEmpty());
        }
    }
    // With room for one folder in all, the stalled root takes it and the next root is not walked.
    OneStallTimers timers(2);
    LinkedFootageRelocator::Settings oneFolder;
    oneFolder.foldersInAll = 1;
    const auto index
        = runTask(LinkedFootageRelocator(timers, oneFolder).index({at(QStringLiteral("slow")), at(QStringLiteral("next"))}));
    EXPECT_FALSE(index->byName.contains(QStringLiteral("other.mp4")));
    EXPECT_EQ(index->foldersSearched, 1);
    EXPECT_EQ(index->rootsSearched, 1);
}

TEST_F(LinkedFootageRelocatorTest, MatchesByNameAndExactSizeAndRefusesEveryAmbiguousFind)
{
    const QString moved = write(QStringLiteral("root/2024/GX010001.MP4"), 100);
    write(QStringLiteral("root/a/twin.mp4"), 50);
    write(QStringLiteral("root/b/twin.mp4"), 50);
    write(QStringLiteral("root/b/GX010001.MP4"), 99); // same name, other size: no rival
    const QString shared = write(QStringLiteral("root/shared.mp4"), 70);
    // Names that differ only in case are two files here, so neither may be guessed.
    write(QStringLiteral("root/c/CASE.mp4"), 30);
    write(QStringLiteral("root/c/case.mp4"), 30);
    const auto index = runTask(relocator().index({at(QStringLiteral("root"))}));

    struct Case {
        const char *name;
        QList<LinkedFootageQuery> queries;
        QStringList exclude;
        QMap<QString, QString> found;
        int ambiguous, notFound, unidentifiable;
    };
    const Case cases[] = {
        {"moved file found", {query("/gone/GX010001.MP4", 100)}, {}, {{"/gone/GX010001.MP4", moved}}, 0, 0, 0},
        {"wrong size", {query("/gone/GX010001.MP4", 101)}, {}, {}, 0, 1, 0},
        {"two of equal size", {query("/gone/twin.mp4", 50)}, {}, {}, 1, 0, 0},
        {"ambiguous even with one excluded", {query("/gone/twin.mp4", 50)}, {at("root/a/twin.mp4")}, {}, 1, 0, 0},
        {"names differing in case", {query("/gone/Case.mp4", 30)}, {}, {}, 1, 0, 0},
        {"already used elsewhere", {query("/gone/shared.mp4", 70)}, {shared}, {}, 0, 1, 0},
        {"no size recorded", {{"/gone/shared.mp4", QStringLiteral("shared.mp4"), std::nullopt}}, {}, {}, 0, 0, 1},
        {"two clips on one file", {query("/x/shared.mp4", 70), query("/y/shared.mp4", 70)}, {}, {}, 2, 0, 0},
        {"a third adds one", {query("/x/shared.mp4", 70), query("/y/shared.mp4", 70), query("/z/shared.mp4", 70)}, {},
            {}, 3, 0, 0},
    };
    for (const Case &c : cases) {
        const LinkedFootageRelocation answer = runTask(relocator().match(c.queries, index, c.exclude));
        EXPECT_EQ(answer.found, c.found) << c.name;
        EXPECT_EQ(answer.ambiguous, c.ambiguous) << c.name;
        EXPECT_EQ(answer.notFound, c.notFound) << c.name;
        EXPECT_EQ(answer.unidentifiable, c.unidentifiable) << c.name;
    }
    const auto excluded = runTask(relocator().match({query("/gone/shared.mp4", 70)}, index, {shared}));
    EXPECT_EQ(excluded.seenElsewhere, QStringList {"/gone/shared.mp4"});
}

TEST_F(LinkedFootageRelocatorTest, OneScanServesSearchesForThirtySecondsUntilForgotten)
{
    const QString moved = write(QStringLiteral("root/GX010001.MP4"), 100);
    int scans = 0;
    qint64 now = 0;
    LinkedFootageSearch search(std::make_shared<const LinkedFootageRelocator>(relocator()),
        [&]() -> QCoro::Task<QStringList> {
            ++scans;
            co_return QStringList {at(QStringLiteral("root"))};
        },
        [&] { return now; });

    const auto unsized = runTask(search.relocate({{"/gone/GX010001.MP4", QStringLiteral("GX010001.MP4"), 0}}, {}));
    EXPECT_EQ(unsized.unidentifiable, 1);
    EXPECT_EQ(scans, 0);

    EXPECT_EQ(runTask(search.relocate({query("/gone/GX010001.MP4", 100)}, {})).found.value("/gone/GX010001.MP4"), moved);
    now = 29'999;
    runTask(search.relocate({query("/gone/GX010001.MP4", 100)}, {}));
    EXPECT_EQ(scans, 1);
    now = 30'000;
    runTask(search.relocate({query("/gone/GX010001.MP4", 100)}, {}));
    EXPECT_EQ(scans, 2);
    search.forget();
    runTask(search.relocate({query("/gone/GX010001.MP4", 100)}, {}));
    EXPECT_EQ(scans, 3);
}

} // namespace
} // namespace quintrel
