/*
 * Feeds short CSV texts and one recorded log to parseRaceRenderStyleLog and to the two parsers,
 * and checks the sessions that come back. The reader is called directly with an assumed speed unit
 * and options, which covers columns, units, times and laps. The parsers then score file sets with
 * detect and read them with parse, where each brings its own unit for a speed column that names
 * none.
 */
#include "quintrel_core/features/session_import/domain/parsers/harrys_lap_timer_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/race_render_style_log.h"
#include "quintrel_core/features/session_import/domain/parsers/track_addict_parser.h"

#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::sampleLog;
using testing::textFile;

// Returns the text of the ImportParseException that the body throws, so the whole message can be
// compared. Without an exception it returns "no failure", which turns a missing error into a
// readable mismatch; other exception types pass through to the test framework.
std::string messageOf(const std::function<void()> &body)
{
    try {
        body();
    } catch (const ImportParseException &e) {
        return e.message().toStdString();
    }
    return "no failure";
}

TEST(RaceRenderStyleLogTest, FailuresNameTheFile)
{
    EXPECT_EQ(messageOf([] { parseRaceRenderStyleLog(textFile("a.csv", "# only\n# comments\n"), AssumedSpeedUnit::mph); }),
              "a.csv: no GPS column header found");
    EXPECT_EQ(messageOf([] { parseRaceRenderStyleLog(textFile("a.csv", "Time,Latitude\n1,2\n"), AssumedSpeedUnit::mph); }),
              "a.csv: no GPS column header found");
    // The header is accepted here, short names included, but "x" and an empty cell are not times,
    // so both rows drop out and none remain.
    EXPECT_EQ(messageOf([] {
                  parseRaceRenderStyleLog(textFile("a.csv", "Time,Lat,Lon\nx,1,2\n,3,4\n"), AssumedSpeedUnit::mph);
              }),
              "a.csv: no telemetry rows");
}

TEST(RaceRenderStyleLogTest, RowsFixesUnitsAndMidnight)
{
    // The clock passes midnight after the first data row. The row timed "1:2:3:4" has one part too
    // many and is dropped, leaving three samples.
    const QString text = "# Track: Spa\n#:nothing\n# Driver : Ann\n"
                         "Time,Latitude,Longitude,GPS_Update,Altitude (ft),Heading,Accuracy (ft),GPSFix,"
                         "Differential,Speed (MPH),Speed (km/h),Accel Y,Gear,RPM,Oil Temp (C)\n"
                         "23:59:59.5,50.1,5.9,1,100,370,10,1,2,60,,0.5,0,3000,90\n"
                         "# a comment after the header\n"
                         "00:00:00.5,50.2,6.0,0,200,10,10,2,1,,100,0,2.4,3100,91\n"
                         "1:2:3:4,50.3,6.1,,300,20,10,3,,50,,0,,,\n"
                         "00:00:01.5,50.3,6.1,,300,20,10,3,,50,,0,,,\n";
    RaceRenderOptions options;
    options.accelYPositiveLeft = true;
    const auto result = parseRaceRenderStyleLog(textFile("x.csv", text), AssumedSpeedUnit::mph, options);
    ASSERT_EQ(result.samples.size(), 3);
    const auto &a = result.samples[0];
    EXPECT_EQ(a.elapsedMs, 0);
    EXPECT_NEAR(*a.altitudeMetres, 30.48, 1e-9);
    EXPECT_EQ(a.headingDegrees, 10);
    EXPECT_NEAR(*a.horizontalAccuracyMetres, 3.048, 1e-9);
    EXPECT_EQ(a.fixStatus, 2);
    EXPECT_EQ(a.differential, true);
    EXPECT_NEAR(*a.speedKph, 96.56064, 1e-9);
    // 0.5 g × 9.80665 = 4.903325 m/s², negated because accelYPositiveLeft says the log counts left
    // as positive.
    EXPECT_NEAR(*a.accelerationY, -4.903325, 1e-9);
    // A logged gear of 0 is stored as no gear, and 2.4 in the next row as 2.
    EXPECT_EQ(a.gear, std::nullopt);
    const auto &b = result.samples[1];
    // 00:00:00.5 follows 23:59:59.5, so the drop in clock time counts as a new day and one second
    // has passed.
    EXPECT_EQ(b.elapsedMs, 1000);
    // GPS_Update is 0 in this row, so its position and altitude are not taken. The last row leaves
    // GPS_Update empty and keeps its latitude.
    EXPECT_FALSE(b.latitude);
    EXPECT_FALSE(b.altitudeMetres);
    EXPECT_EQ(b.speedKph, 100);
    EXPECT_EQ(b.accelerationY, 0.0);
    // Flipping the sign of 0.0 would give -0.0, which still compares equal to 0.0, so the sign bit
    // needs its own check.
    EXPECT_FALSE(std::signbit(*b.accelerationY));
    EXPECT_EQ(b.gear, 2);
    EXPECT_EQ(result.samples[2].fixStatus, std::nullopt);
    EXPECT_EQ(result.samples[2].differential, false);
    EXPECT_TRUE(result.samples[2].latitude);
    EXPECT_EQ(result.metadata.trackName, QString("Spa"));
    EXPECT_EQ(result.metadata.driverName, QString("Ann"));
    ASSERT_EQ(result.extraChannels.size(), 1);
    EXPECT_EQ(result.extraChannels[0].id, "oil_temp_c");
    EXPECT_EQ(result.channelSourceLabels, (ChannelSourceLabels{{"rpm", "RPM"}, {"gear", "Gear"}}));
}

TEST(RaceRenderStyleLogTest, StartTimeSourcesAndLapSummary)
{
    // Etc zone names carry a reversed sign: GMT-2 lies two hours ahead of UTC, hence the 120
    // minutes below.
    testing::ScopedTimeZone zone("Etc/GMT-2");
    const QString utc = "Time,UTC Time,Latitude,Longitude,Lap,lateral g\n"
                        "0,1714557600.25,1,2,1,0.5\n1,1714557601.25,1,2,1,0\n2,1714557602.25,1,2,2,0\n";
    // The UTC Time column takes precedence over the date in the file name. That name means 12:00
    // local, or 10:00:00 UTC, so only the final 250 ms tells the two sources apart.
    const auto epoch = parseRaceRenderStyleLog(textFile("Log-20240501-120000.csv", utc), AssumedSpeedUnit::mph,
                                               {true, std::nullopt});
    EXPECT_EQ(epoch.metadata.startedAt, QDateTime::fromMSecsSinceEpoch(1714557600250, Qt::UTC));
    EXPECT_EQ(epoch.metadata.utcOffsetMinutes, 120);
    EXPECT_EQ(epoch.lapBoundariesMs, QList<qint64>{2000});
    EXPECT_NEAR(*epoch.samples[0].accelerationY, 4.903325, 1e-9); // "lateral" is never flipped

    const QString dated = "Date,Time,Latitude,Longitude\n3-Mar-24,10:00:00,1,2\n";
    EXPECT_EQ(parseRaceRenderStyleLog(textFile("a.csv", dated), AssumedSpeedUnit::mph).metadata.startedAt,
              QDateTime(QDate(2024, 3, 3), QTime(10, 0), Qt::UTC));
    const QString named = "Time,Latitude,Longitude\n0,1,2\n";
    // A time in the file name is local: 12:00 at two hours ahead is 10:00 UTC.
    EXPECT_EQ(parseRaceRenderStyleLog(textFile("log-20240501-120000.csv", named), AssumedSpeedUnit::mph)
                  .metadata.startedAt,
              QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));

    RaceRenderOptions withSummary;
    withSummary.lapSummaryFile = textFile("LapTimerDB.csv", "# laps\nName,Value\nLap,Lap Time\n1,1:02.5\n2,61.0\n3,x\n4,59.9\n");
    const auto summarised = parseRaceRenderStyleLog(textFile("a.csv", utc), AssumedSpeedUnit::metresPerSecond, withSummary);
    // Lap 3 has no readable time, so three laps count, and three laps need four boundaries. The
    // values 1 to 4 are not lap times but carry the number of laps, and they replace the 2000 from
    // the log's own lap column.
    EXPECT_EQ(summarised.lapBoundariesMs, (QList<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(summarised.warnings.last(), (ImportWarning{ImportWarningKind::lapCountFromSummary, 3, QString("LapTimerDB.csv")}));
    withSummary.lapSummaryFile = textFile("LapTimerDB.csv", "nothing useful\n");
    EXPECT_EQ(parseRaceRenderStyleLog(textFile("a.csv", utc), AssumedSpeedUnit::mph, withSummary).lapBoundariesMs,
              QList<qint64>{2000});
}

TEST(TrackAddictParserTest, DetectionAndBareSpeed)
{
    TrackAddictParser parser;
    EXPECT_EQ(parser.detect({textFile("a.csv", "made with RACERENDER")}).confidence, 0.9);
    EXPECT_EQ(parser.detect({textFile("a.csv", "racerender"), textFile("b.csv", "racerender")}).confidence, 0);
    EXPECT_EQ(parser.detect({textFile("a.csv", "Time,Latitude,Longitude,Speed (km/h)\n")}).confidence, 0.6);
    // Detection wants the full name Latitude, though the reader itself accepts Lat.
    EXPECT_EQ(parser.detect({textFile("a.csv", "Time,Lat,Longitude,Speed (km/h)\n")}).confidence, 0);
    // Only a limited stretch at the start is examined, so a header after 9000 other characters
    // goes unseen.
    EXPECT_EQ(parser.detect({textFile("a.csv", QString(9000, QChar('x')) + "\nTime,Latitude,Longitude,Speed (km/h)\n")})
                  .confidence,
              0);
    const auto session = parser.parse({textFile("a.csv", "Time,Latitude,Longitude,Speed\n0,1,2,10\n")});
    EXPECT_EQ(session.sourceApp, ImportSourceApp::trackAddict);
    // A speed column without a unit is taken as mph: 10 × 1.609344 = 16.09344 km/h.
    EXPECT_NEAR(*session.samples[0].speedKph, 16.09344, 1e-9);
    EXPECT_THROW(parser.parse({}), ImportParseException);
}

TEST(HarrysLapTimerParserTest, DetectionPairsAndExtraFiles)
{
    HarrysLapTimerParser parser;
    const auto log = textFile("run_LapTimerGPSRecDB.csv", "Time,Latitude,Longitude,Speed\n0,1,2,10\n1,1,2,10\n");
    const auto summary = textFile("run_LapTimerDB.csv", "Lap,Duration\n1,60\n");
    const auto other = textFile("notes.txt", "x");
    EXPECT_EQ(parser.detect({log, summary}).confidence, 0.95);
    EXPECT_EQ(parser.detect({log}).confidence, 0.85);
    // A lap summary alone is recognised, weakly, but parse refuses it below because a sample log
    // is required.
    EXPECT_EQ(parser.detect({summary}).confidence, 0.3);
    EXPECT_EQ(parser.detect({textFile("a.csv", "LapTimer export")}).confidence, 0.5);
    EXPECT_EQ(parser.detect({textFile("a.csv", "hello")}).confidence, 0);
    EXPECT_EQ(messageOf([&] { parser.parse({summary}); }),
              "Harry's LapTimer: no sample log (LapTimerGPSRecDB) provided");

    // The order of the files does not matter: the names settle which is the log and which the
    // summary, and sourceFiles lists the log first.
    const auto session = parser.parse({other, summary, log});
    EXPECT_EQ(session.sourceApp, ImportSourceApp::harrysLapTimer);
    // Here a bare speed is in metres per second: 10 × 3.6 = 36 km/h.
    EXPECT_EQ(session.samples[0].speedKph, 36);
    EXPECT_EQ(session.metadata.sourceFiles, (QStringList{log.name, summary.name}));
    EXPECT_EQ(session.lapBoundariesMs, (QList<qint64>{1, 2}));
    EXPECT_EQ(session.warnings.last(), (ImportWarning{ImportWarningKind::extraFilesIgnored, 1, QString("notes.txt")}));

    const auto single = parser.parse({textFile("a.csv", "Time,Latitude,Longitude\n0,1,2\n")});
    EXPECT_EQ(single.metadata.sourceFiles, QStringList{"a.csv"});
}

TEST(TrackAddictParserTest, RealFile)
{
    const auto file = sampleLog("trackaddict/trackaddict_435_android_spreewaldring.csv");
    TrackAddictParser parser;
    EXPECT_EQ(parser.detect({file}).confidence, 0.9);
    const auto session = parser.parse({file});
    EXPECT_GT(session.samples.size(), 20000);
    EXPECT_TRUE(session.hasGps());
    EXPECT_EQ(session.lapBoundariesMs.size(), 5);
    EXPECT_EQ(session.metadata.startedAt, QDateTime::fromSecsSinceEpoch(1559734111, Qt::UTC));
    EXPECT_NEAR(session.durationMs(), 1245587, 10);
    // Over 20000 samples share about 1164 positions, because a row without a new fix gets no
    // latitude.
    int fixes = 0;
    for (const auto &s : session.samples)
        fixes += s.latitude ? 1 : 0;
    EXPECT_NEAR(fixes, 1164, 5);
}

TEST(TrackAddictParserTest, LapsLastTheTimesTheFileStates)
{
    // Read from the file: "# Lap 1: 00:07:24.553", "# Lap 2: 00:01:47.089", "# Lap 3: 00:01:56.145"
    // and "# Lap 4: 00:05:57.906"; the lap column changes at the rows of 155.286, 599.242, 707.280,
    // 823.256 and 1181.298 s, each the first GPS fix (GPS_Update 1) after a crossing, and the fixes
    // before them are at 154.271, 598.267, 705.274, 821.288 and 1180.298 s.
    const auto session = TrackAddictParser().parse({sampleLog("trackaddict/trackaddict_435_android_spreewaldring.csv")});
    const auto &b = session.lapBoundariesMs;
    ASSERT_EQ(b.size(), 5);
    // 00:07:24.553 is 444553 ms, while the rows where the lap column changes lie 599242 - 155286 =
    // 443956 ms apart, so the stated time has to move the boundaries off those rows.
    EXPECT_EQ(b[1] - b[0], 444553);
    EXPECT_EQ(b[2] - b[1], 107089);
    EXPECT_EQ(b[3] - b[2], 116145);
    EXPECT_EQ(b[4] - b[3], 357906);
    // The differences above would still hold if all the boundaries were shifted together. The
    // fixes on either side of each crossing pin them in place.
    const qint64 fixBefore[] = {154271, 598267, 705274, 821288, 1180298};
    const qint64 fixAfter[] = {155286, 599242, 707280, 823256, 1181298};
    for (int i = 0; i < 5; ++i) {
        EXPECT_GE(b[i], fixBefore[i]);
        EXPECT_LE(b[i], fixAfter[i]);
    }

    // Without stated times the boundaries stay on the rows where the lap number changes.
    const QString text = "Time,Lap,Latitude,Longitude\n0,0,1,2\n1,0,1,2\n2,1,1,2\n3,1,1,2\n4,2,1,2\n";
    EXPECT_EQ(TrackAddictParser().parse({textFile("t.csv", text)}).lapBoundariesMs, (QList<qint64>{2000, 4000}));
}

} // namespace
} // namespace quintrel
