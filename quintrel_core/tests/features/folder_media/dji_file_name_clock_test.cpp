/*
 * Checks how a clock offset is learned from clips that have both a local time in the DJI file name
 * and a UTC time in the header, and how that offset then dates clips that have only the name. The
 * offset is the name time minus the header time, and a clip that yields one is kept as an anchor
 * with its folder. A last test covers the source id chosen from a file name and the session start.
 */
#include "quintrel_core/features/folder_media/domain/dji_file_name_clock.h"

#include "quintrel_core/tests/support/fixed_time_zone.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC();
}

ImportMediaFile djiClip(const char *folder, const char *name, std::optional<QDateTime> createdAt)
{
    ImportMediaFile file {QString::fromLatin1(folder), QString::fromLatin1(name), 1000, 60'000};
    file.createdAt = createdAt;
    return file;
}

class DjiFileNameClockTest : public ::testing::Test {
protected:
    FixedTimeZone m_zone {"Europe/Berlin"};
};

TEST_F(DjiFileNameClockTest, LearnsOnlyWholeQuarterHourOffsetsWithinTheZoneRange)
{
    struct Case {
        const char *header;
        std::optional<qint64> offsetMinutes;
    };
    // The name time is 14:00:00 in each case. A header of 12:00:07 leaves 1:59:53, 7 s short of
    // two hours, and counts as 120 minutes; 12:01:30 leaves 1:58:30, too far from a quarter hour.
    const Case cases[] = {
        {"2024-05-12T12:00:07Z", 120},        // +2 h, 7 s of slack
        {"2024-05-12T12:01:30Z", std::nullopt}, // 90 s off the nearest quarter hour
        {"2024-05-11T23:00:00Z", std::nullopt}, // +15 h
        {"2024-05-12T08:15:00Z", 345},        // +5:45 exactly
        {"2024-05-13T02:00:00Z", -720},       // -12 h, the edge
    };
    for (const Case &c : cases) {
        const DjiFileNameClock clock =
            DjiFileNameClock::learn({djiClip("100MEDIA", "DJI_20240512140000_0001_D.MP4", utc(c.header))});
        if (c.offsetMinutes) {
            ASSERT_EQ(clock.anchors.size(), 1) << c.header;
            EXPECT_EQ(clock.offsetsMinutes(), QSet<qint64> {*c.offsetMinutes}) << c.header;
        } else {
            EXPECT_FALSE(clock.hasOffset()) << c.header;
        }
    }
}

TEST_F(DjiFileNameClockTest, ClipsWithoutHeaderTimeAreCountedAndGiveNoStart)
{
    const QList<ImportMediaFile> files {djiClip("100MEDIA", "DJI_20240512140000_0001_D.MP4", std::nullopt),
        djiClip("100MEDIA", "DJI_20240512141000_0002_D.MOV", std::nullopt),
        djiClip("100MEDIA", "DJI_20240512141000_0002_D.JPG", std::nullopt),
        djiClip("100MEDIA", "GX010001.MP4", std::nullopt)};
    const DjiFileNameClock clock = DjiFileNameClock::learn(files);
    EXPECT_FALSE(clock.hasOffset());
    // The MP4 and the MOV count. The JPG is no video, and the GX name does not have the DJI form.
    EXPECT_EQ(clock.fileNameOnlyClips, 2);
    const auto name = DjiClipName::tryParse(files[0].name);
    ASSERT_TRUE(name);
    EXPECT_EQ(clock.startedAtUtc(files[0], *name), std::nullopt);
}

TEST_F(DjiFileNameClockTest, PlacesAClipWithTheNearestAnchorOfItsOwnFolder)
{
    const DjiFileNameClock clock = DjiFileNameClock::learn({
        djiClip("A", "DJI_20240512100000_0001_D.MP4", utc("2024-05-12T08:00:00Z")), // +2 h
        djiClip("A", "DJI_20240512180000_0002_D.MP4", utc("2024-05-12T17:00:00Z")), // +1 h
        djiClip("B", "DJI_20240512170000_0003_D.MP4", utc("2024-05-12T12:00:00Z")), // +5 h, nearer in time
    });
    ASSERT_EQ(clock.anchors.size(), 3);
    // In folder A the 18:00 anchor is 1.5 hours from this clip and the 10:00 one 6.5, so +1 h
    // applies and 16:30 becomes 15:30 UTC. The anchor in B is only half an hour away but is passed
    // over.
    const ImportMediaFile clip = djiClip("A", "DJI_20240512163000_0004_D.MP4", std::nullopt);
    const auto name = DjiClipName::tryParse(clip.name);
    ASSERT_TRUE(name);
    EXPECT_EQ(clock.startedAtUtc(clip, *name), utc("2024-05-12T15:30:00Z"));

    // Folder C has no anchor, so the nearest of any folder serves: 17:00 in B with +5 h, giving
    // 11:30 UTC.
    const ImportMediaFile elsewhere = djiClip("C", "DJI_20240512163000_0005_D.MP4", std::nullopt);
    const auto elsewhereName = DjiClipName::tryParse(elsewhere.name);
    ASSERT_TRUE(elsewhereName);
    EXPECT_EQ(clock.startedAtUtc(elsewhere, *elsewhereName), utc("2024-05-12T11:30:00Z"));
}

TEST_F(DjiFileNameClockTest, SourceIdsFollowTheFileName)
{
    const QDateTime sessionStart = utc("2024-05-12T12:00:00Z");
    // The number in the name is a time in milliseconds since the epoch, 3 s after the session
    // start. Against a session that starts an hour later it is 3597 s too early, and the id falls
    // back to imported.
    const QString phone = QStringLiteral("phoneFront-") + QString::number(sessionStart.addSecs(3).toMSecsSinceEpoch())
        + QStringLiteral(".mp4");
    EXPECT_EQ(folderMediaSourceIdFor(QStringLiteral("DJI_20240512140000_0001_D.MP4"), sessionStart), u"dji");
    EXPECT_EQ(folderMediaSourceIdFor(QStringLiteral("DJI_0001_001.MP4"), sessionStart), u"dji");
    EXPECT_EQ(folderMediaSourceIdFor(phone, sessionStart), u"phoneFront");
    EXPECT_EQ(folderMediaSourceIdFor(phone, sessionStart.addSecs(3600)), u"imported");
    EXPECT_EQ(folderMediaSourceIdFor(QStringLiteral("GX010001.MP4"), sessionStart), u"imported");
}

} // namespace
} // namespace quintrel
