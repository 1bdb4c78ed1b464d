/*
 * Pins the exact text the GPX, RaceRender CSV and VBO writers produce, and the helpers that feed
 * them: number formatting, the usable-position check, lap lookup, forward filling, CAN headers and
 * the vehicle channel table. GPS fixes drive the rows, and the slower streams are joined to them
 * by elapsed time. The formats differ in what they do with gaps: the CSV leaves cells empty where
 * VBO holds or writes zeros. Most expectations are whole files or rows, so a changed digit,
 * separator or column order fails.
 */
#include "quintrel_core/tests/features/interchange/interop_fixtures.h"

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/interchange/data/gpx_writer.h"
#include "quintrel_core/features/interchange/data/interop_alignment.h"
#include "quintrel_core/features/interchange/data/interop_vehicle_channel.h"
#include "quintrel_core/features/interchange/data/race_render_csv_writer.h"
#include "quintrel_core/features/interchange/data/vbo_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quintrel {
namespace {

using namespace quintrel::testing;

TEST(InteropNumberTextTest, FixedAndVboForms)
{
    struct Case {
        double value;
        int decimals;
        const char *text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Halves round away from zero, so 2.5 becomes 3 where printf would give 2. A negative value
    // that rounds to zero keeps its sign here, values from 1e21 switch to exponent form, and
    // non-finite values become words.
    for (const Case &c : std::vector<Case>{{3, 0, "3"},
                                           {-0.0, 3, "-0.000"},
                                           {-0.0001, 3, "-0.000"},
                                           {2.5, 0, "3"},
                                           {1e21, 2, "1e+21"},
                                           {-inf, 2, "-Infinity"},
                                           {std::nan(""), 2, "NaN"},
                                           {10.0, 3, "10.000"}})
        EXPECT_EQ(interopFixed(c.value, c.decimals), QString::fromUtf8(c.text)) << c.value;

    // The sign is dropped when no digit but zero remains; -0.001 is a real value and keeps it.
    EXPECT_EQ(withoutNegativeZero(QStringLiteral("-0.000")), QStringLiteral("0.000"));
    EXPECT_EQ(withoutNegativeZero(QStringLiteral("-0.001")), QStringLiteral("-0.001"));

    // Arguments are decimals, total width and value. The width counts the sign and the point: five
    // decimals in twelve characters leave five digits for 51.5 * 60 = 3090 minutes.
    EXPECT_EQ(vboFixed(5, 12, 51.5 * 60), QStringLiteral("+03090.00000"));
    EXPECT_EQ(vboFixed(5, 12, 0.1 * 60), QStringLiteral("+00006.00000"));
    EXPECT_EQ(vboFixed(5, 12, -2.0 * 60), QStringLiteral("-00120.00000"));
    // Passing false leaves out the sign, so the whole width goes to digits and the point.
    EXPECT_EQ(vboFixed(3, 7, 5.5, false), QStringLiteral("005.500"));
    EXPECT_EQ(vboFixed(2, 6, 90, false), QStringLiteral("090.00"));
    EXPECT_EQ(vboFixed(2, 9, 45.2), QStringLiteral("+00045.20"));
    // The value is about -0.000004 and rounds to zero, which has to print with a plus.
    EXPECT_EQ(vboFixed(3, 6, -0.00004 / 9.80665), QStringLiteral("+0.000"));
    // The input counts hundredths of a second since midnight.
    EXPECT_EQ(vboTime(((9 * 3600 + 30 * 60 + 12) * 100) + 25), QStringLiteral("093012.25"));
    // Names in the column line are separated by spaces, so a space inside one would split it in
    // two. Ends are trimmed and a run of whitespace becomes a single underscore.
    EXPECT_EQ(vboSafe(QStringLiteral("  Oil \t Temp ")), QStringLiteral("Oil_Temp"));
}

TEST(InteropAlignmentTest, UsablePositionsLapsAndFills)
{
    EXPECT_TRUE(hasUsableGps(SessionGpsSample(gpsAt(0, 51.5, -0.1))));
    // Both coordinates are in range, yet exactly 0, 0 counts as no position.
    EXPECT_FALSE(hasUsableGps(SessionGpsSample(gpsAt(0, 0.0, 0.0))));
    EXPECT_FALSE(hasUsableGps(SessionGpsSample(gpsAt(0, 91.0, 1.0))));
    EXPECT_FALSE(hasUsableGps(SessionGpsSample(gpsAt(0, std::nan(""), 1.0))));
    EXPECT_FALSE(hasUsableGps(SessionGpsSample(gpsAt(0, 51.0, std::nullopt))));

    // The index is that of the last time at or before the query: -1 ahead of the first, the later
    // of two equal times, and the final entry however long ago it was.
    ForwardFill fill({100, 200, 200, 300});
    EXPECT_EQ(fill.indexAt(50), -1);
    EXPECT_EQ(fill.indexAt(200), 2);
    EXPECT_EQ(fill.indexAt(1000), 3);

    // Fields are number, start, end and duration. These laps are listed out of order but don't
    // overlap, so the lookup can order them by start. A time outside every lap gives 0.
    const QList<SessionLapSummary> disjoint = {{2, 1000, 2000, 1000}, {1, 0, 1000, 1000}};
    const LapLookup sorted(disjoint);
    EXPECT_EQ(sorted.numberAt(-1), 0);
    EXPECT_EQ(sorted.numberAt(999), 1);
    EXPECT_EQ(sorted.numberAt(1000), 2); // a lap's end belongs to the next lap
    EXPECT_EQ(sorted.numberAt(2000), 0);

    // Between 500 and 1000 both laps match, so there is no disjoint order and the first listed lap
    // wins: 700 gives lap 7. The end stays exclusive here too.
    const QList<SessionLapSummary> overlapping = {{7, 500, 1500, 1000}, {1, 0, 1000, 1000}};
    EXPECT_FALSE(LapLookup::disjointByStart(overlapping).has_value());
    const LapLookup summaryOrder(overlapping);
    EXPECT_EQ(summaryOrder.numberAt(700), 7);
    EXPECT_EQ(summaryOrder.numberAt(200), 1);
    EXPECT_EQ(summaryOrder.numberAt(1500), 0);
}

TEST(InteropAlignmentTest, CanHeadersAvoidChannelKeysHeartRateAndEachOther)
{
    SessionCanBusChannelData can;
    // RPM and Heart Rate meet the writer's own column names and get a suffix. rpm_2 then meets the
    // new RPM_2, since case is ignored, and becomes rpm_2_2. A suffix can thus cause the next
    // clash, so each result has to be checked against the names already given out.
    can.channelNames = {"RPM", "rpm_2", "Heart Rate", "Temp", "Empty"};
    for (const QString &key : can.channelNames) {
        can.timesMsByChannel[key] = {100};
        can.valuesByChannel[key] = {1.0};
    }
    // Times without values: the channel gets no column at all.
    can.valuesByChannel["Empty"] = {};
    const auto cursors = canBusCursors(can);
    QStringList headers;
    for (const auto &c : cursors)
        headers.append(c.header);
    EXPECT_EQ(headers, QStringList({"RPM_2", "rpm_2_2", "Heart Rate_2", "Temp"}));

    auto cursor = cursors.front();
    // Before the channel's first reading at 100 ms there is no value; afterwards the last one
    // holds.
    EXPECT_EQ(cursor.valueAt(50), std::nullopt);
    EXPECT_EQ(cursor.valueAt(150), 1.0);
}

TEST(InteropAlignmentTest, HeartRateColumnNeedsAFreshReadingAtSomeFix)
{
    const auto gps = gpsList({gpsAt(10'000, 51.5, -0.1), gpsAt(10'100, 51.5, -0.1)});
    EXPECT_FALSE(heartRateCursor(heartRateList({}), gps).has_value());
    // The newest reading is 9000 ms older than the first fix, beyond the 3000 ms hold window, so
    // the column would be blank throughout.
    EXPECT_FALSE(heartRateCursor(heartRateList({{0, 120}, {1000, 121}}), gps).has_value());     // too old
    EXPECT_FALSE(heartRateCursor(heartRateList({{20'000, 120}, {21'000, 121}}), gps).has_value()); // after the drive
    const auto cursor = heartRateCursor(heartRateList({{9000, 120}, {10'000, 121}}), gps);
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(cursor->holdWindowMs, 3000);
}

TEST(InteropVehicleChannelTest, TableAndPresentChannels)
{
    const auto &table = interopVehicleChannels();
    // Fatal, because the checks below index the table by position. Adding or moving a channel
    // changes these numbers.
    ASSERT_EQ(table.size(), 27u);
    EXPECT_EQ(table[9].key, QStringLiteral("gear"));
    EXPECT_EQ(table[13].vboName, QStringLiteral("ManifoldRelativePressure(kPa)"));

    // No relative pressure is stored; it is derived as manifold minus barometric, 180 - 100 = 80
    // kPa, and counts as a present channel.
    TelemetrySampleRecord derivedBoost;
    derivedBoost.manifoldAbsolutePressureKpa = 180;
    derivedBoost.barometricPressureKpa = 100.0;
    TelemetrySampleRecord withRpm;
    withRpm.rpm = 4000;
    // One sample with a value is enough to make a channel present, even if the others lack it.
    const auto present = presentVehicleChannels(obdList({derivedBoost, withRpm}));
    QStringList keys;
    for (const auto *c : present)
        keys.append(c->key);
    EXPECT_EQ(keys, QStringList({"barometric_pressure", "manifold_pressure", "manifold_relative_pressure", "rpm"}));
    EXPECT_EQ(table[13].read(SessionTelemetrySample(derivedBoost)), 80.0);
    EXPECT_TRUE(presentVehicleChannels(obdList({})).empty());
}

TEST(GpxWriterTest, WritesPointsWithTheirOptionalChildrenInOrder)
{
    auto full = gpsAt(0, 51.5, -0.1);
    full.altitudeMetres = 45.2;
    full.fixStatus = 3;
    full.satelliteCount = 9;
    full.positionDilutionOfPrecision = 0.85;
    full.speedKph = 36;
    auto bare = gpsAt(1000, 51.50001, -0.10001);
    // With this status the fix element is left out rather than written with some other word.
    bare.fixStatus = 1;
    // The extra 500 µs makes the writer print six fractional digits, while whole milliseconds
    // print three. The false flag changes nothing in the text.
    bare.timestamp = SampleInstant{kStartUtcUs + 1'000'500, false}; // local mark, same instant rule
    // Of the four fixes two are dropped, one at 0, 0 and one without a latitude; the rest keep
    // their order.
    const auto gps = gpsList({full, gpsAt(500, 0.0, 0.0), bare, gpsAt(1500, std::nullopt, 2.0)});

    const QString text = encodeGpx(gps, interopSession(QStringLiteral("Spa & <Francorchamps>")));
    EXPECT_EQ(text.toStdString(), std::string(
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<gpx version=\"1.1\" creator=\"Quintrel\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                        "<trk><name>Spa &amp; &lt;Francorchamps&gt;</name><trkseg>\n"
                        "<trkpt lat=\"51.5000000\" lon=\"-0.1000000\"><ele>45.20</ele><time>2024-05-01T09:30:12.250Z</time>"
                        "<fix>3d</fix><sat>9</sat><hdop>0.85</hdop><extensions><speed>10.000</speed></extensions></trkpt>\n"
                        "<trkpt lat=\"51.5000100\" lon=\"-0.1000100\"><time>2024-05-01T09:30:13.250500Z</time></trkpt>\n"
                        "</trkseg></trk></gpx>\n"));

    auto farFuture = gpsAt(0, 1.0, 1.0);
    // A year beyond four digits takes the expanded ISO form, a sign and six digits.
    farFuture.timestamp = SampleInstant{QDateTime(QDate(12024, 5, 1), QTime(9, 30), Qt::UTC).toMSecsSinceEpoch() * 1000, true};
    EXPECT_TRUE(encodeGpx(gpsList({farFuture}), interopSession()).contains(QStringLiteral("<time>+012024-05-01T09:30:00.000Z</time>")));

    // Without a usable fix the result is still a well-formed document with an empty segment.
    EXPECT_EQ(encodeGpx(gpsList({gpsAt(0, 0.0, 0.0)}), interopSession()),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<gpx version=\"1.1\" creator=\"Quintrel\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                             "<trk><name>Ring</name><trkseg>\n"
                             "</trkseg></trk></gpx>\n"));
}

TEST(RaceRenderCsvWriterTest, FixedColumnsOnlyWithoutExtraStreams)
{
    auto z = gpsAt(0, 51.5, -0.1);
    // One standard gravity, written as 1.000. The Accel Z column appears because a fix has this
    // value; the case without it has no such column.
    z.accelerationZMetresPerSecondSquared = 9.80665;
    EXPECT_EQ(encodeRaceRenderCsv({}, gpsList({gpsAt(0, 0.0, 0.0)}), {}, {}, interopSession()),
              QStringLiteral("# RaceRender Data: Quintrel\n# Track: Ring\n"
                             "Time,Latitude,Longitude,Altitude (m),Speed (Km/h),Heading,Accel X,Accel Y,Lap,"
                             "Accuracy (m),Satellites,HDOP\n"));
    // Missing altitude, speed, heading and acceleration are written as zeros, and a fix outside
    // all laps as lap 0. Missing accuracy, satellites and HDOP stay empty.
    EXPECT_EQ(encodeRaceRenderCsv({}, gpsList({z}), {}, {}, interopSession()),
              QStringLiteral("# RaceRender Data: Quintrel\n# Track: Ring\n"
                             "Time,Latitude,Longitude,Altitude (m),Speed (Km/h),Heading,Accel X,Accel Y,Accel Z,Lap,"
                             "Accuracy (m),Satellites,HDOP\n"
                             "0.000,51.5000000,-0.1000000,0.00,0.000,0.00,0.000,0.000,1.000,0,,,\n"));
}

TEST(RaceRenderCsvWriterTest, JoinsVehicleHeartRateAndCanColumns)
{
    std::vector<GpsSampleRecord> fixes;
    for (qint64 t : {0, 1000, 2000, 6000}) {
        auto r = gpsAt(t, 51.5, -0.1);
        // Small enough to round to zero, so it checks that the cell reads 0.000 and not -0.000.
        r.accelerationXMetresPerSecondSquared = -0.0001;
        r.accelerationYMetresPerSecondSquared = 9.80665;
        fixes.push_back(r);
    }
    // Accel Y has the opposite sign of the stored value, so 9.80665 becomes -1.000. Negating this
    // 0.0 must not produce a minus either.
    fixes[0].accelerationYMetresPerSecondSquared = 0.0;
    fixes[1].horizontalAccuracyMetres = 2.5;
    fixes[1].satelliteCount = 11;
    fixes[1].positionDilutionOfPrecision = 0.7;

    TelemetrySampleRecord first;
    first.elapsedMs = 500;
    first.rpm = 4000;
    first.throttlePositionPercent = 12.345;
    // The fix at 2000 takes its vehicle cells from this newest record alone, so the earlier
    // throttle value is not carried along.
    TelemetrySampleRecord second;
    second.elapsedMs = 1500;
    second.rpm = 4100; // no throttle: its cell goes empty

    SessionCanBusChannelData can;
    can.channelNames = {"Boost Pressure", "Lambda"};
    // Lambda has a value from the first row on, Boost Pressure from the second. Neither expires:
    // both still stand at 6000 ms.
    can.timesMsByChannel = {{"Boost Pressure", {900}}, {"Lambda", {0}}};
    can.valuesByChannel = {{"Boost Pressure", {1.25}}, {"Lambda", {0.98}}};
    can.unitByChannel = {{"Boost Pressure", "kPa"}};

    auto summary = interopSession();
    // Lap 1 covers the fix at 1000. At 2000 it has just ended, so lap 2 takes that fix.
    summary.laps = {{1, 1000, 2000, 1000}, {2, 1500, 7000, 5500}}; // overlapping: summary order decides

    // Readings 1000 ms apart hold for 3000 ms. At the fix at 6000 the last one is 4100 ms old, so
    // its heart rate cell is empty.
    const QString text = encodeRaceRenderCsv(can, gpsList(fixes), heartRateList({{900, 140}, {1900, 141}}),
                                             obdList({first, second}), summary);
    EXPECT_EQ(text.toStdString(), std::string(
                        "# RaceRender Data: Quintrel\n# Track: Ring\n"
                        "Time,Latitude,Longitude,Altitude (m),Speed (Km/h),Heading,Accel X,Accel Y,Lap,"
                        "RPM,Throttle,Heart Rate (bpm),Boost Pressure (kPa),Lambda,Accuracy (m),Satellites,HDOP\n"
                        "0.000,51.5000000,-0.1000000,0.00,0.000,0.00,0.000,0.000,0,,,,,0.980,,,\n"
                        "1.000,51.5000000,-0.1000000,0.00,0.000,0.00,0.000,-1.000,1,4000,12.35,140,1.250,0.980,2.50,11,0.70\n"
                        "2.000,51.5000000,-0.1000000,0.00,0.000,0.00,0.000,-1.000,2,4100,,141,1.250,0.980,,,\n"
                        "6.000,51.5000000,-0.1000000,0.00,0.000,0.00,0.000,-1.000,2,4100,,,1.250,0.980,,,\n"));
}

TEST(VboWriterTest, PlainSessionHasNineColumnsAndNoUnitsSection)
{
    // Two degrees east becomes -00120 minutes: VBO counts west as positive.
    auto fix = gpsAt(0, 51.5, 2.0);
    fix.speedKph = 5.5;
    fix.headingDegrees = 90;
    fix.altitudeMetres = 45.2;
    fix.satelliteCount = 9;
    // Having a correction age adds 128 to the satellite count, so 9 is written as 137.
    fix.differentialCorrectionAge = 1;
    fix.accelerationXMetresPerSecondSquared = -0.00004;
    const QString text = encodeVbo({}, gpsList({fix}), {}, {}, interopSession());
    EXPECT_EQ(text.toStdString(), std::string("File created on 01/05/2024 at 09:30:12\r\n\r\n"
                                   "[header]\r\nsatellites\r\ntime\r\nlatitude\r\nlongitude\r\nvelocity kmh\r\nheading\r\n"
                                   "height\r\nlong accel g\r\nlat accel g\r\n"
                                   "\r\n[comments]\r\nCreated by Quintrel\r\nTrack: Ring\r\n"
                                   "\r\n[column names]\r\nsats time lat long velocity heading height LongAcc LatAcc\r\n"
                                   "\r\n[data]\r\n"
                                   "137 093012.25 +03090.00000 -00120.00000 005.500 090.00 +00045.20 +0.000 +0.000\r\n"));
}

TEST(VboWriterTest, GroupsCentisecondsWrapsMidnightAndHoldsValues)
{
    auto summary = interopSession();
    // Row times come from this start plus the elapsed time, not from the fixes' own timestamps,
    // which still belong to the fixture's start. The fix at 60 ms lands on 00:00:00.05, past
    // midnight.
    summary.startedAt = QDateTime(QDate(2024, 5, 1), QTime(23, 59, 59, 990), Qt::UTC);
    summary.laps = {{1, 0, 100, 100}};

    auto early = gpsAt(0, 51.5, -0.1);
    early.speedKph = 10;
    early.satelliteCount = 7;
    // Fields merge within the shared row: speed and satellites come from the first fix, heading
    // and position from this one, as 51.6 * 60 = 3096.
    auto late = gpsAt(4, 51.6, -0.2); // same centisecond: one row, this position
    late.headingDegrees = 45;
    // A fix without a position produces no row.
    auto noFix = gpsAt(30, std::nullopt, std::nullopt);
    auto after = gpsAt(60, 51.7, -0.3);

    TelemetrySampleRecord v1;
    v1.elapsedMs = 2;
    v1.rpm = 3000;
    TelemetrySampleRecord v2;
    v2.elapsedMs = 40; // rpm drops out, keeps 3000

    SessionCanBusChannelData can;
    can.channelNames = {"Oil Temp"};
    // In the first row this channel has no reading yet and is written as 0.000.
    can.timesMsByChannel = {{"Oil Temp", {50}}};
    can.valuesByChannel = {{"Oil Temp", {91.5}}};
    can.unitByChannel = {{"Oil Temp", "deg C"}};

    const QString text = encodeVbo(can, gpsList({early, late, noFix, after}), heartRateList({{10, 150}}),
                                   obdList({v1, v2}), summary);
    // The units list covers the columns beyond the standard nine. Lap has no unit and is listed as
    // (null).
    EXPECT_TRUE(text.contains(QStringLiteral("[channel units]\r\n(null)\r\nrpm\r\nbpm\r\ndeg C\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral(
        "sats time lat long velocity heading height LongAcc LatAcc Lap EngineSpeed(RPM) HeartRate(bpm) Oil_Temp(deg_C)\r\n")));
    // The 8 skips the marker itself, six characters plus the line ending.
    const QString data = text.mid(text.indexOf(QStringLiteral("[data]\r\n")) + 8);
    // Satellites, speed and heading return to zero in the second row because they belong to a fix
    // group, while engine speed and heart rate are held across groups.
    EXPECT_EQ(data.toStdString(), std::string(
                        "007 235959.99 +03096.00000 +00012.00000 010.000 045.00 +00000.00 +0.000 +0.000 1 3000 150 0.000\r\n"
                        "000 000000.05 +03102.00000 +00018.00000 000.000 000.00 +00000.00 +0.000 +0.000 1 3000 150 91.500\r\n"));
}

} // namespace
} // namespace quintrel
