#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/features/session/data/csv_line_reader.h"
#include "quintrel_core/features/session/data/csv_row_parts.h"
#include "quintrel_core/features/session/data/gps_sample_file.h"
#include "quintrel_core/features/session/data/heart_rate_sample_file.h"
#include "quintrel_core/features/session/data/sample_number_text.h"
#include "quintrel_core/features/session/data/vehicle_sample_file.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/number_text.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace quintrel {
namespace {

std::string shortest(double v)
{
    std::string s;
    appendShortestCell(s, v);
    return s;
}

// The string ends where writeFixed3Cell's result says, so cell needs no terminating null.
// kMaxSampleCellChars has to cover the longest cell the writer can give.
std::string fixed3(double v)
{
    char cell[kMaxSampleCellChars];
    return std::string(cell, writeFixed3Cell(cell, v));
}

TEST(SampleNumberText, WrittenForms)
{
    struct Case {
        double value;
        const char *shortest;
        const char *fixed;
    };
    // Exact halves round away from zero in the fixed form: 0.0625 gives 0.063 and -0.0625 gives
    // -0.063. The double written 1.0005 lies just below the half and gives 1.000, while 0.0005
    // lies just above and gives 0.001. A value that rounds to zero loses its minus sign, and 1e21
    // is written with an exponent in both forms. The shortest form adds .0 to whole numbers.
    const std::vector<Case> cases{
        {12.34567, "12.34567", "12.346"}, {47, "47.0", "47.000"},      {0.0000005, "5e-7", "0.000"},
        {0.0625, "0.0625", "0.063"},      {-0.0625, "-0.0625", "-0.063"}, {2.675, "2.675", "2.675"},
        {-0.0001, "-0.0001", "0.000"},    {1e21, "1e+21", "1e+21"},     {-12.5, "-12.5", "-12.500"},
        {0.0005, "0.0005", "0.001"},      {3.0, "3.0", "3.000"},        {1.0005, "1.0005", "1.000"},
        {5e12 + 0.0625, "5000000000000.0625", "5000000000000.063"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(shortest(c.value), c.shortest) << c.value;
        EXPECT_EQ(fixed3(c.value), c.fixed) << c.value;
    }
    EXPECT_EQ(fixed3(std::nan("")), "NaN");
    EXPECT_EQ(shortest(-INFINITY), "-Infinity");
}

// Three decimals against the exact decimal expansion: readings, halves in thousandths and the
// doubles either side of them, across the magnitudes a reading takes.
TEST(SampleNumberText, ThreeDecimalsRoundTheExactValue)
{
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    // Zeros of both signs, values with a 5 in the fourth decimal, and large numbers with true
    // halves such as 4503599627370.5625, where 562.5 thousandths is exact.
    std::vector<double> values{0.0, -0.0, 0.0005, -0.0005, 0.0015, 2.0005, 999.9995, -12345.6785, 1e11 + 0.0005, 9.9999e11,
                               4503599627370.5625, -5e12 - 0.0625};
    for (double scale : {1e-4, 0.01, 1.0, 100.0, 1e4, 1e6, 1e9, 1e12, 1e14}) {
        std::uniform_real_distribution<double> within(-scale, scale);
        for (int i = 0; i < 2000; ++i)
            values.push_back(within(random));
        // Counts thousandths, so a scale of 1 allows 1000 either way and a scale of 1e-4 allows 0,
        // which leaves 0.0005 as its one half. Held at 1e14, where a double still has room for the
        // added 0.5.
        const auto span = static_cast<long long>(std::min(scale * 1000.0, 1e14));
        std::uniform_int_distribution<long long> halves(-span, span);
        for (int i = 0; i < 200; ++i) {
            // For n = 2 this is 0.0025. The division rounds, so the double may fall on either side
            // of the half; the neighbours added below cover both sides.
            const double half = (double(halves(random)) + 0.5) / 1000.0;
            values.push_back(half);
            values.push_back(std::nextafter(half, INFINITY));
            values.push_back(std::nextafter(half, -INFINITY));
        }
    }
    for (double v : values)
        ASSERT_EQ(fixed3(v), fixedDoubleText(v, 3)) << std::hexfloat << v;
}

// Sets nothing but the two times, which move together: an elapsed 40 ms adds 40,000 to the
// timestamp's microseconds.
GpsSampleRecord gpsRecord(qint64 elapsed)
{
    GpsSampleRecord r;
    r.elapsedMs = elapsed;
    r.timestamp = SampleInstant{1714550400000000 + elapsed * 1000, true};
    return r;
}

TEST(GpsSampleFile, HeaderAndLineForms)
{
    EXPECT_EQ(std::ranges::count(std::string(kGpsCsvHeader), ','), 29);
    EXPECT_TRUE(std::string(kGpsCsvHeader).starts_with("elapsedMs,timestampUs,latitude,longitude,altitudeM,"));
    EXPECT_TRUE(std::string(kGpsCsvHeader).ends_with(",rotationRateZDegPerSec,freshPositionFix"));

    auto r = gpsRecord(40);
    r.latitude = 47.5;
    r.longitude = 8;
    r.speedKph = 12.34567;
    r.satelliteCount = 9;
    r.isFreshPositionFix = true;
    std::string line;
    appendGpsSampleLine(line, SessionGpsSample(r));
    // Latitude and longitude use the shortest form, so 8 becomes 8.0, while speed is rounded to
    // three decimals. Unset fields leave their cells empty but keep their commas, so the line has
    // the header's 30 cells.
    EXPECT_EQ(line, "40,1714550400040000,47.5,8.0,,12.346,,,,,,,,,,,,,9,,,,,,,,,,,true");
}

// Every cell of a GPS and a vehicle line at its longest text: nothing is cut or overrun.
TEST(SampleNumberText, LinesOfTheLongestCellsAreWrittenWhole)
{
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    // The double next below 1e21 is the largest the fixed form writes in full, as 1e21 itself
    // turns to an exponent. It has 21 digits; with sign, point and three decimals the cell is 26
    // characters long.
    const double longest = -std::nextafter(1e21, 0.0);
    const std::string integer = "-9223372036854775808";
    const std::string fixed = "-999999999999999868928.000";
    GpsSampleRecord gps;
    gps.elapsedMs = lowest;
    gps.timestamp = SampleInstant{lowest, true};
    for (int i = 0; i < kGpsRealFieldCount; ++i)
        gps.real(GpsRealField(i)) = longest;
    for (int i = 0; i < kGpsIntFieldCount; ++i)
        gps.integer(GpsIntField(i)) = lowest;
    gps.isFreshPositionFix = false;
    std::string line;
    appendGpsSampleLine(line, SessionGpsSample(gps));
    // The expected line follows the column order in runs: two times, two positions, 7 reals, 8
    // integers, 5 reals, 2 integers, 3 reals and the flag, 30 cells in all. A column that is added
    // or moved changes these runs.
    std::string expected = integer + ',' + integer + ",-999999999999999868928.0,-999999999999999868928.0";
    for (int i = 0; i < 7; ++i)
        expected += ',' + fixed;
    for (int i = 0; i < 8; ++i)
        expected += ',' + integer;
    for (int i = 0; i < 5; ++i)
        expected += ',' + fixed;
    expected += ',' + integer + ',' + integer;
    for (int i = 0; i < 3; ++i)
        expected += ',' + fixed;
    EXPECT_EQ(line, expected + ",false");

    TelemetrySampleRecord vehicle;
    vehicle.elapsedMs = lowest;
    vehicle.timestamp = SampleInstant{lowest, true};
    for (int i = 0; i < kObdRealFieldCount; ++i)
        vehicle.real(ObdRealField(i)) = longest;
    for (int i = 0; i < kObdIntFieldCount; ++i)
        vehicle.integer(ObdIntField(i)) = lowest;
    vehicle.deviceCapturedAt = SampleInstant{lowest, true};
    vehicle.deviceCapturedAtIsDeviceClock = true;
    line.clear();
    appendObdSampleLine(line, SessionTelemetrySample(vehicle));
    EXPECT_EQ(std::ranges::count(line, ','), 31);
    EXPECT_EQ(std::ranges::count(line, '.'), kObdRealFieldCount);
    // Eleven 20-character integers, one 26-character cell per real field, one character for the
    // clock flag and 31 commas. A cut cell or a lost separator would change the sum.
    EXPECT_EQ(line.size(), 11 * integer.size() + kObdRealFieldCount * fixed.size() + 1 + 31);
    EXPECT_TRUE(line.starts_with(integer + ',' + integer + ',' + integer + ',' + integer + ',' + fixed + ','));
}

// A record at time 0 with every field set, each to a value of its own.
GpsSampleRecord gpsRecordWithEveryField()
{
    auto full = gpsRecord(0);
    // Steps of 10.1254 keep the reals apart, and the integers run 1, -8, 64, -512, so two swapped
    // columns or a lost sign show up in a comparison.
    for (int i = 0; i < kGpsRealFieldCount; ++i)
        full.real(GpsRealField(i)) = 0.0005 + i * 10.1254;
    for (int i = 0; i < kGpsIntFieldCount; ++i)
        full.integer(GpsIntField(i)) = (i % 2 ? -1 : 1) * (qint64(1) << (i * 3));
    full.isFreshPositionFix = false;
    return full;
}

// A row of a table is written from its columns; its line must be the one its record gives.
TEST(GpsSampleFile, TableRowsWriteTheLinesOfTheirRecords)
{
    auto full = gpsRecordWithEveryField();
    auto sparse = gpsRecord(40);
    sparse.latitude = -33.9;
    sparse.satelliteCount = 0;
    const auto bare = gpsRecord(80);
    // The full record gives the columns values, so the unset cells of the other two are gaps in
    // columns that exist. The satellite count of 0 is a reading and must not turn into an empty
    // cell.
    GpsSampleTableBuilder builder;
    for (const auto &r : {full, sparse, bare})
        builder.add(r);
    const auto table = builder.build();
    int row = 0;
    for (const auto &r : {full, sparse, bare}) {
        std::string fromRecord;
        std::string fromTable;
        appendGpsSampleLine(fromRecord, SessionGpsSample(r));
        appendGpsSampleLine(fromTable, SessionGpsSample(*table, row++));
        EXPECT_EQ(fromTable, fromRecord);
    }
}

TEST(GpsSampleFile, RoundTripsThroughTheReader)
{
    auto a = gpsRecord(0);
    // Chosen to survive the text: the latitude needs the shortest form, and the other reals have
    // at most three decimals.
    a.latitude = 47.123456789;
    a.longitude = -122.5;
    a.altitudeMetres = 410.25;
    a.headingDegrees = 359.999;
    a.gpsWeekTimeMs = 345600000;
    a.fixStatus = 3;
    a.positionDilutionOfPrecision = 1.25;
    a.rotationRateZDegreesPerSecond = -3.5;
    a.isFreshPositionFix = false;
    // Carries its times alone, so the unset fields have to come back unset rather than as zeros.
    auto b = gpsRecord(40);
    QByteArray bytes = QByteArray(kGpsCsvHeader) + "\n";
    for (const auto &r : {a, b}) {
        std::string line;
        appendGpsSampleLine(line, SessionGpsSample(r));
        bytes += QByteArray::fromStdString(line) + "\n";
        bytes += "20,1714550400020000,1.5,2.5,4\n"; // too short: skipped whole
    }
    const auto stream = decodeRecordedGpsStreamCsvBytes(bytes);
    ASSERT_EQ(stream.rows.size(), 2);
    EXPECT_EQ(stream.rows[0].stored(), a);
    EXPECT_EQ(stream.rows[1].stored(), b);
}

// Cells of the written header are read by code laid out for it; any other header goes through
// the cell kinds one by one. Both must read the same rows, however a row is cut or spelt.
TEST(GpsSampleFile, WrittenHeaderReadsAsAHeaderMappedCellByCell)
{
    auto full = gpsRecordWithEveryField();
    std::string fullLine;
    appendGpsSampleLine(fullLine, SessionGpsSample(full));
    std::vector<std::string> cells;
    for (std::size_t at = 0;;) {
        const auto comma = fullLine.find(',', at);
        cells.push_back(fullLine.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    ASSERT_EQ(cells.size(), 30u);
    const auto join = [](const std::vector<std::string> &parts, std::size_t count) {
        std::string line;
        for (std::size_t i = 0; i < count; ++i)
            line += (i ? "," : "") + parts[i];
        return line;
    };
    std::string rows;
    // Counts 0 to 33 give 34 lines: an empty one, the cuts after cells 1 to 29, the whole line and
    // three with extra cells.
    for (std::size_t count = 0; count <= cells.size() + 3; ++count) { // cut after every cell, and too long
        rows += join(cells, std::min(count, cells.size()));
        for (std::size_t extra = cells.size(); extra < count; ++extra)
            rows += ",7";
        rows += "\n";
    }
    // Spellings each parser tells apart, in every kind of cell in turn.
    const std::vector<std::string> odd{"", "-0", "-0.000", "1e3", " 7", "+1", "0x1F", "12345678901234567890", "1.",
                                       ".5", "-", "true", "false", "yes", "2147483648", "48.26150270000001"};
    // The spellings move one cell along with each line, so over 16 lines each cell from the third
    // on takes each of the 16 spellings once. The first two cells are kept, as a line without a
    // readable elapsed time is skipped.
    for (std::size_t spelling = 0; spelling < odd.size(); ++spelling) {
        auto spelt = cells;
        for (std::size_t i = 2; i < spelt.size(); ++i)
            spelt[i] = odd[(spelling + i) % odd.size()];
        rows += join(spelt, spelt.size()) + "\n";
    }
    const QByteArray written = QByteArray(kGpsCsvHeader) + "\n" + QByteArray::fromStdString(rows);
    // One more column name makes this a different header, which sends the same rows through the
    // other reader.
    const QByteArray mapped = QByteArray(kGpsCsvHeader) + ",laterColumn\n" + QByteArray::fromStdString(rows);
    const auto a = decodeRecordedGpsStreamCsvBytes(written).rows;
    const auto b = decodeRecordedGpsStreamCsvBytes(mapped).rows;
    ASSERT_EQ(a.size(), b.size());
    // The kept cuts have 11 to 33 cells, which is 23 rows, and the 16 odd spellings bring the
    // total to 39.
    ASSERT_EQ(a.size(), static_cast<int>(cells.size() + 4 - 11 + odd.size())); // rows of 11 cells and more
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].stored(), b[i].stored()) << "row " << i;
    // Row i of the cuts has i + 11 cells: 19 is the whole line, 22 has three cells too many, and
    // 18 ends just before the flag.
    EXPECT_EQ(a[22].stored(), a[19].stored()); // cells past the header's are ignored
    EXPECT_EQ(a[19].satelliteCount(), full.satelliteCount);
    EXPECT_EQ(a[19].isFreshPositionFix(), false);
    EXPECT_FALSE(a[18].isFreshPositionFix());
    // Equal values are not enough: both readers must also choose the same storage width for a
    // column, or leave it out alike.
    for (int f = 0; f < kGpsRealFieldCount; ++f) {
        const auto &x = gpsSampleTableOf(a)->realColumn(GpsRealField(f));
        const auto &y = gpsSampleTableOf(b)->realColumn(GpsRealField(f));
        ASSERT_EQ(x == nullptr, y == nullptr) << f;
        if (x) {
            EXPECT_EQ(x->widthCode(), y->widthCode()) << f;
        }
    }
}

TEST(GpsSampleFile, NamedColumnsAndCustomFieldFallbacks)
{
    // Only the positional columns, then a custom-field column after them.
    const QByteArray bytes =
        "elapsedMs,timestampUs,latitude,longitude,altitudeM,speedKph,headingDeg,horizontalAccuracyM,accelX,accelY,accelZ,"
        "customFieldsJson,satelliteCount\n"
        "0,1000,1.5,2.5,,,,,,,,%7B%22racebox.satelliteCount%22%3A9.6%2C%22racebox.pdop%22%3A%221.5%22%7D,\n"
        "1,2000,1.5,2.5,,,,,,,,%7Bbroken,7\n"
        "2,3000,1.5,2.5,,,,,,,,%ZZ,\n"
        "3,4000,1.5\n"
        "x,5000,1.5,2.5,,,,,,,\n";
    // The JSON is percent-encoded so that its commas do not split the cell. The first row leaves
    // satelliteCount empty and takes 9.6 from the custom field, rounded to 10; the dilution comes
    // from a quoted 1.5. Broken JSON and a bad escape give no custom fields but keep their rows.
    // The line of three cells and the one without an elapsed time are dropped.
    const auto stream = decodeRecordedGpsStreamCsvBytes(bytes);
    ASSERT_EQ(stream.rows.size(), 3);
    EXPECT_EQ(stream.rows[0].satelliteCount(), 10);
    EXPECT_EQ(stream.rows[0].positionDilutionOfPrecision(), 1.5);
    EXPECT_EQ(stream.rows[0].customFields().size(), 2u);
    EXPECT_EQ(stream.rows[1].satelliteCount(), 7);
    EXPECT_TRUE(stream.rows[1].customFields().empty());
    EXPECT_TRUE(stream.rows[2].customFields().empty());
    EXPECT_FALSE(stream.rows[2].gpsWeekTimeMs());
    EXPECT_FALSE(stream.rows[2].isFreshPositionFix());
}

TEST(GpsSampleFile, OutOfRangeTimestampFailsTheWholeDecode)
{
    const QByteArray bytes = QByteArray(kGpsCsvHeader) + "\n0,1,,,,,,,,,\n1,8640000000000000001,,,,,,,,,\n";
    try {
        decodeRecordedGpsStreamCsvBytes(bytes);
        FAIL();
    } catch (const SampleFileDecodeError &e) {
        EXPECT_EQ(e.line(), 3);
    }
}

TEST(GpsSampleFile, MotionRowsJoinBetweenTheirGpsLines)
{
    const QByteArray gps = "elapsedMs,timestampUs,latitude,longitude,altitudeM,speedKph,headingDeg,horizontalAccuracyM,"
                           "accelX,accelY,accelZ,freshPositionFix\n"
                           "100,100000,1.0,2.0,5.0,50.0,90.0,3.0,,,,true\n" // line 0
                           "200,200000,,,,,,,,,,true\n"                     // line 1, no position
                           "300,300000\n"                                   // line 2, missing
                           "400,400000,1.1,2.1,,,,,,,,\n";                  // line 3
    const QByteArray motion = "gpsRow,accelX,elapsedMs,timestampUs\n"
                              "0,0.1,50,50000\n"    // before the first line, no position
                              "1,0.2,150,150000\n"  // after line 0: joined with its fix
                              "1,0.3,90,90000\n"    // earlier than the last usable line: dropped
                              "0,0.4,160,160000\n"  // smaller gpsRow than before: skipped
                              "3,0.5,350,350000\n"  // after the missing line 2: dropped
                              "4,0.6,450,450000\n"  // after line 3: joined
                              "9,0.7,900,900000\n"  // past the last line: dropped at the end
                              "9,0.8,950,950000";   // torn last line: skipped
    const auto decodedMotion = decodeMotionStreamCsvBytes(motion);
    ASSERT_TRUE(decodedMotion.rows);
    // Eight lines less the one whose gpsRow falls back and the torn one leave 6. Of these, 50, 150
    // and 450 join, while 90, 350 and 900 are dropped.
    EXPECT_EQ(decodedMotion.rows->count(), 6);
    const auto stream = decodeRecordedGpsStreamCsvBytes(gps, &decodedMotion);
    EXPECT_EQ(stream.joinedMotionRowCount, 3);
    EXPECT_EQ(stream.droppedMotionRowCount, 3);
    std::vector<qint64> elapsed;
    for (int i = 0; i < stream.rows.size(); ++i)
        elapsed.push_back(stream.rows[i].elapsedMs());
    EXPECT_EQ(elapsed, (std::vector<qint64>{50, 100, 150, 200, 400, 450}));
    // The row at 50 has no fix to borrow. The row at 150 takes position and speed from the line at
    // 100 but keeps its own acceleration, and is not marked as a fresh fix; the row at 450 takes
    // the latitude of the line at 400.
    EXPECT_FALSE(stream.rows[0].latitude());
    EXPECT_EQ(stream.rows[2].latitude(), 1.0);
    EXPECT_EQ(stream.rows[2].speedKph(), 50.0);
    EXPECT_EQ(stream.rows[2].accelerationXMetresPerSecondSquared(), 0.2);
    EXPECT_EQ(stream.rows[2].isFreshPositionFix(), false);
    EXPECT_EQ(stream.rows[1].isFreshPositionFix(), true);
    EXPECT_EQ(stream.rows[5].latitude(), 1.1);

    // A bad motion timestamp does not throw: the result is marked unreadable, and the GPS lines at
    // 100, 200 and 400 are still read. A missing timestampUs column just gives no rows.
    const auto unreadable = decodeMotionStreamCsvBytes("elapsedMs,timestampUs,gpsRow\n1,8640000000000000001,0\n");
    EXPECT_TRUE(unreadable.unreadable);
    const auto withoutMotion = decodeRecordedGpsStreamCsvBytes(gps, &unreadable);
    EXPECT_TRUE(withoutMotion.motionUnreadable);
    EXPECT_EQ(withoutMotion.rows.size(), 3);
    EXPECT_EQ(decodeMotionStreamCsvBytes("elapsedMs,gpsRow\n1,0\n").rows->count(), 0);
}

TEST(GpsSampleFile, JoinedStreamCarriesTheMeasuredDeliveryLag)
{
    // 25 Hz fixes received 120 ms after their GPS time, starting on a week boundary's eve; the
    // long stream conditions on two threads and must match the steps run one after the other.
    const qint64 startUtcMs = QDateTime(QDate(2024, 6, 15), QTime(23, 59, 55), QTimeZone::utc()).toMSecsSinceEpoch();
    // The week ends 5 s after the start, so both streams cross it at row 125; the short one lasts
    // 8 s. The week time then starts again at 0 while the elapsed time runs on.
    const qint64 weekStartMs = QDateTime(QDate(2024, 6, 9), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    for (const int rows : {200, 30'000}) {
        SCOPED_TRACE(rows);
        GpsSampleTableBuilder builder;
        for (int i = 0; i < rows; ++i) {
            const qint64 elapsed = i * 40 + 120;
            builder.add({.elapsedMs = elapsed, .timestamp = {(startUtcMs + elapsed) * 1000, true},
                         .gpsWeekTimeMs = (startUtcMs + i * 40 - weekStartMs) % kGpsWeekMs,
                         .latitude = 45 + (i % 2000) * 1e-5, .longitude = 7.0 + (i / 2000) * 1e-3,
                         .speedKph = 100.0 + (i % 7), .headingDegrees = (i * 3) % 360,
                         .accelerationXMetresPerSecondSquared = (i % 11) * 0.1});
        }
        const RecordedGpsStream recorded{2, 5, true, builder.build()->rows()};
        GpsSpeedLagMeasurement known;
        known.status = GpsSpeedLagStatus::measured;
        known.lagMs = 60.0;
        known.windows = 4;
        const GpsTimeCalibration calibration{GpsTimeCalibrationSource::phoneGnss, 0, 40, 12, std::nullopt, std::nullopt, false};
        const GpsTimePlacementInput placement{30, calibration, startUtcMs};

        const auto joined = decodeJoinedGpsStream(recorded, placement, known);
        EXPECT_EQ(joined.droppedMotionRowCount, 2);
        EXPECT_EQ(joined.joinedMotionRowCount, 5);
        EXPECT_TRUE(joined.motionUnreadable);
        EXPECT_EQ(joined.repairedRowCount, 0);
        EXPECT_EQ(joined.speedAlignment.measurement, known); // the given lag is used, not measured again
        EXPECT_EQ(joined.speedAlignment.outcome, GpsSpeedAlignmentOutcome::applied);
        EXPECT_EQ(joined.deliveryLag.status, GpsDeliveryLagStatus::applied);
        EXPECT_EQ(joined.deliveryLag.lagMs, 120);
        EXPECT_EQ(joined.samples.size(), rows);
        EXPECT_EQ(phoneClockLagMsOf(joined.samples), 120);

        // The same steps one at a time. Their order matters: the lag is measured on rows whose
        // speed and acceleration are already aligned, and it is applied last.
        const auto speed = alignGpsSpeedToPosition(recorded.rows, known);
        const auto accelerated = alignGpsAccelerationToEpoch(speed.rows, placement.accelerometerLagMs);
        const auto lag = measureGpsDeliveryLag(accelerated, calibration, startUtcMs);
        EXPECT_EQ(joined.speedAlignment, speed.report);
        EXPECT_EQ(joined.deliveryLag, lag);
        const auto stepwise = withGpsDeliveryLag(accelerated, lag.appliedLagMs());
        ASSERT_EQ(joined.samples.size(), stepwise.size());
        for (int i = 0; i < rows; ++i) {
            ASSERT_EQ(joined.samples[i].stored(), stepwise[i].stored()) << i;
            ASSERT_EQ(joined.samples[i].timestamp(), stepwise[i].timestamp()) << i;
        }

        // Without a calibration no lag is applied, so the rows must report a phone clock lag of 0.
        const auto uncalibrated = decodeJoinedGpsStream(recorded, {0, std::nullopt, startUtcMs}, known);
        EXPECT_NE(uncalibrated.deliveryLag.status, GpsDeliveryLagStatus::applied);
        EXPECT_EQ(phoneClockLagMsOf(uncalibrated.samples), 0);
    }
}

TEST(VehicleSampleFile, RoundTripAndOlderShorterLines)
{
    EXPECT_EQ(std::ranges::count(std::string(kObdCsvHeader), ','), 31);
    TelemetrySampleRecord r;
    r.elapsedMs = 50;
    r.timestamp = SampleInstant{1714550400050000, true};
    r.speedKph = 88;
    r.rpm = 4500;
    r.throttlePositionPercent = 12.34567;
    r.selectedGear = 3;
    r.deviceCapturedAt = SampleInstant{1714550400049000, true};
    r.deviceCapturedAtIsDeviceClock = true;
    r.barometricPressureKpa = 101.3;
    r.tyreTemperatureRrCelsius = -1.5;
    std::string line;
    appendObdSampleLine(line, SessionTelemetrySample(r));
    EXPECT_EQ(line, "50,1714550400050000,88,4500,12.346,,,,,,,,,,,,,,3,,1714550400049000,,,,,,,,-1.500,1,,101.300");
    const QByteArray bytes = QByteArray(kObdCsvHeader) + "\n" + QByteArray::fromStdString(line) + "\n"
        + "60,1714550400060000,90,4600,,,,,,,,,,,,,,7.5\n" // 18 cells: pedal only
        + "70,1714550400070000,90,4700,1,2,3\n"           // too short
        + "x,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n"     // no elapsed time
        + "80,1714550400080000,91,,,,,,,,,,,,,,\n";         // 17 cells, after the skipped ones
    // Three of the five lines count. The line starting with x has 17 cells, so its missing elapsed
    // time alone drops it, and the last one shows that nothing of the skipped lines, such as the
    // rpm of 4700, stays behind.
    const auto rows = decodeObdSamplesCsvBytes(bytes);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].speedKph(), 91);
    EXPECT_FALSE(rows[2].rpm());
    EXPECT_FALSE(rows[2].throttlePositionPercent());
    EXPECT_FALSE(rows[2].deviceCapturedAt());
    // Writing is lossy here: the throttle goes out with three decimals, so the row read back holds
    // 12.346 and not 12.34567.
    auto expected = r;
    expected.throttlePositionPercent = 12.346;
    EXPECT_EQ(rows[0].stored(), expected);
    EXPECT_EQ(rows[1].acceleratorPedalPositionPercent(), 7.5);
    EXPECT_FALSE(rows[1].selectedGear());
    EXPECT_FALSE(rows[1].gearReported());

    // With a capture time present, the set flag means the device clock and an unset flag means no
    // known clock. A gear without gearReported counts as synthetic, with it as coming from OBD.
    EXPECT_EQ(captureClockForSample(SessionTelemetrySample(r)), SessionCaptureClock::device);
    EXPECT_EQ(gearSourceForSample(SessionTelemetrySample(r)), SessionGearSource::synthetic);
    r.gearReported = true;
    EXPECT_EQ(gearSourceForSample(SessionTelemetrySample(r)), SessionGearSource::obd);
    r.deviceCapturedAtIsDeviceClock.reset();
    EXPECT_FALSE(captureClockForSample(SessionTelemetrySample(r)));
}

// A line cut after any cell reads as the whole line with the cells after the cut empty.
TEST(VehicleSampleFile, LinesCutAfterAnyCellReadTheirCells)
{
    const std::vector<std::string> cells{"50",   "1714550400050000", "88",   "4500", "12.5", "3.25", "90",  "13.9",
                                         "45.5", "30",               "-20",  "95",   "60.5", "2.25", "101", "12.5",
                                         "15.5", "33.5",             "3",    "22.5", "1714550400049000", "210.5",
                                         "211.5", "212.5",           "213.5", "40.5", "41.5", "42.5", "43.5", "1",
                                         "5.5",  "101.3"};
    ASSERT_EQ(cells.size(), 32u);
    std::string cut;
    std::string padded;
    // Each count makes one line in both texts: cut stops after count cells, padded fills up to 32
    // with empty ones. Counts 33 and 34 add cells past the header, which padded leaves out.
    for (std::size_t count = 2; count <= cells.size() + 2; ++count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string cell = i < cells.size() ? cells[i] : "7";
            cut += (i ? "," : "") + cell;
            if (i < cells.size())
                padded += (i ? "," : "") + cell;
        }
        for (std::size_t i = count; i < cells.size(); ++i)
            padded += ",";
        cut += "\n";
        padded += "\n";
    }
    const auto a = decodeObdSamplesCsvBytes(QByteArray(kObdCsvHeader) + "\n" + QByteArray::fromStdString(cut));
    const auto b = decodeObdSamplesCsvBytes(QByteArray(kObdCsvHeader) + "\n" + QByteArray::fromStdString(padded));
    // Counts 17 to 34 give 18 rows in a, and counts 2 to 34 give 33 in b, so a[0] with its 17
    // cells pairs with b[15].
    ASSERT_EQ(a.size(), static_cast<int>(cells.size() + 3 - 17)); // lines of fewer than 17 cells are skipped
    ASSERT_EQ(b.size(), static_cast<int>(cells.size() + 1));
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].stored(), b[i + 15].stored()) << "cells " << i + 17;
    EXPECT_EQ(a[a.size() - 1].deviceCapturedAtIsDeviceClock(), true);
    EXPECT_EQ(a[a.size() - 1].barometricPressureKpa(), 101.3);
    EXPECT_FALSE(a[0].tyrePressureFlKpa());
}

// A GPS and a vehicle file large enough to decode in parts, with short and empty lines among
// the rows, one step back in time, and values that widen their columns late in the file.
struct PartedSampleTexts {
    std::string gps = std::string(kGpsCsvHeader) + "\n";
    std::string obd = std::string(kObdCsvHeader) + "\n";
};

PartedSampleTexts partedSampleTexts()
{
    PartedSampleTexts texts;
    std::string &gps = texts.gps;
    std::string &obd = texts.obd;
    // Runs until the GPS text is three times the smallest part, however long its lines are; the
    // vehicle text grows alongside and is not measured.
    for (int i = 0; gps.size() < 3 * static_cast<std::size_t>(kCsvMinimumPartBytes); ++i) {
        auto r = gpsRecord(i * 40 + (i == 7000 ? -500 : 0)); // one step back in time
        r.latitude = 47.1 + i * 1e-7;
        r.longitude = i % 5000 == 4999 ? -0.0 : 8.25;
        r.speedKph = i < 20000 ? (i % 300) * 0.5 : 70000.125; // wider and finer late in the file
        r.satelliteCount = i % 13;
        // Absent from the first 100 rows, so the column starts with a gap, as does the vehicle's
        // capture time below until row 9001.
        r.gpsWeekTimeMs = i >= 100 ? std::optional<qint64>(302'400'000 + i * 40) : std::nullopt;
        r.isFreshPositionFix = i % 2 == 0;
        std::string line;
        appendGpsSampleLine(line, SessionGpsSample(r));
        // Each 997th row, the first included, is followed by a line of three cells and an empty
        // one. Neither gives a row, but both count as lines when an error names its place.
        gps += line + (i % 997 == 0 ? "\n5,6,7\n\n" : "\n");
        TelemetrySampleRecord v;
        v.elapsedMs = i * 50;
        v.timestamp = SampleInstant{1714550400000000 + i * 50000, true};
        v.rpm = 800 + i % 7000;
        v.batteryVoltage = i % 2 ? 13.9 : 14.25;
        if (i > 9000)
            v.deviceCapturedAt = SampleInstant{1714550400000000 + i * 50000 - 700, true};
        line.clear();
        appendObdSampleLine(line, SessionTelemetrySample(v));
        obd += line + "\n";
    }
    return texts;
}

// The rows are the same as in the LF text, and the CR forces the one-thread reader, which makes
// this the reference for the parted decode.
QByteArray sampleTextWithCrLf(const std::string &text)
{
    QByteArray out = QByteArray::fromStdString(text);
    out.replace("\n", "\r\n");
    return out;
}

// Large files decode in parts on several threads; CR LF line ends keep a file on one thread.
TEST(SampleFiles, PartedDecodesMatchOneThreadDecodes)
{
    // With fewer than two parts both decodes would take the same route and the comparison would
    // prove nothing.
    if (parallelPartCount(4 * kCsvMinimumPartBytes, kCsvMinimumPartBytes) < 2)
        GTEST_SKIP() << "one pool thread";
    const PartedSampleTexts texts = partedSampleTexts();
    const std::string &gps = texts.gps;
    const std::string &obd = texts.obd;
    const auto parted = decodeRecordedGpsStreamCsvBytes(QByteArray::fromStdString(gps)).rows;
    const auto single = decodeRecordedGpsStreamCsvBytes(sampleTextWithCrLf(gps)).rows;
    ASSERT_EQ(parted.size(), single.size());
    for (int i = 0; i < parted.size(); ++i)
        ASSERT_EQ(parted[i].stored(), single[i].stored()) << "gps row " << i;
    const auto *a = gpsSampleTableOf(parted);
    const auto *b = gpsSampleTableOf(single);
    // The order flag and the storage size belong to the joined table, not to a part, so they have
    // to match as well. The step back at row 7000 makes the flag false.
    EXPECT_EQ(a->isElapsedOrdered(), b->isElapsedOrdered());
    EXPECT_FALSE(a->isElapsedOrdered());
    EXPECT_EQ(a->storageBytes(), b->storageBytes());
    for (int f = 0; f < kGpsRealFieldCount; ++f) {
        const auto &x = a->realColumn(GpsRealField(f));
        const auto &y = b->realColumn(GpsRealField(f));
        ASSERT_EQ(x == nullptr, y == nullptr) << f;
        if (x) {
            EXPECT_EQ(x->widthCode(), y->widthCode()) << f;
        }
    }

    // One CR line end among the rows sends the whole file to the one-thread reader.
    std::string mixed = gps;
    mixed.replace(mixed.find('\n', mixed.size() / 2), 1, "\r\n");
    EXPECT_EQ(decodeRecordedGpsStreamCsvBytes(QByteArray::fromStdString(mixed)).rows.size(), single.size());

    const auto partedObd = decodeObdSamplesCsvBytes(QByteArray::fromStdString(obd));
    const auto singleObd = decodeObdSamplesCsvBytes(sampleTextWithCrLf(obd));
    ASSERT_EQ(partedObd.size(), singleObd.size());
    for (int i = 0; i < partedObd.size(); ++i)
        ASSERT_EQ(partedObd[i].stored(), singleObd[i].stored()) << "obd row " << i;

    // A bad instant late in the file fails the decode naming its line of the file.
    const std::string bad = "1,8640000000000000001,,,,,,,,,\n";
    const auto cut = gps.find('\n', gps.size() * 3 / 4) + 1;
    const std::string broken = gps.substr(0, cut) + bad + gps.substr(cut);
    const auto line = std::count(broken.begin(), broken.begin() + static_cast<long>(cut), '\n') + 1;
    for (const QByteArray &bytes : {QByteArray::fromStdString(broken), sampleTextWithCrLf(broken)}) {
        try {
            decodeRecordedGpsStreamCsvBytes(bytes);
            ADD_FAILURE() << "expected a decode error";
        } catch (const SampleFileDecodeError &e) {
            EXPECT_EQ(e.line(), line);
        }
    }
}

// Replaces the whole content, since the test writes texts of different lengths to one path. The
// file closes when the helper returns, before a decoder opens it.
void writeSampleText(const QString &path, const std::string &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())), static_cast<qint64>(text.size()));
}

// Files decode in parts as each part's bytes are read: a line over a part's end, one longer
// than the bytes read past it, a last line without its LF, a CR among the rows (read whole
// then), and a bad instant named by its line in the file.
TEST(SampleFiles, FilesReadInPartsMatchOneThreadDecodes)
{
    if (parallelPartCount(4 * kCsvMinimumPartBytes, kCsvMinimumPartBytes) < 2)
        GTEST_SKIP() << "one pool thread";
    const PartedSampleTexts texts = partedSampleTexts();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rows.csv"));

    // A GPS line with a long tail of ignored cells, laid across the end of the first part.
    const std::string tail = [] {
        std::string cells;
        while (cells.size() < 20'000)
            cells += ",7";
        return cells;
    }();
    std::string longLine;
    appendGpsSampleLine(longLine, SessionGpsSample(gpsRecord(123)));
    longLine += tail + "\n";
    // The long line goes to the end first, to give the file the length of the final layout,
    // because the plan depends on the size.
    std::string gps = texts.gps + longLine;
    writeSampleText(path, gps);
    QFile planned(path);
    ASSERT_TRUE(planned.open(QIODevice::ReadOnly));
    const auto parts = planCsvFileParts(planned);
    ASSERT_TRUE(parts);
    ASSERT_GE(parts->count, 2);
    // End of the first of count equal parts of the bytes after the header: with rows from byte
    // 500, a size of 3,000,500 and 3 parts it is 1,000,500.
    const qint64 firstEnd = parts->rowsBegin + (parts->size - parts->rowsBegin) / parts->count;
    // Goes back from 100 bytes before that end to the start of a line, so the line of over 20,000
    // bytes inserted there begins in the first part and ends beyond it. Dropping the last byte
    // below moves the boundary by one byte at most.
    const auto at = gps.rfind('\n', static_cast<std::size_t>(firstEnd) - 100) + 1;
    gps = texts.gps.substr(0, at) + longLine + texts.gps.substr(at);
    gps.pop_back(); // the last line without its LF

    for (const bool carriageReturn : {false, true}) {
        SCOPED_TRACE(carriageReturn ? "a CR among the rows" : "LF lines");
        std::string text = gps;
        if (carriageReturn)
            text.replace(text.find('\n', text.size() / 2), 1, "\r\n");
        writeSampleText(path, text);
        const auto fromFile = decodeRecordedGpsStreamCsvFile(path).rows;
        const auto single = decodeRecordedGpsStreamCsvBytes(sampleTextWithCrLf(gps)).rows;
        ASSERT_EQ(fromFile.size(), single.size());
        for (int i = 0; i < fromFile.size(); ++i)
            ASSERT_EQ(fromFile[i].stored(), single[i].stored()) << "gps row " << i;
        EXPECT_EQ(gpsSampleTableOf(fromFile)->storageBytes(), gpsSampleTableOf(single)->storageBytes());
    }

    writeSampleText(path, texts.obd);
    const auto obdFromFile = decodeObdSamplesCsvFile(path);
    const auto obdSingle = decodeObdSamplesCsvBytes(sampleTextWithCrLf(texts.obd));
    ASSERT_EQ(obdFromFile.size(), obdSingle.size());
    for (int i = 0; i < obdFromFile.size(); ++i)
        ASSERT_EQ(obdFromFile[i].stored(), obdSingle[i].stored()) << "obd row " << i;

    const std::string bad = "1,8640000000000000001,,,,,,,,,\n";
    const auto cut = texts.gps.find('\n', texts.gps.size() * 3 / 4) + 1;
    writeSampleText(path, texts.gps.substr(0, cut) + bad + texts.gps.substr(cut));
    try {
        decodeRecordedGpsStreamCsvFile(path);
        ADD_FAILURE() << "expected a decode error";
    } catch (const SampleFileDecodeError &e) {
        EXPECT_EQ(e.line(), std::count(texts.gps.begin(), texts.gps.begin() + static_cast<long>(cut), '\n') + 1);
        // A decode from a file also carries the path in its error.
        EXPECT_EQ(e.path(), path);
    }
}

TEST(HeartRateSampleFile, WritesAndReadsUnknownContact)
{
    std::string line;
    appendHeartRateSampleLine(line, SessionHeartRateSample(HeartRateSampleRecord{5, SampleInstant{7000, true}, 142, {}}));
    EXPECT_EQ(line, "5,7000,142,");
    const auto rows = decodeHeartRateSamplesCsvBytes(QByteArray(kHeartRateCsvHeader) + "\n" + QByteArray::fromStdString(line)
                                                     + "\n6,8000,143,true\n7,9000,144\n");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows[0].sensorContactDetected());
    EXPECT_EQ(rows[1].sensorContactDetected(), true);
}

TEST(CanBusSampleFile, ChannelNamesSplitAndValuesRoundTrip)
{
    struct Case {
        const char *name, *key, *unit;
    };
    // A unit needs a name before the bracket and a closing bracket at the end. The space in "boost
    // (bar)" stays in the key, and a name that does not split is the key as a whole.
    for (const auto &c : std::vector<Case>{{"oil_temp(°C)", "oil_temp", "°C"},
                                           {"boost", "boost", ""},
                                           {"boost (bar)", "boost ", "bar"},
                                           {"(x)", "(x)", ""},
                                           {"a(b", "a(b", ""}}) {
        const auto split = splitCanBusChannelName(QString::fromUtf8(c.name));
        EXPECT_EQ(split.key, QString::fromUtf8(c.key));
        EXPECT_EQ(split.unit, QString::fromUtf8(c.unit));
    }
    const QStringList names{QStringLiteral("oil_temp(°C)"), QStringLiteral("boost"), QStringLiteral("oil_temp")};
    const QStringList keys{QStringLiteral("oil_temp"), QStringLiteral("boost"), QStringLiteral("oil_temp")};
    QByteArray bytes = QByteArray::fromStdString(canBusCsvHeader(names)) + "\n";
    for (const auto &sample : {SessionCanBusSample{0, {1000, true}, {{QStringLiteral("oil_temp"), 3.0}}},
                               SessionCanBusSample{10, {2000, true}, {{QStringLiteral("boost"), 0.0000005}}}}) {
        std::string line;
        appendCanBusSampleLine(line, sample, keys);
        bytes += QByteArray::fromStdString(line) + "\n";
    }
    // Two columns have the key oil_temp, so the sample's one value 3.0 is written in both and is
    // read back twice at time 0.
    EXPECT_TRUE(bytes.contains("0,1000,3.0,,3.0\n10,2000,,5e-7,\n"));
    // The first line has a readable elapsed time, which is enough even though its timestamp is
    // not; its missing cells give no values. The second has no elapsed time and is skipped.
    bytes += "20,x,1.5\nbad,1,2\n";
    const auto data = decodeCanBusChannelsCsvBytes(bytes);
    EXPECT_EQ(data.channelNames, keys);
    EXPECT_EQ(data.unitByChannel.value(QStringLiteral("oil_temp")), QStringLiteral("°C"));
    EXPECT_FALSE(data.unitByChannel.contains(QStringLiteral("boost")));
    EXPECT_EQ(data.valuesByChannel.value(QStringLiteral("oil_temp")), (QList<double>{3.0, 3.0, 1.5}));
    EXPECT_EQ(data.timesMsByChannel.value(QStringLiteral("oil_temp")), (QList<qint64>{0, 0, 20}));
    EXPECT_EQ(data.valuesByChannel.value(QStringLiteral("boost")), (QList<double>{0.0000005}));
    // A header without elapsedMs, or without a channel after the two time columns, gives empty
    // data and no error.
    EXPECT_TRUE(decodeCanBusChannelsCsvBytes("elapsed_ms,timestampUs,a\n1,2,3\n").isEmpty());
    EXPECT_TRUE(decodeCanBusChannelsCsvBytes("elapsedMs,timestampUs\n1,2\n").isEmpty());
}

} // namespace
} // namespace quintrel
