/*
 * Builds a sessions tree with one folder per rule, runs the reclaimer over it once, and checks the
 * disk and the returned list against the same table. In these cases a folder goes when it is empty
 * or holds just known sample files, and stays when it is owned, held or contains something else.
 * The tree has to be complete before the call, as the checks read what is left of it.
 */
#include "quintrel_core/features/session/data/orphan_session_folder_reclaimer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace quintrel {
namespace {

// Creates missing parent folders first, since opening a file for writing does not. A failed
// ASSERT_TRUE leaves this helper but not the calling test.
void writeOrphanTestFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Only a folder of nothing but sample files that no stored key names and no import holds goes.
TEST(OrphanSessionFolderReclaimer, ReclaimsOnlyUnownedFoldersOfSampleFiles)
{
    QTemporaryDir root;
    QTemporaryDir outside;
    const QString sessions = root.filePath(QStringLiteral("sessions"));
    struct Case {
        const char *folder;
        QList<std::pair<const char *, QByteArray>> files;
        bool reclaimed;
    };
    const QList<Case> cases{
        {"owned", {{"gps.csv", "1\n"}}, false},
        {"orphan", {{"gps.csv", "12345"}, {"obd.csv", "1"}, {"heart_rate.csv", ""}, {"can_bus.csv", "12"}}, true},
        {"empty", {}, true},
        {"held", {{"gps.csv", "1"}}, false},
        {"footage", {{"gps.csv", "1"}, {"clip.mp4", "v"}}, false},
        {"legacy", {{"gps.csv", "1"}, {"manifest.json", "{}"}}, false},
        {"audio", {{"audio/a1/take.wav", "w"}}, false},
        {".hidden", {{"obd.csv", "1"}}, true},
    };
    for (const auto &c : cases) {
        // Made apart from the files, so that the folder without files exists too.
        QDir().mkpath(sessions + u'/' + QLatin1String(c.folder));
        for (const auto &[name, bytes] : c.files)
            writeOrphanTestFile(sessions + u'/' + QLatin1String(c.folder) + u'/' + QLatin1String(name), bytes);
    }
    writeOrphanTestFile(sessions + QStringLiteral("/stray.csv"), "x");
    writeOrphanTestFile(outside.filePath(QStringLiteral("gps.csv")), "theirs");
    // The link's target holds nothing but gps.csv, so judging it by content would reclaim it; both
    // link and target must stay.
    ASSERT_TRUE(QFile::link(outside.path(), sessions + QStringLiteral("/link")));

    const OrphanSessionFolderReclaimer reclaimer(root.path());
    const auto reclaimed = reclaimer.reclaim({QStringLiteral("owned"), QStringLiteral("a/b"), QString()},
                                             [](const QString &folder) { return folder == QLatin1String("held"); });

    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = sessions + u'/' + QLatin1String(c.folder);
        EXPECT_EQ(QFileInfo(folder).isDir(), !c.reclaimed);
        for (const auto &[name, bytes] : c.files)
            EXPECT_EQ(QFileInfo::exists(folder + u'/' + QLatin1String(name)), !c.reclaimed) << name;
    }
    auto sorted = reclaimed;
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.folder < b.folder; });
    // Compared after sorting, so the reclaimer's own order does not matter. The number is the size
    // of the removed files in bytes: orphan gives 5 + 1 + 0 + 2 = 8.
    EXPECT_EQ(sorted, (QList<OrphanSessionFolderReclaimer::Reclaimed>{{".hidden", 1}, {"empty", 0}, {"orphan", 8}}));
    EXPECT_TRUE(QFileInfo::exists(sessions + QStringLiteral("/stray.csv")));
    EXPECT_TRUE(QFileInfo(sessions + QStringLiteral("/link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("gps.csv"))));
    // Nothing to do without a sessions folder.
    QTemporaryDir bare;
    EXPECT_TRUE(OrphanSessionFolderReclaimer(bare.path()).reclaim({}).isEmpty());
}

} // namespace
} // namespace quintrel
