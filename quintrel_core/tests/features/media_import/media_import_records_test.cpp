/*
 * Checks the value records of the media import against literal inputs and exact results. Each test
 * builds its records on the spot, so no state passes between tests and their order does not
 * matter. The first tests cover values derived on demand (a progress fraction, a parent folder, an
 * end time, a total size), with the inputs for which no value exists. The last one fixes exact
 * text forms and the cancellation check.
 */
#include "quintrel_core/features/media_import/domain/audio_import_match.h"
#include "quintrel_core/features/media_import/domain/import_media_file.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/media_import/domain/usb_volume.h"
#include "quintrel_core/features/media_import/domain/video_import_progress.h"

#include <gtest/gtest.h>

#include <functional>

namespace quintrel {
namespace {

// An absent, zero or negative total gives no fraction at all, so a caller must handle the empty
// optional. A count past the total is capped: 250 of 100 reads 1.0, not 2.5.
TEST(MediaImportRecords, ProgressFractionNeedsAPositiveTotalAndStaysWithinOne)
{
    struct Case {
        qint64 done;
        std::optional<qint64> total;
        std::optional<double> fraction;
    };
    const Case cases[] = {
        {5, std::nullopt, std::nullopt},
        {5, 0, std::nullopt},
        {5, -3, std::nullopt},
        {25, 100, 0.25},
        {250, 100, 1.0},
        {0, 100, 0.0},
    };
    for (const Case &c : cases) {
        VideoImportProgress progress;
        progress.bytesDone = c.done;
        progress.totalBytes = c.total;
        EXPECT_EQ(progress.fraction(), c.fraction) << c.done;
    }
}

// The parent is the last folder before the final name, not the whole path:
// "DCIM/100GOPRO/GX010001.MP4" gives "100GOPRO". A name with no folder gives an empty string, and
// a trailing separator adds no empty name, so "A/B/" counts B as the name and gives "A".
TEST(MediaImportRecords, ParentFolderReadsBothSeparators)
{
    struct Case {
        const char *relativePath;
        const char *parent;
    };
    const Case cases[] = {
        {"DCIM/100GOPRO/GX010001.MP4", "100GOPRO"},
        {"DCIM\\100GOPRO\\GX010001.MP4", "100GOPRO"},
        {"GX010001.MP4", ""},
        {"A/B/", "A"},
    };
    for (const Case &c : cases) {
        UsbDocumentEntry entry;
        entry.relativePath = QString::fromUtf8(c.relativePath);
        EXPECT_EQ(entry.parentFolder(), QString::fromUtf8(c.parent)) << c.relativePath;
    }
}

TEST(MediaImportRecords, CopyWithKeepsWhatIsNotGivenAndTellsVideosApart)
{
    ImportMediaFile file {QStringLiteral("100GOPRO"), QStringLiteral("GX010001.MP4"), 42, 1000};
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    // Only the fields named in the initializer change: the duration goes from 1000 to 2000 while
    // the size of 42 and both parts of the file key carry over.
    const ImportMediaFile copy = file.copyWith({.createdAt = created, .durationMs = 2000});
    EXPECT_EQ(copy.sizeBytes, 42);
    EXPECT_EQ(copy.durationMs, 2000);
    EXPECT_EQ(copy.createdAt, created);
    EXPECT_EQ(copy.fileKey(), QStringLiteral("100GOPRO/GX010001.MP4"));
    EXPECT_TRUE(copy.isOriginalVideo());
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    EXPECT_FALSE((ImportMediaFile {QStringLiteral("A"), QStringLiteral("GX010001.THM")}).isOriginalVideo());
}

// The end time is the start plus the duration and needs both. A duration of 0 counts as unknown,
// so the chunk has no end rather than one equal to its start.
TEST(MediaImportRecords, AudioChunkEndsOnlyWithAPositiveDuration)
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    AudioImportChunk chunk {ImportMediaFile {QStringLiteral("rec"), QStringLiteral("a.wav"), 10, 0}, start};
    EXPECT_EQ(chunk.endedAt(), std::nullopt);
    chunk.file.durationMs = 1500;
    EXPECT_EQ(chunk.endedAt(), start.addMSecs(1500));
    chunk.startedAt.reset();
    EXPECT_EQ(chunk.endedAt(), std::nullopt);

    AudioImportMatch match;
    match.chunks = {AudioImportChunk {ImportMediaFile {QStringLiteral("rec"), QStringLiteral("a.wav"), 10}},
        AudioImportChunk {ImportMediaFile {QStringLiteral("rec"), QStringLiteral("b.wav")}}};
    // The second file was given no size and adds nothing to the sum, so the total is 10 + 0.
    EXPECT_EQ(match.totalSizeBytes(), 10);
}

TEST(MediaImportRecords, RecordsAndFailuresReadAsTheirTextForms)
{
    // Each temporary exception lives until the end of the full expression, so the pointer from
    // what() is still valid while the strings are compared.
    EXPECT_STREQ(UsbVolumeUnavailableException(QStringLiteral("no active USB volume grant")).what(),
        "UsbVolumeUnavailableException: no readable USB volume available (no active USB volume grant)");
    EXPECT_STREQ(UsbVolumeDisconnectedException(QStringLiteral("Source file vanished mid-import.")).what(),
        "UsbVolumeDisconnectedException: USB volume was lost mid-operation (Source file vanished mid-import.)");
    EXPECT_STREQ(VideoImportCancelled().what(), "Video import cancelled.");
    EXPECT_STREQ(ManualVideoImportException(QStringLiteral("None of the selected videos could be imported.")).what(),
        "ManualVideoImportException: None of the selected videos could be imported.");

    // Records read without their paths; "%1" in a name is not a placeholder.
    const UsbVolume volume {QStringLiteral("/media/card"), QStringLiteral("card %1"), std::nullopt, false};
    // An absent uuid is written as the word null, without quotes.
    EXPECT_EQ(volume.toString(), QStringLiteral("UsbVolume(label: card %1, uuid: null, removable: false)"));
    const UsbDocumentEntry entry {QStringLiteral("/media/card/DCIM/100GOPRO/GX%1.MP4"), QStringLiteral("GX%1.MP4"),
        QStringLiteral("DCIM\\100GOPRO\\GX%1.MP4"), 4096, {}};
    EXPECT_EQ(entry.toString(), QStringLiteral("UsbDocumentEntry(relativePath: DCIM\\100GOPRO\\GX%1.MP4, sizeBytes: 4096)"));
    const Json usb = Json {{"name", "GoPro (USB)"}, {"remoteId", "USB-AUTO"}, {"type", "gopro"}};
    const Json folder = Json {{"name", "Folder"}, {"remoteId", "desktop-folder"}, {"type", "gopro"}};
    EXPECT_EQ(CameraDevice::usbCamera().toJson().dump(), usb.dump());
    EXPECT_EQ(CameraDevice::folderSource().toJson().dump(), folder.dump());

    const std::function<bool()> cancelled = [] { return true; };
    EXPECT_THROW(throwIfVideoImportCancelled(cancelled), VideoImportCancelled);
    // An empty callback means that nothing can cancel the import. Calling an empty std::function
    // throws std::bad_function_call, so the check has to test for emptiness before the call.
    EXPECT_NO_THROW(throwIfVideoImportCancelled(std::function<bool()> {}));
}

} // namespace
} // namespace quintrel
