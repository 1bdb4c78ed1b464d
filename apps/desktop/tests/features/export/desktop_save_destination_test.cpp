#include "apps/desktop/features/export/desktop_save_destination.h"
#include "apps/desktop/features/export/desktop_video_export.h"

#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::runTask;

struct SaveDestinationLog {
    std::vector<LogRecord> records;
    SaveDestinationLog()
    {
        logbridge::setSinkForTesting([this](const LogRecord &r) { records.push_back(r); });
    }
    ~SaveDestinationLog() { logbridge::setSinkForTesting({}); }
    const LogRecord *find(const QString &text) const
    {
        for (const LogRecord &r : records)
            if (r.message == text)
                return &r;
        return nullptr;
    }
};

void touchSaveTarget(const QString &path, const QByteArray &bytes = QByteArray())
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A save panel where the user typed `typed` into the folder.
DesktopFilePanels typing(const QString &folder, std::optional<QString> typed, QStringList *titles = nullptr)
{
    DesktopFilePanels panels;
    panels.saveFile = [folder, typed, titles](QString title, QString suggested) -> QCoro::Task<std::optional<QString>> {
        if (titles)
            titles->append(title + "|" + suggested);
        if (!typed)
            co_return std::nullopt;
        co_return QDir(folder).filePath(*typed);
    };
    panels.chooseFolder = [folder, typed](QString) -> QCoro::Task<std::optional<QString>> {
        if (!typed)
            co_return std::nullopt;
        co_return folder;
    };
    return panels;
}

TEST(DesktopSaveDestinationTest, ExtensionOfAName)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"lap 3.mp4", ".mp4"}, {"archive.tar.zip", ".zip"}, {"qualifying", ""}, {".hidden", ""}, {"a.", "."}};
    for (const auto &[name, extension] : cases)
        EXPECT_EQ(desktopSaveExtensionOf(name), extension) << name.toStdString();
}

TEST(DesktopSaveDestinationTest, TheSavePanelClaimsTheNameAndRepairsAMissingExtension)
{
    struct Case {
        QString typed;
        bool mp4Taken;
        QString expected;
        std::optional<bool> numbered; // none: no extension log
    };
    const std::vector<Case> cases = {
        {"qualifying", false, "qualifying.mp4", false},
        {"qualifying", true, "qualifying (2).mp4", true},
        {"qualifying.MP4", false, "qualifying.MP4", std::nullopt},
        {"qualifying. .", false, "qualifying.mp4", false},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        SaveDestinationLog log;
        if (c.mp4Taken)
            touchSaveTarget(dir.filePath("qualifying.mp4"), "earlier export");
        QStringList titles;
        const auto chosen = runTask(chooseDesktopSaveDestination(typing(dir.path(), c.typed, &titles),
                                                                 "Choose where to save the video", "qualifying.mp4"));
        ASSERT_TRUE(chosen) << c.typed.toStdString();
        ASSERT_EQ(chosen->path, dir.filePath(c.expected)) << c.typed.toStdString();
        EXPECT_TRUE(chosen->claimedEmpty) << c.typed.toStdString();
        EXPECT_EQ(titles, QStringList {"Choose where to save the video|qualifying.mp4"});
        // The name is held beside it; nothing at the name passes for the video.
        EXPECT_EQ(QFileInfo(desktopSaveReservationPath(chosen->path)).size(), 0);
        EXPECT_TRUE(QFileInfo(desktopSaveReservationPath(chosen->path)).isFile()) << c.typed.toStdString();
        if (!c.mp4Taken) {
            EXPECT_FALSE(QFileInfo::exists(chosen->path)) << c.typed.toStdString();
        }
        if (chosen->path != dir.filePath(c.typed)) {
            EXPECT_FALSE(QFileInfo::exists(desktopSaveReservationPath(dir.filePath(c.typed)))) << "the claim moved";
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(c.typed)));
        }
        const LogRecord *appended = log.find("Appended the export extension to the chosen save destination.");
        ASSERT_EQ(appended != nullptr, c.numbered.has_value()) << c.typed.toStdString();
        if (appended) {
            EXPECT_EQ(appended->fields["numbered"], *c.numbered);
            EXPECT_EQ(appended->fields["extension"], ".mp4");
        }
        if (c.mp4Taken) {
            EXPECT_EQ(QFile(dir.filePath("qualifying.mp4")).size(), 14) << "the earlier file is untouched";
        }
    }
}

TEST(DesktopSaveDestinationTest, CancelledPanelsAndNamesWithoutExtension)
{
    QTemporaryDir dir;
    EXPECT_EQ(runTask(chooseDesktopSaveDestination(typing(dir.path(), std::nullopt), "t", "a.mp4")), std::nullopt);
    EXPECT_EQ(runTask(chooseDesktopSaveFolder(typing(dir.path(), std::nullopt), "t")), std::nullopt);
    EXPECT_EQ(runTask(chooseDesktopSaveFolder(typing(dir.path(), QString("x")), "t")), dir.path());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    // A suggestion without a dot skips every extension step.
    EXPECT_EQ(runTask(chooseDesktopSaveDestination(typing(dir.path(), QString("notes")), "t", "notes")),
              (DesktopSaveDestination {dir.filePath("notes"), true}));
    EXPECT_EQ(runTask(ensureSaveDestinationExtension(dir.filePath("notes"), QString())), dir.filePath("notes"));

    // An existing file the user agreed to replace stays whole until an export is delivered over it;
    // typed without the extension, it is not moved either: a free name with it is claimed.
    touchSaveTarget(dir.filePath("old.mp4"), "old");
    EXPECT_EQ(runTask(chooseDesktopSaveDestination(typing(dir.path(), QString("old.mp4")), "t", "new.mp4")),
              (DesktopSaveDestination {dir.filePath("old.mp4"), false}));
    touchSaveTarget(dir.filePath("older"), "older");
    EXPECT_EQ(runTask(chooseDesktopSaveDestination(typing(dir.path(), QString("older")), "t", "new.mp4")),
              (DesktopSaveDestination {dir.filePath("older.mp4"), true}));
    for (const auto &[name, bytes] : {std::pair {"old.mp4", "old"}, std::pair {"older", "older"}}) {
        QFile kept(dir.filePath(name));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray(bytes)) << name;
    }
}

TEST(DesktopSaveDestinationTest, ARepairWithEveryNumberTakenKeepsTheChosenName)
{
    QTemporaryDir dir;
    SaveDestinationLog log;
    touchSaveTarget(dir.filePath("q"));
    touchSaveTarget(dir.filePath("q.mp4"));
    for (int n = 2; n <= 99; ++n)
        touchSaveTarget(dir.filePath(QStringLiteral("q (%1).mp4").arg(n)));
    EXPECT_EQ(runTask(ensureSaveDestinationExtension(dir.filePath("q"), ".mp4")), dir.filePath("q"));
    EXPECT_NE(log.find("Save destination kept without its extension: every numbered name is taken."), nullptr);
}

TEST(DesktopSaveDestinationTest, BatchClaimsNumberTakenNamesUpTo99)
{
    QTemporaryDir dir;
    SaveDestinationLog log;
    touchSaveTarget(dir.filePath("Day 1.mp4"));
    touchSaveTarget(dir.filePath("Day 1 (2).mp4"));
    EXPECT_EQ(runTask(claimDesktopSaveDestinationIn(dir.path(), "Day 1.mp4")), dir.filePath("Day 1 (3).mp4"));
    // The first claim holds its name against the next one.
    EXPECT_EQ(runTask(claimDesktopSaveDestinationIn(dir.path(), "Day 1.mp4")), dir.filePath("Day 1 (4).mp4"));
    EXPECT_TRUE(QFileInfo(desktopSaveReservationPath(dir.filePath("Day 1 (3).mp4"))).isFile());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Day 1 (3).mp4")));
    // A folder or a dangling link also holds a name.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Day 2.mp4"));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("Day 2 (2).mp4")));
    EXPECT_EQ(runTask(claimDesktopSaveDestinationIn(dir.path(), "Day 2.mp4")), dir.filePath("Day 2 (3).mp4"));

    for (int n = 5; n <= 99; ++n)
        touchSaveTarget(dir.filePath(QStringLiteral("Day 1 (%1).mp4").arg(n)));
    EXPECT_EQ(runTask(claimDesktopSaveDestinationIn(dir.path(), "Day 1.mp4")), std::nullopt);
    EXPECT_NE(log.find("Batch save destination not claimed: every numbered name is taken."), nullptr);

    const LogRecord *refused = nullptr;
    EXPECT_EQ(runTask(claimDesktopSaveDestinationIn(dir.filePath("missing"), "Day 1.mp4")), std::nullopt);
    refused = log.find("Batch save destination not claimed: the folder refused the file.");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->fields["os_error"], ENOENT);
}

// A claimed name waits as a hidden empty file beside it, so an export that is still waiting, or a
// program closed mid-export, leaves nothing at the name that passes for a broken video; a claim
// still keeps the name from every later choice, and goes when given up.
TEST(DesktopSaveDestinationTest, AClaimWaitsBesideTheNameAndKeepsItFromLaterChoices)
{
    QTemporaryDir dir;
    const auto chose = [&](const QString &typed) {
        return runTask(chooseDesktopSaveDestination(typing(dir.path(), typed), "t", "r1.mp4"));
    };
    const std::optional<DesktopSaveDestination> first = chose("r1.mp4");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (DesktopSaveDestination {dir.filePath("r1.mp4"), true}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {".r1.mp4.pending"});
    EXPECT_TRUE(desktopSaveNameHeld(first->path));

    // The panel cannot see the claim, so the same name typed again is numbered, and so is a batch claim.
    EXPECT_EQ(chose("r1.mp4"), (DesktopSaveDestination {dir.filePath("r1 (2).mp4"), true}));
    EXPECT_EQ(runTask(claimDesktopSaveDestinationIn(dir.path(), "r1.mp4")), dir.filePath("r1 (3).mp4"));

    // Giving the claim up frees the name; a file in its place, or one with bytes where the
    // reservation was, is never removed.
    EXPECT_EQ(releaseDesktopSaveReservation(first->path), 0);
    EXPECT_EQ(releaseDesktopSaveReservation(first->path), ENOENT);
    EXPECT_FALSE(desktopSaveNameHeld(first->path));
    EXPECT_EQ(chose("r1.mp4"), (DesktopSaveDestination {dir.filePath("r1.mp4"), true}));
    touchSaveTarget(desktopSaveReservationPath(dir.filePath("r1 (2).mp4")), "someone's");
    EXPECT_NE(discardDesktopSaveClaim(dir.filePath("r1 (2).mp4")), 0);
    touchSaveTarget(dir.filePath("video.mp4"), "a video");
    EXPECT_EQ(discardDesktopSaveClaim(dir.filePath("video.mp4")), ENOENT);
    EXPECT_EQ(QFile(dir.filePath("video.mp4")).size(), 7);
    EXPECT_EQ(QFile(desktopSaveReservationPath(dir.filePath("r1 (2).mp4"))).size(), 9);

    // A name too long to take the marks holds itself, as an empty file, and goes the same way.
    const QString longName = QString(250, QLatin1Char('x')) + QStringLiteral(".mp4");
    const auto held = runTask(chooseDesktopSaveDestination(typing(dir.path(), longName), "t", "r1.mp4"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->path, dir.filePath(longName));
    EXPECT_EQ(QFileInfo(held->path).size(), 0);
    EXPECT_TRUE(desktopSaveNameHeld(held->path));
    EXPECT_EQ(discardDesktopSaveClaim(held->path), 0);
    EXPECT_FALSE(QFileInfo::exists(held->path));
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

// The save panel suggests the name the export's own file has: the session id and the kind of
// export, made a safe file name; the track and date do not go into it.
TEST(DesktopSaveDestinationTest, TheSuggestedNameIsTheExportsOwnFileName)
{
    SessionRecordingSummary session;
    session.startedAt = QDateTime(QDate(2026, 6, 14), QTime(11, 0), Qt::LocalTime);
    session.trackName = QStringLiteral("Spa-Francorchamps");
    SessionVideoExportTarget lap;
    lap.type = SessionVideoExportTargetType::lap;
    lap.lapNumber = 3;
    SessionVideoExportTarget timedLaps;
    timedLaps.includeInAndOutLaps = false;
    const struct {
        const char *id;
        SessionVideoExportTarget target;
        bool dayOptimal;
        const char *name;
    } cases[] = {
        {"b1f3c0de-raw-id", lap, false, "quintrel-b1f3c0de-raw-id-lap-3.mp4"},
        {"b1f3c0de-raw-id", timedLaps, false, "quintrel-b1f3c0de-raw-id-timed-laps.mp4"},
        {"b1f3c0de-raw-id", SessionVideoExportTarget {}, true, "quintrel-b1f3c0de-raw-id-day-optimal-lap.mp4"},
        {"s1", SessionVideoExportTarget {}, false, "quintrel-s1.mp4"},
    };
    for (const auto &c : cases) {
        session.id = QString::fromUtf8(c.id);
        EXPECT_EQ(desktopVideoExportSuggestedName(session, c.target, c.dayOptimal), QString::fromUtf8(c.name)) << c.id;
    }
}

TEST(DesktopSaveDestinationTest, PanelsOpenInTheFolderOfTheLatestDestinationThatStillExists)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString kept = root.filePath(QStringLiteral("kept"));
    ASSERT_TRUE(QDir().mkpath(kept));
    const QString gone = root.filePath(QStringLiteral("gone"));
    EXPECT_EQ(desktopLastExportFolder({}), QString());
    EXPECT_EQ(desktopLastExportFolder({kept + QStringLiteral("/a.mp4"), gone + QStringLiteral("/b.mp4")}), kept);
    EXPECT_EQ(desktopLastExportFolder({gone + QStringLiteral("/b.mp4"), kept + QStringLiteral("/a.mp4")}), kept);
    EXPECT_EQ(desktopLastExportFolder({gone + QStringLiteral("/b.mp4")}), QString());
}

} // namespace
} // namespace quintrel
