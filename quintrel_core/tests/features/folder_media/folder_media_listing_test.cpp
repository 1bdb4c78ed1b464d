/*
 * Checks the pure functions that turn a raw folder listing into importable media and decide whose
 * headers are read first. Entries are built from relative paths, sorted into videos and audio with
 * hidden ones counted, and then ordered by how likely they are to matter for the sessions. No
 * files are touched, so order and counts depend on the paths and times given here alone.
 */
#include "quintrel_core/features/folder_media/domain/folder_media_listing.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

namespace quintrel::folder_media_listing_test {
namespace {

const QDateTime kAt = QDateTime(QDate(2024, 5, 12), QTime(12, 0), QTimeZone::utc());

UsbDocumentEntry entry(const QString &relativePath, qint64 modifiedOffsetS = 0)
{
    // Takes what follows the last separator of either kind. With no separator both searches give
    // -1, so mid(0) keeps the whole string.
    const QString name = relativePath.mid(std::max(relativePath.lastIndexOf(u'/'), relativePath.lastIndexOf(u'\\')) + 1);
    return {QStringLiteral("/card/") + relativePath, name, relativePath, 10, kAt.addSecs(modifiedOffsetS)};
}

QStringList keysOf(const QList<ImportMediaFile> &files)
{
    QStringList keys;
    for (const ImportMediaFile &file : files)
        keys.append(file.fileKey());
    return keys;
}

TEST(FolderMediaListingTest, FilesAreFiledUnderTheFolderDirectlyHoldingThem)
{
    // A file at the top of the folder has no parent name to go by and is filed under "DCIM".
    EXPECT_EQ(folderMediaFolderOf(entry("GX010001.MP4")), "DCIM");
    EXPECT_EQ(folderMediaFolderOf(entry("DCIM/100GOPRO/GX010001.MP4")), "100GOPRO");
    EXPECT_EQ(folderMediaFolderOf(entry("DCIM\\100GOPRO\\GX010001.MP4")), "100GOPRO");
}

TEST(FolderMediaListingTest, HiddenAndSystemEntriesAreSkippedAndCounted)
{
    const FolderMediaListing listing = folderMediaListingOf({
        entry("DCIM/100GOPRO/GX010001.MP4"),
        entry("DCIM/100GOPRO/.GX010002.MP4"),
        entry(".thumbs/GX010003.MP4"),
        entry("System Volume Information/GX010004.MP4"),
        entry("$RECYCLE.BIN/take.wav"),
        entry("DCIM/100GOPRO/GX010001.THM"),
        entry("rec/take one.WAV"),
    });
    EXPECT_EQ(keysOf(listing.videos), QStringList {"100GOPRO/GX010001.MP4"});
    EXPECT_EQ(keysOf(listing.audioFiles), QStringList {"rec/take one.WAV"});
    // The four are the dot file, the file in a dot folder and the two inside system folders. The
    // .THM file is neither video nor audio, so it is dropped without being counted as hidden.
    EXPECT_EQ(listing.hiddenEntries, 4);
    ASSERT_EQ(listing.entries.size(), 2);
    EXPECT_EQ(listing.entries[1].relativePath, "rec/take one.WAV");
    EXPECT_EQ(listing.videos[0].modifiedAt, kAt);
    // The duration stays empty because a listing knows names, sizes and times but has read no
    // header.
    EXPECT_FALSE(listing.videos[0].durationMs);
}

TEST(FolderMediaListingTest, AudioBesideDcimFollowsTheDcimEntriesOnce)
{
    const QList<UsbDocumentEntry> dcim {entry("DCIM/100GOPRO/GX010001.MP4"), entry("DCIM/100GOPRO/in.wav")};
    // The whole listing repeats the DCIM entries, which must not appear twice. From the rest only
    // audio is taken, so other/clip.mp4 is left out. DCIMX merely begins like DCIM and counts as a
    // folder beside it.
    const QList<UsbDocumentEntry> whole {entry("DCIM/100GOPRO/GX010001.MP4"), entry("DCIM/100GOPRO/in.wav"),
        entry("other/clip.mp4"), entry("rec/beside.wav"), entry("DCIMX/also.m4a")};
    QStringList paths;
    for (const UsbDocumentEntry &e : dcimEntriesWithAudioBeside(dcim, whole))
        paths.append(e.relativePath);
    EXPECT_EQ(paths, (QStringList {"DCIM/100GOPRO/GX010001.MP4", "DCIM/100GOPRO/in.wav", "rec/beside.wav", "DCIMX/also.m4a"}));
}

TEST(FolderMediaListingTest, HeadersAreReadNewestVideosAndNearestAudioFirst)
{
    ImportMediaFile a {"100GOPRO", "A.MP4", 1, std::nullopt};
    a.modifiedAt = kAt;
    ImportMediaFile b = a;
    b.name = "B.MP4";
    ImportMediaFile newer = a;
    newer.name = "C.MP4";
    newer.modifiedAt = kAt.addSecs(60);
    ImportMediaFile untimedVideo {"100GOPRO", "Z.MP4", 1, std::nullopt};
    // The newest comes first and the clip without a time last. A and B share one time, and there
    // the later name goes first.
    EXPECT_EQ(keysOf(videoHeaderReadOrder({a, untimedVideo, b, newer})),
        (QStringList {"100GOPRO/C.MP4", "100GOPRO/B.MP4", "100GOPRO/A.MP4", "100GOPRO/Z.MP4"}));

    // Relative to kAt the sessions cover 0 to 600 s and 3600 to 4200 s. They are passed in reverse
    // below, so the result must not depend on their order.
    SessionRecordingSummary morning;
    morning.startedAt = kAt;
    morning.stoppedAt = kAt.addSecs(600);
    SessionRecordingSummary afternoon = morning;
    afternoon.startedAt = kAt.addSecs(3600);
    afternoon.stoppedAt = kAt.addSecs(4200);
    const auto audio = [](const char *name, std::optional<qint64> offsetS) {
        ImportMediaFile file {"rec", QString::fromLatin1(name), 1, std::nullopt};
        if (offsetS)
            file.modifiedAt = kAt.addSecs(*offsetS);
        return file;
    };
    // Between the two sessions counts as inside their span; equal distances keep listing order.
    EXPECT_EQ(keysOf(audioHeaderReadOrder({audio("none.wav", std::nullopt), audio("late.wav", 4200 + 900),
                                               audio("early.wav", -60), audio("between.wav", 2000),
                                               audio("inside.wav", 100)},
                  {afternoon, morning})),
        (QStringList {"rec/between.wav", "rec/inside.wav", "rec/early.wav", "rec/late.wav", "rec/none.wav"}));
    // Without sessions there is nothing to measure from, so the files keep the order they came in.
    EXPECT_EQ(keysOf(audioHeaderReadOrder({audio("b.wav", 99999), audio("a.wav", 1)}, {})),
        (QStringList {"rec/b.wav", "rec/a.wav"}));
}

} // namespace
} // namespace quintrel::folder_media_listing_test
