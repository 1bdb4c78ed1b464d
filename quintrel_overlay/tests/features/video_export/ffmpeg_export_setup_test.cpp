/*
 * Checks that an ffmpeg in the given directory is preferred to the one on PATH, provided it can be
 * executed.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_setup.h"

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(FfmpegExportSetup, PrefersTheShippedFfmpegThenPath)
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Compared with whatever PATH offers, so the test holds with or without an installed ffmpeg.
    EXPECT_EQ(locateFfmpegExecutable(dir.path()), onPath.isEmpty() ? std::nullopt : std::optional<QString>(onPath));

    QFile shipped(dir.filePath(QStringLiteral("ffmpeg")));
    // Opening for writing creates an empty file without execute permission.
    ASSERT_TRUE(shipped.open(QIODevice::WriteOnly));
    shipped.close();
    // a file that cannot run is passed over
    EXPECT_NE(locateFfmpegExecutable(dir.path()), dir.filePath(QStringLiteral("ffmpeg")));
    shipped.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(locateFfmpegExecutable(dir.path()), dir.filePath(QStringLiteral("ffmpeg")));
}

} // namespace
} // namespace quintrel
