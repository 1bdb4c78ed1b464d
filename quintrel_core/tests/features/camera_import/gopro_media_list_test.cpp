/*
 * Checks how the JSON media list of a camera becomes a list of files, and how camera times become
 * UTC. The parsing tests pass parseJson output to parseGoProMediaList and show that a bad entry or
 * number costs just itself. Media info for one file is then merged over its list entry, and
 * goProListTimesToUtc learns the clock offset from first chapters that have both times.
 */
#include "quintrel_core/features/camera_import/data/gopro_media_list.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

namespace quintrel {
namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

TEST(GoProMediaList, ListsFoldersAndFilesByEitherKeyAndNothingFromOtherShapes)
{
    for (const char *notAList : {"[{\"d\":\"100GOPRO\",\"fs\":[]}]", "\"text\"", "null", "{}", "{\"media\":{}}"})
        EXPECT_TRUE(parseGoProMediaList(parseJson(QByteArray(notAList))).isEmpty()) << notAList;

    // Six entries shrink to three files: {"s":5} has no name, "x" is not an object, and lost.MP4
    // sits in a folder with neither d nor dir.
    const Json document = parseJson(QByteArray(R"({"media":[
        {"d":"100GOPRO","fs":[{"n":"GX010001.MP4","s":"1024","cre":"1714557600","dur":12.345},{"s":5},"x"]},
        {"dir":"101GOPRO","fs":[{"name":"GX010002.MP4","file_size":77,"dur":"soon","duration":"2.5"}]},
        {"fs":[{"n":"lost.MP4"}]},
        {"d":"102GOPRO","fs":[{"n":"GX010003.MP4","dur":"x","duration":"y","duration_ms":4200}]}]})"));
    const QList<ImportMediaFile> files = parseGoProMediaList(document);
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0].fileKey(), QStringLiteral("100GOPRO/GX010001.MP4"));
    EXPECT_EQ(files[0].sizeBytes, 1024);
    EXPECT_EQ(files[0].createdAt, utc(2024, 5, 1, 10, 0));
    // dur and duration hold seconds, so 12.345 becomes 12345 ms. An unreadable dur falls through
    // to duration ("2.5" gives 2500), and if that fails too, duration_ms is taken unscaled (4200).
    EXPECT_EQ(files[0].durationMs, 12'345);
    EXPECT_EQ(files[1].fileKey(), QStringLiteral("101GOPRO/GX010002.MP4"));
    EXPECT_EQ(files[1].sizeBytes, 77);
    EXPECT_EQ(files[1].durationMs, 2'500);
    EXPECT_EQ(files[2].durationMs, 4'200);
}

TEST(GoProMediaList, ReadsTimesAsSecondsMillisecondsOrIsoAndOutOfRangeValuesAsAbsent)
{
    // Size decides the unit of a number: 99999999999 still counts as seconds, 1700000000000 as
    // milliseconds. ISO text without an offset is UTC, while 10:00+02:00 becomes 08:00.
    const struct {
        const char *json;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"1714557600", utc(2024, 5, 1, 10, 0)},
        {"\"1714557600\"", utc(2024, 5, 1, 10, 0)},
        {"1700000000000", QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc())},
        {"1714557600.4", utc(2024, 5, 1, 10, 0)},
        {"\"2024-05-01T10:00:00+02:00\"", utc(2024, 5, 1, 8, 0)},
        {"\"2024-05-01T10:00:00\"", utc(2024, 5, 1, 10, 0)},
        {"\"soon\"", std::nullopt},
        {"true", std::nullopt},
        // Values a date cannot hold, or that overflow on the way, read as absent.
        {"99999999999", QDateTime::fromMSecsSinceEpoch(99'999'999'999'000, QTimeZone::utc())},
        {"9223372036854775807", std::nullopt},
        {"-9223372036854775807", std::nullopt},
        {"1e300", std::nullopt},
        {"\"123456789012345678901234567890\"", std::nullopt},
        {"\"99999-01-01T00:00:00Z\"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(goProLenientTime(parseJson(QByteArray(c.json))), c.expected) << c.json;
}

TEST(GoProMediaList, OneUnreadableNumberLeavesTheRestOfTheCardListed)
{
    const Json document = parseJson(QByteArray(R"({"media":[{"d":"100GOPRO","fs":[
        {"n":"GX010001.MP4","s":1e300,"cre":9223372036854775807,"dur":1e300},
        {"n":"GX010002.MP4","s":"99999999999999999999999","cre":"1714557600","dur":9223372036854775807},
        {"n":"GX010003.MP4","s":10,"cre":1714557600,"dur":60}]}]})"));
    const QList<ImportMediaFile> files = parseGoProMediaList(document);
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0].sizeBytes, std::nullopt);
    EXPECT_EQ(files[0].createdAt, std::nullopt);
    EXPECT_EQ(files[0].durationMs, std::nullopt);
    EXPECT_EQ(files[1].sizeBytes, std::nullopt);
    EXPECT_EQ(files[1].createdAt, utc(2024, 5, 1, 10, 0));
    // Scaling this many seconds to milliseconds would overflow a qint64, so the duration is absent
    // although the creation time of the same entry was read.
    EXPECT_EQ(files[1].durationMs, std::nullopt);
    EXPECT_EQ(files[2].durationMs, 60'000);
}

TEST(GoProMediaList, MediaInfoAddsWhatTheListLacksAndItsCreationInstant)
{
    ImportMediaFile listed;
    listed.folder = QStringLiteral("100GOPRO");
    listed.name = QStringLiteral("GX010001.MP4");
    listed.sizeBytes = 10;
    listed.createdAt = utc(2024, 5, 1, 10, 0);
    listed.durationMs = 1000;
    // Info that is not a JSON object leaves the listed file unchanged.
    EXPECT_EQ(mergeGoProMediaInfo(listed, Json::array()), listed);
    const Json info = parseJson(QByteArray(R"({"s":99,"cre":"2024-05-01T08:00:00Z","dur":2})"));
    const ImportMediaFile merged = mergeGoProMediaInfo(listed, info);
    // The listed size wins over the 99 in the info, but time and duration go the other way: 08:00
    // replaces 10:00, and 2 s replaces 1000 ms.
    EXPECT_EQ(merged.sizeBytes, 10);
    EXPECT_EQ(merged.createdAt, utc(2024, 5, 1, 8, 0));
    EXPECT_EQ(merged.durationMs, 2000);
    EXPECT_EQ(goProMediaInfoCreatedAt(info), utc(2024, 5, 1, 8, 0));
    EXPECT_EQ(goProMediaInfoCreatedAt(Json("x")), std::nullopt);
}

// Pairs the listed file with a copy that carries the media-info time, if there is one. modifiedAt
// lies 60 s after the listed time, so a test can see it shift together with createdAt.
GoProListEntry entry(const QString &name, QDateTime listedAt, std::optional<QDateTime> infoAt)
{
    ImportMediaFile file;
    file.folder = QStringLiteral("100GOPRO");
    file.name = name;
    file.createdAt = listedAt;
    file.modifiedAt = listedAt.addSecs(60);
    ImportMediaFile enriched = file;
    if (infoAt)
        enriched.createdAt = infoAt;
    return {file, enriched, infoAt};
}

TEST(GoProMediaList, LearnsTheCameraOffsetFromFirstChaptersInQuarterHours)
{
    // Two hours ahead: the second chapter has no media-info time and moves by the offset.
    const GoProListTimes ahead = goProListTimesToUtc({entry(QStringLiteral("GX010001.MP4"), utc(2024, 5, 1, 10, 0), utc(2024, 5, 1, 8, 0)),
        entry(QStringLiteral("GX020001.MP4"), utc(2024, 5, 1, 10, 12), std::nullopt)});
    // Listed 10:00 against 08:00 in the media info gives 120 minutes, which moves the second
    // chapter from 10:12 to 08:12.
    EXPECT_EQ(ahead.offsetsMinutes, std::set<qint64>({120}));
    EXPECT_EQ(ahead.listTimedCount, 1);
    EXPECT_FALSE(ahead.leftOnCameraTime);
    EXPECT_EQ(ahead.files[1].createdAt, utc(2024, 5, 1, 8, 12));
    EXPECT_EQ(ahead.files[1].modifiedAt, utc(2024, 5, 1, 8, 13));

    // Listed minus media-info time is rounded to the nearest quarter hour, halves away from zero:
    // 449 s gives 0, 450 s gives 15 and -450 s gives -15 minutes.
    const struct {
        int differenceSeconds;
        qint64 minutes;
    } rounding[] = {{7 * 60 + 29, 0}, {7 * 60 + 30, 15}, {-(7 * 60 + 30), -15}};
    for (const auto &r : rounding) {
        const GoProListTimes t = goProListTimesToUtc({entry(QStringLiteral("GX010001.MP4"), utc(2024, 5, 1, 10, 0),
            utc(2024, 5, 1, 10, 0).addSecs(-r.differenceSeconds))});
        EXPECT_EQ(t.offsetsMinutes, std::set<qint64>({r.minutes})) << r.differenceSeconds;
    }

    // A second chapter's media-info time teaches nothing; without any, files stay on camera time.
    const GoProListTimes none = goProListTimesToUtc({entry(QStringLiteral("GX020001.MP4"), utc(2024, 5, 1, 10, 0), utc(2024, 5, 1, 8, 0)),
        entry(QStringLiteral("GX010002.MP4"), utc(2024, 5, 1, 11, 0), std::nullopt)});
    // The first file does show a two-hour difference, but its GX02 name marks a second chapter, so
    // the other file keeps its listed 11:00.
    EXPECT_TRUE(none.offsetsMinutes.empty());
    EXPECT_EQ(none.listTimedCount, 1);
    EXPECT_TRUE(none.leftOnCameraTime);
    EXPECT_EQ(none.files[1].createdAt, utc(2024, 5, 1, 11, 0));
}

} // namespace
} // namespace quintrel
