/*
 * Checks how the AiM CSV and VBO readers recognise a log and turn its text into one import
 * session. Many tests build a small log as text, from a constant for AiM and mostly from a builder
 * for VBO, wrap it as a named file and compare the parsed samples, extra channels, laps and
 * metadata. Others read sample logs and compare them with figures taken from those files. Failures
 * are compared by their exact message, which starts with the file's name. A VBO creation stamp is
 * a local time, so the time zone is pinned before an exact start derived from it is compared.
 */
#include "quintrel_core/features/session_import/domain/parsers/aim_csv_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/vbo_parser.h"

#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::sampleLog;
using testing::textFile;

// Session appears twice, and Time is first a metadata row and later the name of the first column,
// so the text also covers a repeated key and a name with two roles. Below the column names comes a
// units row, then two data rows 50 ms apart.
const char *kAim = "\"Format\",\"AiM CSV File\"\n\"Session\",\"Practice\"\n\"Session\",\"Other\"\n\"Racer\",\"Ann\"\n"
                   "\"Date\",\"Saturday, March 2, 2024\"\n\"Time\",\"2:05 PM\"\n\"Duration\",\"300.0\"\n"
                   "\"Beacon Markers\",\"95.2\",\"190.4\",\"299.8\"\n"
                   "\"Time\",\"GPS Speed\",\"GPS Latitude\",\"GPS Longitude\",\"GPS Altitude\",\"GPS PosAccuracy\","
                   "\"CALC GEAR\",\"DISPLAY GEAR\",\"Water Temp\"\n"
                   "\"s\",\"mph\",\"deg\",\"deg\",\"ft\",\"mm\",\"\",\"\",\"C\"\n"
                   "0.000,60,45,7,100,1500,2,0,80\n0.050,61,45,7,100,1500,3,3,81\n";

TEST(AimCsvParserTest, DetectionSignature)
{
    AimCsvParser parser;
    // Neither leading blanks nor letter case matter to the signature.
    EXPECT_EQ(parser.detect({textFile("a.csv", "  \"FORMAT\",\"aim csv file\"\n")}).confidence, 0.95);
    // The signature may start late: here it follows another line and another cell, and no line
    // break ends it.
    EXPECT_EQ(parser.detect({textFile("a.csv", "x\ny,\"Format\",\"AiM CSV File\"")}).confidence, 0.95);
    EXPECT_EQ(parser.detect({textFile("a.csv", "Format,AiM CSV File,,,\n")}).confidence, 0.95);
    // Two files score 0 although each holds the signature, because the score is for a log that
    // comes alone.
    EXPECT_EQ(parser.detect({textFile("a.csv", kAim), textFile("b.csv", kAim)}).confidence, 0);
    // Column names without the signature score 0. parse() does not ask for the signature, though:
    // the last case of DatesHeadersAndFailures reads a log without it.
    EXPECT_EQ(parser.detect({textFile("a.csv", "Time,GPS Latitude")}).confidence, 0);
}

TEST(AimCsvParserTest, UnitsGearsLapsAndMetadata)
{
    const auto session = AimCsvParser().parse({textFile("kart.csv", kAim)});
    ASSERT_EQ(session.samples.size(), 2);
    // The units row decides the conversion: 60 mph x 1.609344 = 96.56064 km/h, 100 ft x 0.3048 =
    // 30.48 m and 1500 mm / 1000 = 1.5 m.
    EXPECT_NEAR(*session.samples[0].speedKph, 96.56064, 1e-9);
    EXPECT_NEAR(*session.samples[0].altitudeMetres, 30.48, 1e-9);
    EXPECT_NEAR(*session.samples[0].horizontalAccuracyMetres, 1.5, 1e-12);
    // DISPLAY GEAR is preferred to CALC GEAR, and its 0 reads as no gear. Had CALC GEAR been used,
    // the first sample would hold 2; the second row's 3 is the same in both columns.
    EXPECT_EQ(session.samples[0].gear, std::nullopt);
    EXPECT_EQ(session.samples[1].gear, 3);
    // Markers are seconds and boundaries are milliseconds, so 95.2 becomes 95200. The third
    // marker, 299.8, lies 0.2 s before the 300.0 duration and gives no boundary.
    EXPECT_EQ(session.lapBoundariesMs, (QList<qint64>{95200, 190400}));
    // The first of the two Session rows wins, and it supplies both the title and the track name.
    EXPECT_EQ(session.metadata.title, QString("Practice"));
    EXPECT_EQ(session.metadata.trackName, QString("Practice"));
    EXPECT_EQ(session.metadata.startedAt, QDateTime(QDate(2024, 3, 2), QTime(14, 5), Qt::UTC));
    // The gear column not chosen stays an extra channel.
    ASSERT_EQ(session.extraChannels.size(), 2);
    EXPECT_EQ(session.extraChannels[0].id, "calc_gear");
    EXPECT_EQ(session.extraChannels[1].id, "water_temp");
    EXPECT_EQ(session.extraChannels[1].unit, "C");
    // The label records which column supplied the gear, as the channel left over keeps only its
    // own id.
    EXPECT_EQ(session.channelSourceLabels, (ChannelSourceLabels{{"gear", "DISPLAY GEAR"}}));
}

TEST(AimCsvParserTest, DatesHeadersAndFailures)
{
    using P = AimCsvParser;
    // 12:30 AM is half past midnight, so the hour 12 must become 0. The weekday before the date is
    // optional, as the next case shows.
    EXPECT_EQ(P::parseDateTime(QString("Saturday, March 2, 2024"), QString("12:30 AM")),
              QDateTime(QDate(2024, 3, 2), QTime(0, 30), Qt::UTC));
    // A date without a time is placed at noon.
    EXPECT_EQ(P::parseDateTime(QString("March 2, 2024"), std::nullopt), QDateTime(QDate(2024, 3, 2), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(P::parseDateTime(QString("March 2, 2024"), QString("10:24:33 PM")),
              QDateTime(QDate(2024, 3, 2), QTime(10, 24), Qt::UTC));
    // The month name has to come before the day; a date in another order gives no value at all,
    // even with a usable time beside it.
    EXPECT_EQ(P::parseDateTime(QString("2 March 2024"), QString("1:00")), std::nullopt);
    EXPECT_EQ(P::parseDateTime(QString("Smarch 2, 2024"), QString("1:00")), std::nullopt);
    try {
        // Both coordinate columns are present, but the row begins with a lowercase time and is not
        // taken as the header.
        AimCsvParser().parse({textFile("k.csv", "time,GPS Latitude,GPS Longitude\n0,1,2\n")});
        // Reached when parse() does not throw; it fails the test and returns, so the checks
        // further down do not run.
        FAIL();
    } catch (const ImportParseException &e) {
        EXPECT_EQ(e.message(), "k.csv: missing AiM CSV GPS header");
    }
    // A numeric first row means no units row: speeds stay km/h.
    const auto noUnits = AimCsvParser().parse({textFile("k.csv", "Time,GPS Latitude,GPS Longitude,GPS Speed\n0,1,2,50\n")});
    EXPECT_EQ(noUnits.samples[0].speedKph, 50);
}

TEST(AimCsvParserTest, RealFile)
{
    const auto file = sampleLog("aim/aim_mychron_kart_sskc_20hz.csv");
    EXPECT_EQ(AimCsvParser().detect({file}).confidence, 0.95);
    const auto session = AimCsvParser().parse({file});
    EXPECT_NEAR(session.samples.size(), 19020, 5);
    EXPECT_TRUE(session.hasGps());
    EXPECT_EQ(session.lapBoundariesMs.size(), 15);
    EXPECT_EQ(session.metadata.driverName, QString("Nicholas Thorne"));
    EXPECT_EQ(session.metadata.startedAt, QDateTime(QDate(2022, 6, 19), QTime(15, 42), Qt::UTC));
    EXPECT_TRUE(session.samples[100].rpm.has_value());
}

// Builds a whole VBO text around the parts a test varies. The creation line is fixed and its date
// is day first, so it means 1 May 2024 at 12:00. The header lines stay the same four whatever the
// columns are. Each entry in units needs its own line break, since the next section title is
// joined straight on, while comments and columns get theirs here.
QString vbo(const QString &comments, const QString &columns, const QString &data, const QString &units = {})
{
    return "File created on 01/05/2024 at 12:00:00\n[header]\nsats\ntime\nlat\nlong\n[channel units]\n" + units
        + "[comments]\n" + comments + "\n[column names]\n" + columns + "\n[data]\n" + data;
}

TEST(VboParserTest, Detection)
{
    VboParser parser;
    // The score falls with the evidence: both section titles plus VBOX give 0.95, both titles
    // alone 0.85, and one title or just the file extension, in any letter case, 0.35.
    EXPECT_EQ(parser.detect({textFile("a.txt", "[header]\nVBOX\n[data]\n")}).confidence, 0.95);
    EXPECT_EQ(parser.detect({textFile("a.txt", "[header]\n[data]\n")}).confidence, 0.85);
    EXPECT_EQ(parser.detect({textFile("a.txt", "[header]\n")}).confidence, 0.35);
    EXPECT_EQ(parser.detect({textFile("a.VBO", "hello")}).confidence, 0.35);
    EXPECT_EQ(parser.detect({textFile("a.txt", "hello")}).confidence, 0);
}

TEST(VboParserTest, CoordinatesSatellitesClockAndAccelerations)
{
    // Each row covers an edge: the first carries the differential flag in its satellite count, the
    // second crosses midnight, and the third has an unreadable latitude and is dropped, which
    // leaves two samples.
    const QString text = vbo("", "sats time lat long velocity longacc longacc-calc latacc",
                             "137 235959.90 +3090.5 +7.5 050.0 0 0.1 0.5\n"
                             "009 000000.10 +3090.5 -7.5 051.0 0 0.2 0\n"
                             "009 000000.20 x -7.5 051.0 0 0.2 0\n");
    const auto session = VboParser().parse({textFile("run.vbo", text)});
    ASSERT_EQ(session.samples.size(), 2);
    const auto &a = session.samples[0];
    // Coordinates are in minutes, so 3090.5 / 60 = 51.508333. Longitude counts west as positive,
    // so +7.5 / 60 = 0.125 changes sign and becomes -0.125.
    EXPECT_NEAR(*a.latitude, 51.508333333, 1e-8);
    EXPECT_EQ(a.longitude, -0.125);
    // The differential flag adds 128 to the satellite count: 137 - 128 = 9 with the flag set,
    // while 009 is nine satellites without it.
    EXPECT_EQ(a.satelliteCount, 9);
    EXPECT_EQ(a.differential, true);
    EXPECT_EQ(session.samples[1].differential, false);
    // From 23:59:59.90 to 00:00:00.10 is 200 ms; without a carry over midnight the difference
    // would be almost a day backwards.
    EXPECT_EQ(session.samples[1].elapsedMs, 200);
    EXPECT_NEAR(*a.accelerationX, 0.980665, 1e-9); // the zero column gives way to the calculated one
    // Lateral acceleration changes sign on import: 0.5 g x 9.80665 = 4.903325 m/s2, stored as
    // negative.
    EXPECT_NEAR(*a.accelerationY, -4.903325, 1e-9);
    // The longacc column that lost to the calculated one is not kept as an extra channel either.
    EXPECT_TRUE(session.extraChannels.isEmpty());
    EXPECT_NEAR(session.metadata.utcTimeOfDay->count(), 86399.9e6, 1);
    // The creation stamp (12:00 on a device at UTC) with 23:59:59.9 UTC resolves to the day before.
    EXPECT_TRUE(session.metadata.startedAt.has_value());
}

TEST(VboParserTest, StartTimesAndPlainSeconds)
{
    // An explicit UTC start in the comments outranks the creation line: the result is 2 May, not 1
    // May. It needs no time zone, so it is checked before one is pinned.
    const QString utc = vbo("UTC Date Started : 02/05/2024 10:30:15", "time lat long", "103015.00 3000 60\n");
    EXPECT_EQ(VboParser().parse({textFile("a.vbo", utc)}).metadata.startedAt,
              QDateTime(QDate(2024, 5, 2), QTime(10, 30, 15), Qt::UTC));

    testing::ScopedTimeZone zone("UTC");
    // The creation stamp gives the date and the first row the time: 1 May from the stamp, 10:00
    // from 100000.00, not the stamp's own 12:00.
    const QString created = vbo("", "time lat long", "100000.00 3000 60\n");
    EXPECT_EQ(VboParser().parse({textFile("a.vbo", created)}).metadata.startedAt,
              QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    // The creation line of an exported file tells when it was exported, so no start is derived
    // from it.
    const QString exported = vbo("Exported by some tool", "time lat long", "100000.00 3000 60\n");
    EXPECT_EQ(VboParser().parse({textFile("a.vbo", exported)}).metadata.startedAt, std::nullopt);

    // Times of 0.0 and 0.1 are read as seconds since the start, not as a clock, so there is no
    // time of day.
    const QString seconds = vbo("", "time lat long", "0.0 3000 60\n0.1 3000 60\n");
    const auto plain = VboParser().parse({textFile("a.vbo", seconds)});
    EXPECT_EQ(plain.metadata.utcTimeOfDay, std::nullopt);
    EXPECT_EQ(plain.samples[1].elapsedMs, 100);

    // Without a time column the rows are spaced 100 ms apart.
    const QString untimed = vbo("", "lat long", "3000 60\n3001 60\n");
    EXPECT_EQ(VboParser().parse({textFile("a.vbo", untimed)}).samples[1].elapsedMs, 100);
}

TEST(VboParserTest, HeaderLinesUnitsAndFailures)
{
    // Written out by hand because vbo() always adds a column names section; without one, the
    // header lines name the columns.
    const QString noColumnNames = "[header]\ntime\nlat\nlong\n[data]\n100000.00 3000 60\n";
    EXPECT_EQ(VboParser().parse({textFile("a.vbo", noColumnNames)}).samples.size(), 1);

    // Four units for four columns pair off one to one.
    const QString units = vbo("", "time lat long oil", "100000.00 3000 60 90\n", "s\ndeg\ndeg\nC\n");
    EXPECT_EQ(VboParser().parse({textFile("a.vbo", units)}).extraChannels.first().unit, "C");
    // Five units cannot be matched to four columns, so the list is given up and oil has no unit
    // rather than a doubtful one.
    const QString tooMany = vbo("", "time lat long oil", "100000.00 3000 60 90\n", "s\ndeg\ndeg\nC\nx\n");
    EXPECT_EQ(VboParser().parse({textFile("a.vbo", tooMany)}).extraChannels.first().unit, "");
    // A unit in the column's own name beats the one in the list.
    const QString contradicts = vbo("", "time lat long oil(F)", "100000.00 3000 60 90\n", "s\ndeg\ndeg\nC\n");
    EXPECT_EQ(VboParser().parse({textFile("a.vbo", contradicts)}).extraChannels.first().unit, "F");

    // Returns the refusal's text, or an empty string when the parse succeeds, so a missing
    // exception shows up as a mismatch in the comparison.
    auto message = [](const QString &text) {
        try {
            VboParser().parse({textFile("v.vbo", text)});
        } catch (const ImportParseException &e) {
            return e.message();
        }
        return QString();
    };
    EXPECT_EQ(message("[header]\ntime\n"), "v.vbo: no VBO columns/data");
    EXPECT_EQ(message("[column names]\ntime x y\n[data]\n1 2 3\n"), "v.vbo: VBO missing lat/long columns");
    // The columns are fine here, but the only row has no readable coordinates, so nothing is left
    // to import.
    EXPECT_EQ(message("[column names]\ntime lat long\n[data]\n1 a b\n"), "v.vbo: no VBO data rows");
}

TEST(VboParserTest, RealFiles)
{
    const auto imu = VboParser().parse({sampleLog("vbo/vbox3i_imu_can_100hz.vbo")});
    EXPECT_NEAR(imu.samples.size(), 1833, 5);
    for (const auto &channel : imu.extraChannels)
        EXPECT_FALSE(channel.unit.contains(QChar::ReplacementCharacter)) << channel.id.toStdString();
    EXPECT_TRUE(imu.hasGps());
    // 1833 rows at 100 Hz last about 18.3 s.
    EXPECT_NEAR(imu.durationMs(), 18300, 200);
    EXPECT_GT(imu.extraChannels.size(), 10);
    EXPECT_GT(*imu.samples[0].latitude, 40);

    const auto kayak = VboParser().parse({sampleLog("vbo/vbox_sport_20hz_kayak.vbo")});
    EXPECT_NEAR(kayak.samples.size(), 4467, 5);
    EXPECT_NEAR(*kayak.samples[0].latitude, 3089.45027 / 60, 1e-9);
    EXPECT_EQ(kayak.metadata.startedAt->date(), QDate(2018, 4, 23));
}

// Finds a channel by id and returns a pointer into the session's own list, or nullptr when there
// is none. The session must outlive the pointer, so callers keep it in a local variable instead of
// passing a temporary.
const ParsedImportExtraChannel *extraChannel(const ParsedImportSession &session, const QString &id)
{
    for (const auto &c : session.extraChannels) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

TEST(VboParserTest, KayakStartsAtItsGpsTimeOnTheCreationDate)
{
    // Read from the file: "File created on 23/04/2018 at 09:20:26" and the first data row's time
    // 075141.65 (GPS UTC); the stamp is a local time 1 h 28 min 44 s later, off any quarter-hour.
    testing::ScopedTimeZone zone("UTC");
    const auto kayak = VboParser().parse({sampleLog("vbo/vbox_sport_20hz_kayak.vbo")});
    EXPECT_EQ(kayak.metadata.startedAt, QDateTime(QDate(2018, 4, 23), QTime(7, 51, 41, 650), Qt::UTC));
    // 7 h 51 min 41.65 s is 25200 + 3060 + 41.65 = 28301.65 s, here in microseconds.
    EXPECT_EQ(kayak.metadata.utcTimeOfDay, std::chrono::microseconds(28'301'650'000LL));
}

TEST(VboParserTest, KayakColumnNamesWithSpacesFallBackToTheHeaderLines)
{
    // Read from the file: 14 header lines and 14 cells a data row, while "[column names]" splits
    // "battery vo" in two; "[channel units]" reads degC, v, (blank), mA, % for the last five
    // columns; the first row's cells for them are +1.97500E+01 +3.90400E+00 +4.59049E+05
    // -1.48000E+02 +7.70000E+01.
    const auto kayak = VboParser().parse({sampleLog("vbo/vbox_sport_20hz_kayak.vbo")});
    const struct {
        const char *id;
        const char *unit;
        double first;
    } expected[] = {{"temperatur", "degC", 19.75},
                    {"battery_vo", "v", 3.904},
                    {"batt_flags", "", 459049},
                    {"batt_ai", "mA", -148},
                    {"batt_soc", "%", 77}};
    for (const auto &e : expected) {
        SCOPED_TRACE(e.id);
        const auto *channel = extraChannel(kayak, e.id);
        // Stops the test on a missing channel, before the pointer is dereferenced below.
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->unit, e.unit);
        EXPECT_DOUBLE_EQ(channel->values.first(), e.first);
    }
    EXPECT_EQ(kayak.extraChannels.size(), 5);
    EXPECT_DOUBLE_EQ(*kayak.samples[0].speedKph, 3.58);
    EXPECT_DOUBLE_EQ(*kayak.samples[0].altitudeMetres, 17.23);
}

TEST(VboParserTest, UnitsFollowTheirOwnColumns)
{
    // Units are listed for the channels that are not the logger's own: analogue inputs between
    // its GPS channels, then the modules' channels at the end.
    const QString text = "[header]\nsats\ntime\nlat\nlong\nvelocity\nAD1\nAD2\nGPS_Sats\n_velocity\nTemp\nFlag\nPress\n"
                         "[channel units]\nvolts\nvolts\n\nC\n\nBar\n\n"
                         "[column names]\nsats time lat long velocity AD1 AD2 GPS_Sats _velocity Temp Flag Press\n"
                         "[data]\n010 100000.00 3000 60 10 1.5 2.5 6 10 20 1 3\n";
    const auto session = VboParser().parse({textFile("u.vbo", text)});
    const struct {
        const char *id;
        const char *unit;
    } expected[] = {{"ad1", "volts"}, {"ad2", "volts"}, {"gps_sats", ""}, {"velocity", ""},
                    {"temp", "C"},    {"flag", ""},     {"press", "Bar"}};
    for (const auto &e : expected) {
        SCOPED_TRACE(e.id);
        const auto *channel = extraChannel(session, e.id);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->unit, e.unit);
    }
}

TEST(VboParserTest, BlankUnitLinesKeepTheirColumns)
{
    // Read from the file: 49 column names and 28 unit lines: four "volts" for VB3i_AD1 to AD4 and a
    // blank, then 23 for the modules' channels at the end (one blank, for Veh_VoG_QF); the second
    // GPS set (_velocity, _heading, _height) has none. The file is Latin-1; Temp is in \u00b0C,
    // PitchRate in \u00b0/s, AvgWhl_V in kph.
    const QString path = testing::sampleLogPath("vbo/vbox3i_imu_can_100hz.vbo");
    // Decoded here as Latin-1, where the byte 0xB0 is the degree sign, so the expected units do
    // not depend on how sampleLog() decodes text.
    const auto imu = VboParser().parse({{"vbox3i_imu_can_100hz.vbo", QString::fromLatin1(testing::readBytes(path))}});
    const struct {
        const char *id;
        QString unit;
    } expected[] = {{"temp", QStringLiteral("\u00b0C")},
                    {"pitchrate", QStringLiteral("\u00b0/s")},
                    {"z_accel", "g"},
                    {"veh_vog_qf", ""},
                    {"avgwhl_v", "kph"},
                    {"brakepress", "Bar"},
                    {"longaccog", "m/s^2"},
                    {"vb3i_ad1", "volts"},
                    {"vb3i_ad4", "volts"},
                    {"velocity", ""},
                    {"heading", ""},
                    {"height", ""},
                    {"vert_vel", ""}};
    for (const auto &e : expected) {
        SCOPED_TRACE(e.id);
        const auto *channel = extraChannel(imu, e.id);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->unit, e.unit);
    }
}

} // namespace
} // namespace quintrel
