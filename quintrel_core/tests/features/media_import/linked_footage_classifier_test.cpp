/*
 * Checks the reason given when a linked clip cannot be opened. Two lookup functions stand in for
 * the disk in most cases, while a classifier built without them is tried on real files. The
 * answers for single paths are then combined into one for each group of clips.
 */
#include "quintrel_core/features/media_import/data/linked_footage_classifier.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quintrel {
namespace {

TEST(LinkedFootageClassifier, TellsAMissingDriveFromAGoneOrUnreadableFile)
{
    using R = LinkedFootageUnavailableReason;
    const QSet<QString> folders {"/media/ana/CARD", "/mnt/share"};
    const QSet<QString> files {"/media/ana/CARD/locked.mp4", "/home/ana/locked.mp4"};
    // Both functions capture the sets by reference, so the sets must live as long as the
    // classifier.
    const LinkedFootageClassifier classifier {
        [&](const QString &p) { return folders.contains(p); }, [&](const QString &p) { return files.contains(p); }};
    struct Case {
        QString path;
        LinkedFootageUnavailability answer;
    };
    // The drive folder comes two levels below /media and /run/media but one below /mnt. If it is
    // absent, its name is reported: /media/ana/SD_2 gives SD_2. If it is present, or the path is
    // on no drive, a file that exists counts as denied and any other as missing.
    const Case cases[] = {
        {"/media/ana/SD_2/clip.mp4", {R::volumeMissing, QString("SD_2")}},
        {"/run/media/ana/SD_2/a/clip.mp4", {R::volumeMissing, QString("SD_2")}},
        {"/mnt/race/clip.mp4", {R::volumeMissing, QString("race")}},
        {"/media/ana/CARD/gone.mp4", {R::fileMissing, std::nullopt}},
        {"/media/ana/CARD/locked.mp4", {R::permissionDenied, std::nullopt}},
        {"/home/ana/gone.mp4", {R::fileMissing, std::nullopt}},
        {"/home/ana/locked.mp4", {R::permissionDenied, std::nullopt}},
        {"relative/clip.mp4", {R::fileMissing, std::nullopt}},
        {"/media/ana", {R::fileMissing, std::nullopt}}, // the mount folder itself is no drive root
    };
    for (const Case &c : cases)
        EXPECT_EQ(classifier.classify(c.path), c.answer) << c.path.toStdString();

    // On the real file system a folder or a FIFO in the clip's place is no clip there.
    QTemporaryDir dir;
    const QString folder = dir.filePath("folder.mp4");
    const QString fifo = dir.filePath("fifo.mp4");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const LinkedFootageClassifier local;
    // Both paths exist, so a plain existence check would wrongly report them as denied.
    EXPECT_EQ(local.classify(folder).reason, R::fileMissing);
    EXPECT_EQ(local.classify(fifo).reason, R::fileMissing);

    // One answer per group: a gone file outranks a missing drive.
    const auto explained = classifier.explainUnavailableFootage(
        {{"g1", "/media/ana/SD_2/a.mp4"}, {"g1", "/home/ana/gone.mp4"}, {"g2", "/mnt/race/b.mp4"}});
    ASSERT_EQ(explained.size(), 2);
    // The missing drive is listed first in g1, so the result comes from rank and not from order.
    EXPECT_EQ(explained.value("g1").reason, R::fileMissing);
    EXPECT_EQ(explained.value("g2"), (LinkedFootageUnavailability {R::volumeMissing, QString("race")}));
    EXPECT_TRUE(classifier.explainUnavailableFootage({}).isEmpty());
}

} // namespace
} // namespace quintrel
