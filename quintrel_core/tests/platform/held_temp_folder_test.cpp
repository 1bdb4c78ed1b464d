#include "quintrel_core/platform/held_temp_folder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quintrel {
namespace {

TEST(HeldTempFolderTest, ASweepRemovesTheFoldersOfEndedRunsOnly)
{
    QTemporaryDir parent;
    const QString prefix = QStringLiteral("quintrel-work-");
    // A run that was killed let go of its folder without removing it; an older one left an
    // unlocked folder by name.
    QString ended;
    {
        const HeldTempFolder held(parent.path(), prefix);
        ended = held.path();
        ASSERT_TRUE(QDir(ended).mkpath("part/inner"));
        QFile leftover(ended + "/part/inner/session.zip");
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFileInfo(ended).isDir());
    ASSERT_TRUE(QDir(parent.path()).mkdir(prefix + "older"));
    // The name matches whatever its case.
    ASSERT_TRUE(QDir(parent.path()).mkdir(prefix.toUpper() + "OLDEST"));
    HeldTempFolder live(parent.path(), prefix);
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(live.path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Links, files and other names are never touched.
    QTemporaryDir target;
    ASSERT_TRUE(QFile::link(target.path(), parent.filePath(prefix + "link")));
    QFile file(parent.filePath(prefix + "file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QDir(parent.path()).mkdir("quintrel-other-1"));

    EXPECT_EQ(sweepEndedTempFolders(parent.path(), prefix), 3);
    EXPECT_FALSE(QFileInfo::exists(ended));
    EXPECT_FALSE(QFileInfo::exists(parent.filePath(prefix + "older")));
    EXPECT_FALSE(QFileInfo::exists(parent.filePath(prefix.toUpper() + "OLDEST")));
    EXPECT_TRUE(QFileInfo(live.path()).isDir());
    EXPECT_TRUE(QFileInfo(parent.filePath(prefix + "link")).isSymLink());
    EXPECT_TRUE(QFileInfo(target.path()).isDir());
    EXPECT_TRUE(QFileInfo(parent.filePath(prefix + "file")).isFile());
    EXPECT_TRUE(QFileInfo(parent.filePath("quintrel-other-1")).isDir());

    // Its holder removes it, and a second sweep finds nothing more to do.
    EXPECT_TRUE(live.remove());
    EXPECT_FALSE(QFileInfo::exists(live.path()));
    EXPECT_EQ(sweepEndedTempFolders(parent.path(), prefix), 0);
}

} // namespace
} // namespace quintrel
