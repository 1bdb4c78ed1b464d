/*
 * Checks how imported clips are recognised: by the recording time in a DJI file name, and by
 * folder and file name when two imports are compared. The name tests run in a fixed time zone that
 * the fixture sets before each test and puts back afterwards, because whether a local time exists
 * depends on the zone.
 */
#include "quintrel_core/features/media_import/domain/dji_clip_name.h"
#include "quintrel_core/features/media_import/domain/video_import_match.h"

#include <gtest/gtest.h>

#include <ctime>

namespace quintrel {
namespace {

// Local times are read in a zone with a spring-forward gap (02:00 to 03:00 on 29 March 2026).
class DjiClipNameInBerlin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unset variable and an empty one both read as an empty array, so this flag is what
        // lets TearDown restore the right one of the two.
        m_hadZone = qEnvironmentVariableIsSet("TZ");
        m_zone = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // The C library keeps its own copy of the zone settings, so it has to be told to read the
        // changed variable again.
        tzset();
    }
    void TearDown() override
    {
        if (m_hadZone)
            qputenv("TZ", m_zone);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_hadZone = false;
    QByteArray m_zone;
};

TEST_F(DjiClipNameInBerlin, ReadsValidTimestampedNamesOnly)
{
    struct Case {
        const char *name;
        std::optional<QDateTime> wallClock;
    };
    const auto local = [](int y, int mo, int d, int h, int mi, int s) {
        return std::optional<QDateTime>(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime));
    };
    // Letter case does not matter and both mp4 and mov are accepted. Dates and times must exist on
    // the calendar and the clock, the counter needs four digits, the last field is a single
    // character, and nothing may follow the extension.
    const QList<Case> cases = {
        {"DJI_20240615143005_0012_D.MP4", local(2024, 6, 15, 14, 30, 5)},
        {"dji_20240615143005_0012_7.mov", local(2024, 6, 15, 14, 30, 5)},
        {"DJI_20240229235959_0001_D.MP4", local(2024, 2, 29, 23, 59, 59)},
        {"DJI_20260329033000_0001_D.MP4", local(2026, 3, 29, 3, 30, 0)},
        {"DJI_20230229120000_0001_D.MP4", std::nullopt}, // common year
        {"DJI_20240431120000_0001_D.MP4", std::nullopt},
        {"DJI_20241301120000_0001_D.MP4", std::nullopt},
        {"DJI_20240100120000_0001_D.MP4", std::nullopt},
        {"DJI_20240101240000_0001_D.MP4", std::nullopt},
        {"DJI_20240101126000_0001_D.MP4", std::nullopt},
        {"DJI_20240101120060_0001_D.MP4", std::nullopt},
        {"DJI_20260329023000_0001_D.MP4", std::nullopt}, // skipped by the clock change
        {"DJI_20240615143005_0012_DD.MP4", std::nullopt},
        {"DJI_20240615143005_012_D.MP4", std::nullopt},
        {"DJI_20240615143005_0012_D.MP4.part", std::nullopt},
        {"DJI_20240615143005_0012_D.avi", std::nullopt},
        {"DJI_0007_002.MP4", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto parsed = DjiClipName::tryParse(QString::fromLatin1(c.name));
        // Stops the test on a mismatch, so the expected value is present when it is dereferenced
        // below.
        ASSERT_EQ(parsed.has_value(), c.wallClock.has_value()) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->wallClock, *c.wallClock) << c.name;
            // Equal date-times only mean the same instant, so the local time spec is checked
            // separately.
            EXPECT_EQ(parsed->wallClock.timeSpec(), Qt::LocalTime) << c.name;
        }
    }
}

TEST(VideoImportMatch, SharesFootageByFolderAndName)
{
    const auto match = [](QList<ImportMediaFile> files) {
        VideoImportMatch m;
        for (ImportMediaFile &file : files)
            m.segments.append(VideoImportSegment {.file = std::move(file)});
        return m;
    };
    const VideoImportMatch a = match({{"100GOPRO", "GX010001.MP4"}, {"100GOPRO", "GX020001.MP4"}});
    // One common file is enough, and the differing third field plays no part in the comparison.
    EXPECT_TRUE(a.sharesFootageWith(match({{"100GOPRO", "GX020001.MP4", 5}})));
    EXPECT_FALSE(a.sharesFootageWith(match({{"101GOPRO", "GX020001.MP4"}})));
    EXPECT_FALSE(a.sharesFootageWith(match({})));
}

} // namespace
} // namespace quintrel
