/*
 * Checks how the GPX reader scores a file and turns its track points into samples, with most
 * effort spent on timing. Small tracks are put together from nested text helpers, parsed as a
 * named file, and compared by sample, warning and start time; sample logs then confirm the same
 * rules on real tracks. Times are the delicate part: a point may lack one, share one with its
 * neighbours or repeat a fix, and each case ends in interpolation, spreading or merging, some with
 * a warning.
 */
#include "quintrel_core/features/session_import/domain/parsers/gpx_parser.h"

#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::sampleLog;
using testing::textFile;

// Wraps the points in a single track segment. The blanks around Track Day are there to be trimmed,
// and an empty argument gives a well-formed file without points. The length of the closing tags
// matters to the truncation test, which cuts by character count.
QString gpx(const QString &points)
{
    return "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns:gpxtpx=\"urn:tpx\">\n<metadata><name> Track Day </name>"
           "</metadata><trk><trkseg>\n"
        + points + "</trkseg></trk></gpx>\n";
}

// The two attributes use different quote marks, so each point covers both styles. Passing all
// three texts to one arg() call fills the markers in a single pass, so a percent sign in the body
// is not taken for a marker.
QString point(const QString &lat, const QString &lon, const QString &body)
{
    return QString("<trkpt lat=\"%1\" lon='%2'>%3</trkpt>\n").arg(lat, lon, body);
}

TEST(GpxParserTest, Detection)
{
    GpxParser parser;
    EXPECT_EQ(parser.detect({textFile("a.txt", "<gpx><trkpt")}), (ParserDetection{0.9, QString("GPX track")}));
    // The root element without a track point is weak evidence and scores the same as the file
    // extension alone.
    EXPECT_EQ(parser.detect({textFile("a.txt", "<gpx>")}).confidence, 0.35);
    EXPECT_EQ(parser.detect({textFile("A.GPX", "")}), (ParserDetection{0.35, QString("GPX signature")}));
    EXPECT_EQ(parser.detect({textFile("a.txt", "hello")}), ParserDetection::none());
    // A second file rules the match out, although the first one alone has all that the 0.9 score
    // needs.
    EXPECT_EQ(parser.detect({textFile("a.gpx", "<gpx><trkpt"), textFile("b.gpx", "")}), ParserDetection::none());
}

TEST(GpxParserTest, ReadsPointsWithValuesAndHeartRate)
{
    // Four points go in and three samples come out, as the latitude abc cannot be read. The others
    // mix good and bad values: a bad value is left out by itself and the point stays.
    const QString text = gpx(
        point("48.1", "11.5",
              "<ele>520.5</ele><time>2024-05-01T10:00:00Z</time><speed>10</speed><fix>3D</fix><sat>9</sat>"
              "<hdop>0.9</hdop><extensions><gpxtpx:TrackPointExtension><gpxtpx:hr>120</gpxtpx:hr>"
              "</gpxtpx:TrackPointExtension></extensions>")
        + point("abc", "11.5", "<time>2024-05-01T10:00:00.500Z</time>")
        + point("48.2", "11.6", "<time>2024-05-01T10:00:01.250Z</time><fix>dgps</fix><hr>1e999</hr>")
        + point("48.3", "11.7", "<time>2024-05-01T10:00:02Z</time><fix>none</fix><hr>130</hr><ele>x</ele>"));
    const auto session = GpxParser().parse({textFile("ride.gpx", text)});
    EXPECT_EQ(session.sourceApp, ImportSourceApp::gpx);
    ASSERT_EQ(session.samples.size(), 3);
    const auto &first = session.samples[0];
    EXPECT_EQ(first.elapsedMs, 0);
    // GPX speed is in metres per second: 10 x 3.6 = 36 km/h.
    EXPECT_EQ(first.speedKph, 36);
    EXPECT_EQ(first.altitudeMetres, 520.5);
    EXPECT_EQ(first.fixStatus, 3);
    EXPECT_EQ(first.differential, false);
    EXPECT_EQ(first.satelliteCount, 9);
    EXPECT_EQ(first.hdop, 0.9);
    // This is the third point of the text, 1.25 s after the first. Its dgps fix counts as a 3D fix
    // with the differential flag set.
    EXPECT_EQ(session.samples[1].elapsedMs, 1250);
    EXPECT_EQ(session.samples[1].fixStatus, 3);
    EXPECT_EQ(session.samples[1].differential, true);
    EXPECT_EQ(session.samples[2].fixStatus, std::nullopt);
    EXPECT_EQ(session.samples[2].differential, false);
    EXPECT_EQ(session.samples[2].altitudeMetres, std::nullopt);
    EXPECT_EQ(session.metadata.startedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(session.metadata.trackName, QString("Track Day"));
    EXPECT_EQ(session.metadata.sourceFiles, QStringList{"ride.gpx"});
    ASSERT_EQ(session.extraChannels.size(), 1);
    EXPECT_EQ(session.extraChannels[0].id, "hr");
    EXPECT_EQ(session.extraChannels[0].unit, "bpm");
    // 1e999 overflows a double and is skipped, so the channel has two values for three samples and
    // needs its own times, 0 and 2000. The tag is recognised with or without its namespace prefix.
    EXPECT_EQ(session.extraChannels[0].values, (QList<double>{120, 130}));
    EXPECT_EQ(session.extraChannels[0].elapsedMs, (QList<qint64>{0, 2000}));
    EXPECT_TRUE(session.warnings.isEmpty());
}

TEST(GpxParserTest, ASelfClosingPointKeepsItsOwnEmptyBody)
{
    for (const char *closing : {"/>", " />"}) {
        // The middle point has no closing tag of its own. A reader that searched on for the next
        // one would take the third point's elevation and time and lose that point.
        const QString text = gpx(point("48.1", "11.5", "<ele>500</ele><time>2024-05-01T10:00:00Z</time>")
            + "<trkpt lat=\"48.2\" lon=\"11.6\"" + closing + "\n"
            + point("48.3", "11.7", "<ele>530</ele><time>2024-05-01T10:00:02Z</time>"));
        const auto session = GpxParser().parse({textFile("ride.gpx", text)});
        ASSERT_EQ(session.samples.size(), 3) << closing;
        const double latitudes[] = {48.1, 48.2, 48.3};
        const std::optional<double> elevations[] = {500, std::nullopt, 530};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(session.samples[i].latitude, latitudes[i]) << closing << i;
            EXPECT_EQ(session.samples[i].altitudeMetres, elevations[i]) << closing << i;
        }
        // The bare point has no time of its own: it goes between its neighbours, which keep theirs.
        EXPECT_TRUE(session.warnings.isEmpty()) << closing;
        EXPECT_EQ(session.samples[1].elapsedMs, 1000) << closing;
        EXPECT_EQ(session.samples[2].elapsedMs, 2000) << closing;
        EXPECT_EQ(session.metadata.startedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC)) << closing;
    }
}

// Gives a time tag the stated number of seconds after 10:00:00 UTC. The ISO format ends in Z for a
// UTC time and holds whole seconds only, so finer times are written out by hand in other tests.
QString timeTag(int seconds)
{
    return QStringLiteral("<time>%1</time>")
        .arg(QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC).addSecs(seconds).toString(Qt::ISODate));
}

// Every point keeps its own time; one without goes between its timed neighbours, or 100 ms a
// point before the first and after the last. Only a track without any time is approximate.
TEST(GpxParserTest, PointShapes)
{
    // One point a second for 600 points, with the time missing at index 300. QString::number keeps
    // six significant digits, just enough for steps of 0.0001 at latitude 50; smaller steps would
    // give neighbours the same text.
    QString oneUntimed;
    for (int i = 0; i < 600; ++i)
        oneUntimed += point(QString::number(50 + i * 1e-4), "5.9", i == 300 ? QString() : timeTag(i));
    // Worked values: between 5 s and 9 s the untimed point lands at 7 s. With the only time at
    // 10:00:01 on the second point, the first goes 100 ms earlier, so the start is 10:00:00.900
    // and the timed point is at 100. Points and times inside XML comments count for nothing, so
    // the commented 7 s gives way to the 2 s after it.
    const struct {
        const char *label;
        QString points;
        QList<qint64> elapsed; // of the first samples, or of all when as many
        QList<double> latitudes;
        QList<ImportWarningKind> warnings;
        std::optional<QDateTime> startedAt;
    } cases[] = {
        {"times apart and one missing", point("1", "2", timeTag(0)) + point("1.1", "2", timeTag(5)) + point("1.2", "2", "")
             + point("1.3", "2", timeTag(9)),
         {0, 5000, 7000, 9000}, {1, 1.1, 1.2, 1.3}, {}, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC)},
        {"untimed at both ends", point("1", "2", "") + point("1.1", "2", timeTag(1)) + point("1.2", "2", "")
             + point("1.3", "2", ""),
         {0, 100, 200, 300}, {1, 1.1, 1.2, 1.3}, {}, QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 900), Qt::UTC)},
        {"no time at all", point("1", "2", "") + point("1.1", "2", ""), {0, 100}, {1, 1.1},
         {ImportWarningKind::gpxTimingApproximate}, std::nullopt},
        {"600 points at 1 Hz, one untimed", oneUntimed, {0, 1000}, {50, 50.0001}, {},
         QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC)},
        {"commented out", point("1", "2", timeTag(0)) + "<!-- " + point("9", "9", timeTag(1)) + "-->\n"
             + point("1.1", "2", "<!-- " + timeTag(7) + " -->" + timeTag(2)) + "<!-- <trkpt lat=\"8\" lon=\"8\"> -->",
         {0, 2000}, {1, 1.1}, {}, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC)},
        {"signed", point("+50.1", "-5.9", timeTag(0) + "<ele>+420.5</ele><speed>1e+1</speed>") + point("-50.1", "+5.9", timeTag(1)),
         {0, 1000}, {50.1, -50.1}, {}, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC)},
    };
    for (const auto &c : cases) {
        const auto session = GpxParser().parse({textFile("a.gpx", gpx(c.points))});
        QList<qint64> elapsed;
        QList<double> latitudes;
        // Stops at the shorter list, so the 600-point case needs to state only its first two
        // samples, while a session with too few still fails the comparison.
        for (qsizetype i = 0; i < session.samples.size() && i < c.elapsed.size(); ++i) {
            elapsed.append(session.samples[i].elapsedMs);
            latitudes.append(session.samples[i].latitude.value_or(0));
        }
        EXPECT_EQ(elapsed, c.elapsed) << c.label;
        EXPECT_EQ(latitudes, c.latitudes) << c.label;
        // Whole-second stamps bring no warning in these cases, as no two points that count share a
        // second.
        EXPECT_EQ(testing::warningKinds(session), c.warnings) << c.label;
        EXPECT_EQ(session.metadata.startedAt, c.startedAt) << c.label;
    }

    // The ten-minute track stays ten minutes long, its untimed point in the middle of its second.
    const auto track = GpxParser().parse({textFile("a.gpx", gpx(oneUntimed))});
    ASSERT_EQ(track.samples.size(), 600);
    // Halfway between its neighbours at 299 s and 301 s.
    EXPECT_EQ(track.samples[300].elapsedMs, 300'000);
    EXPECT_EQ(track.samples.last().elapsedMs, 599'000);

    // The table compares only latitudes and times, so the other signed values are checked here:
    // the speed 1e+1 is 10 m/s, or 36 km/h.
    const auto signedPoint = GpxParser().parse({textFile("a.gpx", gpx(point("+50.1", "-5.9", "<ele>+420.5</ele><speed>1e+1</speed>")))});
    ASSERT_EQ(signedPoint.samples.size(), 1);
    EXPECT_EQ(signedPoint.samples[0].altitudeMetres, 420.5);
    EXPECT_EQ(signedPoint.samples[0].speedKph, 36);
    EXPECT_EQ(signedPoint.samples[0].longitude, -5.9);
}

TEST(GpxParserTest, EqualTimesMergeAndEmptyTracksFail)
{
    // Same time and same position: the two points become one sample, which keeps the elevation
    // only the first one had, and a warning tells of the merge.
    const QString text = gpx(point("1", "2", "<time>2024-05-01T10:00:00Z</time><ele>1</ele>")
                             + point("1", "2", "<time>2024-05-01T10:00:00Z</time><speed>2</speed>"));
    const auto session = GpxParser().parse({textFile("a.gpx", text)});
    ASSERT_EQ(session.samples.size(), 1);
    EXPECT_EQ(session.samples[0].altitudeMetres, 1);
    EXPECT_EQ(testing::warningKinds(session), QList<ImportWarningKind>{ImportWarningKind::overlappingSamplesMerged});

    try {
        GpxParser().parse({textFile("empty.gpx", gpx(""))});
        FAIL();
    } catch (const ImportParseException &e) {
        EXPECT_EQ(e.message(), "empty.gpx: no GPX track points");
    }
    // An empty list of files must be refused with the same kind of exception, as must bytes that
    // are no XML at all.
    EXPECT_THROW(GpxParser().parse({}), ImportParseException);
    EXPECT_THROW(GpxParser().parse({textFile("junk.gpx", "\x01<<>>&&")}), ImportParseException);
}

TEST(GpxParserTest, TruncatedFileKeepsThePointsBeforeTheCut)
{
    QString text = gpx(point("1", "2", "<time>2024-05-01T10:00:00Z</time>")
                       + point("1", "2", "<time>2024-05-01T10:00:01Z</time>"));
    // The three closing tags and the line break are 9 + 6 + 6 + 1 = 22 characters, so both points
    // remain complete.
    text.chop(22); // the closing tags
    EXPECT_EQ(GpxParser().parse({textFile("cut.gpx", text)}).samples.size(), 2);
    // Cuts on from the first chop: 9 characters of closing point tag and line break, 7 of closing
    // time tag and the last 4 of the time itself. The second point is left open and is dropped,
    // not read with half a time.
    text.chop(20); // inside the last point
    EXPECT_EQ(GpxParser().parse({textFile("cut.gpx", text)}).samples.size(), 1);
}

TEST(GpxParserTest, RealFiles)
{
    const auto virb = GpxParser().parse({sampleLog("gpx/garmin_virb_ultra30_lap_speed_1hz.gpx")});
    EXPECT_EQ(virb.samples.size(), 145);
    EXPECT_TRUE(virb.hasGps());
    EXPECT_TRUE(virb.samples[10].speedKph.has_value());
    // 145 points at 1 Hz span 144 intervals, hence 144 s.
    EXPECT_NEAR(virb.durationMs(), 144000, 2000);

    const auto tiny = GpxParser().parse({sampleLog("gpx/gpsbabel_subsecond_5hz_tiny.gpx")});
    ASSERT_EQ(tiny.samples.size(), 5);
    // At 5 Hz the points are 200 ms apart, so fractions of a second in the time have to survive.
    EXPECT_EQ(tiny.samples[1].elapsedMs - tiny.samples[0].elapsedMs, 200);
}

TEST(GpxParserTest, FixesSharingAWholeSecondAreSpreadOverIt)
{
    // Read from the file: 50 track points at 50 distinct positions, stamped in whole seconds from
    // 10:00:23Z to 10:00:32Z with 6, 4, 5, 6, 6, 5, 4, 6, 5 and 3 points a second; the first at
    // lat 50.3010636 lon 4.6550936, the last at lat 50.3022336 lon 4.6558964.
    const auto mettet = GpxParser().parse({sampleLog("gpx/racekeeper_mettet_r8_converted.gpx")});
    ASSERT_EQ(mettet.samples.size(), 50);
    EXPECT_EQ(mettet.metadata.startedAt, QDateTime(QDate(2021, 4, 4), QTime(10, 0, 23), Qt::UTC));
    // It has times on every point, but whole seconds only.
    EXPECT_EQ(testing::warningKinds(mettet), QList<ImportWarningKind>{ImportWarningKind::gpxWholeSecondTimes});
    EXPECT_DOUBLE_EQ(*mettet.samples[0].latitude, 50.3010636);
    EXPECT_DOUBLE_EQ(*mettet.samples[0].longitude, 4.6550936);
    // Each second is divided by its own number of points: six in the first give 1000 / 6 = 167 ms
    // rounded. Index 6 opens the next second at 1000, where four points are 250 ms apart.
    EXPECT_EQ(mettet.samples[1].elapsedMs, 167);
    EXPECT_EQ(mettet.samples[6].elapsedMs, 1000);
    EXPECT_EQ(mettet.samples[7].elapsedMs, 1250);
    // The last second starts at 9000 and holds three points, so the third is at 9000 + 2 x 333.3 =
    // 9667.
    EXPECT_EQ(mettet.samples.last().elapsedMs, 9667);
    EXPECT_DOUBLE_EQ(*mettet.samples.last().latitude, 50.3022336);
    EXPECT_TRUE(mettet.samples[0].satelliteCount.has_value());

    // A repeated position inside the second is the same fix again and still merges.
    const QString text = gpx(point("1", "2", "<time>2024-05-01T10:00:00Z</time>")
                             + point("1", "3", "<time>2024-05-01T10:00:00Z</time>")
                             + point("1", "2", "<time>2024-05-01T10:00:00Z</time><ele>5</ele>"));
    const auto repeated = GpxParser().parse({textFile("a.gpx", text)});
    // Repeats merge before the second is divided: the third point joins the first and brings its
    // elevation along, leaving two points 1000 / 2 = 500 ms apart. Divided by three, the second
    // sample would be at 333.
    ASSERT_EQ(repeated.samples.size(), 2);
    EXPECT_EQ(repeated.samples[0].altitudeMetres, 5);
    EXPECT_EQ(repeated.samples[1].elapsedMs, 500);
}

} // namespace
} // namespace quintrel
