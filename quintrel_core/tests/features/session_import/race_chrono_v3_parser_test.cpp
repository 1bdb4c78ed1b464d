/*
 * Feeds RaceChrono CSV text to RaceChronoV3Parser and checks how sure it is of the format, then
 * how it turns columns, units and preamble lines into a session. The banner and the rows below the
 * header change how the same column is read, so the cases come with and without them. Recorded
 * exports at the end check that the pieces hold together on whole files.
 */
#include "quintrel_core/features/session_import/domain/parsers/race_chrono_v3_parser.h"

#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::sampleLog;
using testing::textFile;

TEST(RaceChronoV3ParserTest, Detection)
{
    RaceChronoV3Parser parser;
    EXPECT_EQ(parser.detect({textFile("a.csv", "x\nexported by racechrono\n")}).confidence, 0.95);
    // The banner counts in any letter case, but only for a single file; two files score 0 even
    // when both carry it.
    EXPECT_EQ(parser.detect({textFile("a.csv", "RaceChrono"), textFile("b.csv", "RaceChrono")}).confidence, 0);
    EXPECT_EQ(parser.detect({textFile("a.csv", "Timestamp (s), Lap #, Latitude (deg), Longitude (deg), Speed (km/h)\n")}),
              (ParserDetection{0.85, QString("RaceChrono column shape")}));
    // Plain column names without their units are not enough to claim the file.
    EXPECT_EQ(parser.detect({textFile("a.csv", "Time,lap_number,Latitude,Longitude\n")}).confidence, 0);
}

TEST(RaceChronoV3ParserTest, ColumnShapeWithoutBanner)
{
    // The second row steps back half a second, so it is clamped to 0 and merged with the first.
    // Merging takes the 72 km/h over the 10 m/s of the first row but keeps that row's
    // acceleration, 0.5 * 9.80665 = 4.903325.
    const QString text = "Session title,Morning run\nSession title,Later\nCreated,05/04/2024 14:30\n\n"
                         "Timestamp (s),Lap #,Latitude (deg),Longitude (deg),Speed (km/h),Speed (m/s),"
                         "lateral_acc,gear,device_update_rate\n"
                         "100.0,1,50,6,,10,0.5,0,10\n99.5,1,50,6,72,,,-1,25\n100.5,2,50,6,,,,2.5,0\n";
    const auto session = RaceChronoV3Parser().parse({textFile("rc.csv", text)});
    ASSERT_EQ(session.samples.size(), 2);
    EXPECT_EQ(session.samples[0].speedKph, 72); // merged with the clamped row
    EXPECT_NEAR(*session.samples[0].accelerationY, 4.903325, 1e-9);
    // Gears 0 and -1 both count as no gear, while 2.5 is rounded up to 3.
    EXPECT_EQ(session.samples[0].gear, std::nullopt);
    EXPECT_EQ(session.samples[1].gear, 3);
    EXPECT_EQ(session.metadata.title, QString("Morning run"));
    // The date is read day first: 05/04 is 5 April.
    EXPECT_EQ(session.metadata.startedAt, QDateTime(QDate(2024, 4, 5), QTime(14, 30), Qt::UTC));
    // The median is taken over rates above zero: 10 and 25 give 17.5, whereas counting the 0 would
    // give 10.
    EXPECT_EQ(session.metadata.deviceUpdateRateHz, 17.5);
    EXPECT_EQ(session.lapBoundariesMs, QList<qint64>{500});
    EXPECT_TRUE(session.extraChannels.isEmpty()); // no source row
    EXPECT_EQ(testing::warningKinds(session), (QList<ImportWarningKind>{ImportWarningKind::negativeTimestampsClamped,
                                                                       ImportWarningKind::overlappingSamplesMerged}));
}

TEST(RaceChronoV3ParserTest, BannerDescriptorRowsAndBareSpeed)
{
    // Below the header come a row of units and a row of sources. Oil temp has a device as its
    // source and becomes an extra channel; Distance is calculated and does not.
    const QString text = "This file is created using RaceChrono v7\nFormat,3\n"
                         "timestamp,lap_number,latitude,longitude,speed,lateral_acc,Oil temp,Distance,device_update_rate\n"
                         "unix time,,deg,deg,mph,G,.C,m,Hz\n"
                         ",,100: gps,100: gps,100: gps,calc,200: obd,calc,100: gps\n"
                         "1700000000.5,,50,6,60,0.5,90,10,20\n1700000001.5,,50,6,60,0,91,20,20\n";
    const auto session = RaceChronoV3Parser().parse({textFile("rc.csv", text)});
    EXPECT_NEAR(*session.samples[0].speedKph, 96.56064, 1e-9);
    // The same 0.5 G is positive without the banner and negative with it.
    EXPECT_NEAR(*session.samples[0].accelerationY, -4.903325, 1e-9);
    // Negating a plain 0 would give -0.0, which compares equal to 0, so the sign bit is what has
    // to be checked.
    EXPECT_FALSE(std::signbit(*session.samples[1].accelerationY));
    EXPECT_EQ(session.metadata.startedAt, QDateTime::fromMSecsSinceEpoch(1700000000500, Qt::UTC));
    EXPECT_EQ(session.metadata.deviceUpdateRateHz, 20);
    ASSERT_EQ(session.extraChannels.size(), 1);
    EXPECT_EQ(session.extraChannels[0].id, "oil_temp");
    EXPECT_EQ(session.extraChannels[0].unit, "°C");

    // With no unit given anywhere, speed is taken as metres per second: 10 * 3.6 = 36.
    const QString plain = "Time,Latitude,Longitude,speed\n0,1,2,10\n";
    EXPECT_EQ(RaceChronoV3Parser().parse({textFile("p.csv", plain)}).samples[0].speedKph, 36);
}

TEST(RaceChronoV3ParserTest, FailuresAndCreatedFormats)
{
    try {
        RaceChronoV3Parser().parse({textFile("x.csv", "a,b\n1,2\n")});
        FAIL();
    } catch (const ImportParseException &e) {
        EXPECT_EQ(e.message(), "x.csv: no RaceChrono GPS header found");
    }
    try {
        // The header is found here and the units row is not counted as data, so the failure is
        // about missing rows.
        RaceChronoV3Parser().parse({textFile("x.csv", "time,latitude,longitude\nunits,,\n")});
        FAIL();
    } catch (const ImportParseException &e) {
        EXPECT_EQ(e.message(), "x.csv: no telemetry rows");
    }
    // A date without a time is placed at noon UTC.
    EXPECT_EQ(RaceChronoV3Parser::parseCreated(QString("05/04/2024")),
              QDateTime(QDate(2024, 4, 5), QTime(12, 0), Qt::UTC));
    // The sign in this zone name is reversed: it is two hours ahead of UTC. The ISO form is read
    // as local time, so 14:30 becomes 12:30 UTC.
    testing::ScopedTimeZone zone("Etc/GMT-2");
    EXPECT_EQ(RaceChronoV3Parser::parseCreated(QString("2024-04-05 14:30:00")),
              QDateTime(QDate(2024, 4, 5), QTime(12, 30), Qt::UTC));
    EXPECT_EQ(RaceChronoV3Parser::parseCreated(QString("someday")), std::nullopt);
    // No values give no median, not 0; unsorted values are put in order first.
    EXPECT_EQ(RaceChronoV3Parser::median({}), std::nullopt);
    EXPECT_EQ(RaceChronoV3Parser::median({3, 1, 2}), 2);
}

TEST(RaceChronoV3ParserTest, RealFiles)
{
    RaceChronoV3Parser parser;
    const auto tianma = parser.parse({sampleLog("racechrono/rc_v3_tianma_lap9_obd_25hz.csv")});
    EXPECT_GT(tianma.samples.size(), 3000);
    EXPECT_TRUE(tianma.hasGps());
    EXPECT_TRUE(tianma.hasObd());
    EXPECT_EQ(tianma.metadata.trackName, QString("Tianma"));
    EXPECT_EQ(tianma.metadata.deviceUpdateRateHz, 25);
    EXPECT_EQ(tianma.lapBoundariesMs.size(), 2);
    EXPECT_NEAR(tianma.durationMs(), 84000, 2000);
    EXPECT_EQ(channelSourceLabel(tianma.channelSourceLabels, "rpm"), QString("rpm"));

    const auto taupo = parser.parse({sampleLog("racechrono/rc_v3_taupo_race2_lap6_can.csv")});
    EXPECT_TRUE(taupo.hasObd());
    // The channel may stand anywhere in the list, so it is searched for by id and unit together.
    bool oil = false;
    for (const auto &channel : taupo.extraChannels)
        oil = oil || (channel.id == "engine_oil_temp" && channel.unit == "°C");
    EXPECT_TRUE(oil);

    const auto auckland = parser.parse({sampleLog("racechrono/rc_v3_auckland_short_20hz.csv")});
    EXPECT_TRUE(auckland.lapBoundariesMs.isEmpty());
    EXPECT_NEAR(auckland.durationMs(), 20000, 1500);
}

} // namespace
} // namespace quintrel
