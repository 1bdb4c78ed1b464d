/*
 * Checks that reading a log in several parts gives exactly what one pass gives. The lower tests
 * cover the cutting itself: where cuts fall, that the parts' lines join up again, and how a wide
 * row limits the number of parts. The parser tests then take a single pass as the reference and
 * repeat the parse with many part counts, comparing whole sessions or the text of the refusal.
 * Most inputs are tried both as raw bytes and as decoded text, since lines are found separately in
 * each form.
 */
#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/features/session_import/domain/import_row_parts.h"
#include "quintrel_core/features/session_import/domain/parsers/aim_csv_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/gpx_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/nmea_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/race_chrono_v3_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/track_addict_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/vbo_parser.h"

#include "import_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

// A minimum size of zero lets even logs of a few hundred bytes be cut; with a larger minimum these
// tests could end up comparing one pass with another.
ImportRowParts parts(int count)
{
    return {.minimumPartSize = 0, .maximumParts = count};
}

// Copies each line into a string of its own, so lists from different ImportLines objects can be
// joined and compared.
QStringList linesOf(ImportLines &lines)
{
    QStringList out;
    for (qsizetype i = 0; i < lines.size(); ++i)
        out.append(lines[i].toString());
    return out;
}

// The same file as a text and as bytes.
QList<ImportSourceFile> bothForms(const QString &name, const QByteArray &bytes)
{
    // Both entries carry the same name, so messages that quote the file name agree between the two
    // forms.
    return {ImportSourceFile::fromBytes(name, bytes), textFile(name, decodeImportText(bytes))};
}

// What a reader made with these parts gives: the session, or its refusal.
using Reader = std::function<std::unique_ptr<SessionImportParser>(ImportRowParts)>;

// Holds either a session or the refusal's text. The defaulted comparison covers both members, so
// one EXPECT_EQ catches a different session, a different message, or a parse where the other run
// refused.
struct Outcome {
    std::optional<ParsedImportSession> session;
    QString refusal;
    bool operator==(const Outcome &) const = default;
};

Outcome outcome(const Reader &reader, ImportRowParts rowParts, const ImportSourceFile &file)
{
    // Only a parser's own refusal becomes an outcome. Any other exception passes through and fails
    // the test instead of being compared as a result.
    try {
        return {reader(rowParts)->parse({file}), {}};
    } catch (const ImportParseException &refused) {
        return {std::nullopt, refused.message()};
    }
}

template <typename P>
Reader reader()
{
    // Makes a new parser for each call, so no state is carried from one part count to the next.
    return [](ImportRowParts rowParts) { return std::make_unique<P>(rowParts); };
}

} // namespace

TEST(ImportRowPartsTest, CutsFallOnLineStartsAndTheirLinesJoinToTheWholeFile)
{
    // Mixes CRLF, lone CR and lone LF, blank lines, files with and without a final line end, and
    // characters of two bytes. A cut between CR and LF would add an empty line, and one inside a
    // character would spoil its text. The literal before "C" is split because C is a hex digit and
    // would otherwise join the escape.
    const QByteArray contents[] = {"a\r\nbb\rccc\n\nd",  "a\r\nbb\rccc\n\nd\r\n", "\r\n\r\n\n\r", "one line",
                                   "x,1\ny,22\rz,333\r\nlast", "\xC3\xA9t\xC3\xA9\r\n\xC2\xB0" "C\n"};
    for (const QByteArray &bytes : contents) {
        for (const ImportSourceFile &file : bothForms("log.csv", bytes)) {
            ImportLines whole(file);
            const QStringList expected = linesOf(whole);
            // Twelve is more than the number of lines in these texts, so the cutter is also asked
            // for more parts than there are line starts.
            for (int count = 1; count <= 12; ++count) {
                QStringList joined;
                qsizetype at = 0;
                for (const auto &[begin, end] : whole.cutAtLineStarts(0, whole.contentSize(), count)) {
                    // Each part must begin where the one before ended, and the last must end at
                    // the content's size: no gap, no overlap.
                    EXPECT_EQ(begin, at);
                    at = end;
                    ImportLines part = whole.slice(begin, end);
                    joined.append(linesOf(part));
                }
                EXPECT_EQ(at, whole.contentSize());
                EXPECT_EQ(joined, expected) << bytes.toStdString() << " in " << count << " parts";
            }
        }
    }
}

// Each part's row buffers grow to the widest row it reads: a few wide rows among many narrow
// ones must bound the parts as much as a log of wide rows does, in both forms of the lines.
TEST(ImportRowPartsTest, TheWidestRowBoundsHowManyPartsReadSideBySide)
{
    QByteArray narrow;
    for (int i = 0; i < 20'000; ++i)
        narrow += "1700000000.00,50.1,5.9\r\n";
    // About 400'000 characters in one row, nearly as much as the 480'000 of all 20'000 narrow rows
    // together.
    const QByteArray wideRow = "1700000000.00" + QByteArray(400'000, ',') + "\n";
    struct Case {
        const char *name;
        QByteArray bytes;
        size_t parts;
    };
    // With narrow rows alone the policy's maximum of 15 parts is reached. A single wide row,
    // wherever it stands, brings the reading down to one part.
    const Case cases[] = {
        {"narrow rows", narrow, 15},
        {"one wide row among them", narrow + wideRow + narrow, 1},
        {"a wide row behind a lone CR", narrow + "x\r" + wideRow, 1},
    };
    const ImportRowParts policy {.minimumPartSize = 0, .maximumParts = 15};
    for (const Case &c : cases) {
        for (const ImportSourceFile &file : bothForms("log.csv", c.bytes)) {
            SCOPED_TRACE(c.name);
            ImportLines lines(file);
            // Each part only counts its own lines, so the sum below shows that no row is lost or
            // read twice.
            const auto parts = readRowParts(lines, 0, policy, 0, [](int &part, ImportLines &own) { part = int(own.size()); });
            EXPECT_EQ(parts.size(), c.parts);
            int rows = 0;
            for (const int part : parts)
                rows += part;
            EXPECT_EQ(rows, lines.size());
        }
    }
    // The lines are ab, cdef and xyz, starting at offsets 0, 3 and 9. Line ends are not counted in
    // the length, and lines before the given start are left out, so the search from 9 finds only
    // the 3 characters of xyz.
    ImportLines crLines(ImportSourceFile::fromBytes(QStringLiteral("log.csv"), "ab\rcdef\r\nxyz"));
    EXPECT_EQ(crLines.longestLine(0, crLines.contentSize()), 4);
    EXPECT_EQ(crLines.longestLine(3, crLines.contentSize()), 4);
    EXPECT_EQ(crLines.longestLine(9, crLines.contentSize()), 3);
}

TEST(ImportRowPartsTest, ReadersGiveTheSameSessionInPartsAsInOnePass)
{
    // The data rows hold what a part could treat differently without the rows before it: a time
    // that steps back, an update rate that changes and returns, empty cells, a quoted number, a
    // blank line and a line that is no row. Line ends vary, and the last row has none.
    const QByteArray raceChrono = "This file is created using RaceChrono v9\r\nSession title,Parts\r\n\r\n"
                                  "timestamp,lap_number,latitude,longitude,speed (km/h),device_update_rate,oil_temp\r\n"
                                  "unix time,,deg,deg,km/h,Hz,C\r\n"
                                  ",,100: gps,100: gps,100: gps,100: gps,200: obd\r\n"
                                  "1700000000.00,1,50.1,5.9,100,25,90\r\n"
                                  "1700000000.04,1,50.2,5.9,101,25,\r\n"
                                  "\r\n"
                                  "not a row\r\n"
                                  "1700000000.08,2,50.3,5.9,\"102\",10,91\r\n"
                                  "1700000000.12,2,50.4,5.9,103,25,92\n"
                                  "1699999999.96,3,50.5,5.9,104,25,93\r"
                                  "1700000000.20,3,50.6,5.9,105,25,94";
    // Lap comments stand both above the header and between rows, and some rows lack either the
    // elapsed or the UTC time, so a cut can separate a row from the neighbours that give it
    // context.
    const QByteArray trackAddict = "# RaceRender Data: TrackAddict 4.3\n# Lap 1: 0:00:00.120\n"
                                   "Time,UTC Time,Lap,Latitude,Longitude,Speed (Km/h),Accel Y,Oil (C)\n"
                                   "0.00,1700000000.0,0,50.1,5.9,100,0.1,90\n"
                                   ",1700000000.1,0,50.2,5.9,100,0.1,90\n"
                                   "0.08,,1,50.3,5.9,101,0.2,\n"
                                   "# Lap 2: 0:00:00.080\r\n"
                                   "0.12,1700000000.2,1,50.4,5.9,102,0.3,91\r\n"
                                   "0.16,1700000000.3,2,50.5,5.9,103,-0.1,92\n"
                                   "\n"
                                   "0.20,1700000000.4,2,50.6,5.9,104,-0.2,93";
    // One row has no readable time and another an empty last cell; the beacon marker at 0.08 s
    // falls within the run of rows.
    const QByteArray aim = "Format,AiM CSV File\nSession,Parts\nBeacon Markers,0.08\nDuration,1\n\n"
                           "Time,GPS Speed,GPS Latitude,GPS Longitude,Water Temp\n"
                           "s,km/h,deg,deg,C\n\n"
                           "10.00,100,50.1,5.9,80\r\n"
                           "10.04,101,50.2,5.9,\r\n"
                           "x,102,50.3,5.9,81\r\n"
                           "10.12,103,50.4,5.9,82\r\n"
                           "10.16,104,50.5,5.9,83";
    // The data section is interrupted by a comments section and opened again, so a part may begin
    // in text that is not data. Among the rows are a latitude that cannot be read and a row one
    // value short. The degree sign is a single byte, which is not valid UTF-8.
    const QByteArray vbo = "File created on 17/05/2026 at 13:04:05\r\n\r\n[header]\r\nsats\r\ntime\r\nlat\r\nlong\r\nvelocity kmh\r\n"
                           "oil\r\n\r\n[channel units]\r\n\xB0" "C\r\n\r\n[column names]\r\nsats time lat long velocity oil\r\n\r\n"
                           "[data]\r\n"
                           "012 130405.00 +3026.2 -358.3 100.0 90\r\n"
                           "012 130405.04 +3026.3 -358.3 101.0 91\r\n"
                           "\r\n"
                           "012 130405.08 bad -358.3 102.0 92\n"
                           "012 130405.12 +3026.4 -358.3 103.0\r"
                           "012 130405.16 +3026.5 -358.3 104.0 94\r\n"
                           "[comments]\r\nafter the data\r\n"
                           "[data]\r\n"
                           "012 130405.20 +3026.6 -358.3 105.0 95\r\n"
                           "012 130405.24 +3026.7 -358.3 106.0 96";
    // Fixes over several lines and lines of several sentences; checksums needed after the first.
    const QByteArray nmea = "$GPRMC,130405.00,A,5026.2000,N,00558.3000,E,54.0,90.0,170526,,,A*5A\r\n"
                            "$GPGGA,130405.00,5026.2000,N,00558.3000,E,1,12,0.8,420.0,M,47.0,M,,*69\r\n"
                            "$GPVTG,91.0,T,,M,54.0,N,100.0,K,A*05\r\n"
                            "$GPGGA,130405.20,5026.2100,N,00558.3000,E,2,11,0.9,421.0,M,47.0,M,,*6A$GPVTG,92.0,T,,M,55.0,N,101.9,K,A*0F\n"
                            "$GPRMC,130405.20,A,5026.2100,N,00558.3000,E,55.0,92.0,170526,,,D*5F\n"
                            "$GPRMC,130405.40,A,5026.2200,N,00558.3000,E,56.0,93.0,170526,,,A*5D\r"
                            "$GPGSA,A,3,,,,,,,,,,,,,,1.5,*36\r\n"
                            "$GPRMC,130405.40,A,5026.2300,N,00558.3000,E,56.0,93.0,170526,,,A\n"
                            "$GPGGA,130405.60,5026.2300,N,00558.3000,E,1,12,0.8,422.0,M,47.0,M,,*6E\r\n"
                            "$GPRMC,130405.60,A,5026.2300,N,00558.3000,E,57.0,94.0,170526,,,A*58\r\n"
                            "$GPRMC,130405.80,A,5026.2400,N,00558.3000,E,58.0,95.0,170526,,,A*5F";
    // Two track points share a line with an element whose name merely starts with trkpt and with a
    // point whose latitude is no number. Times drop from 05.200 back to 05.000 and then repeat,
    // and the heart rate is missing from some points.
    const QByteArray gpx = "<?xml version=\"1.0\"?>\n<gpx><trk><name>Parts</name><trkseg>\n"
                           "<trkpt lat=\"50.1\" lon=\"5.9\"><ele>420</ele><time>2026-05-17T13:04:05.000Z</time></trkpt>\n"
                           "<trkpt lat=\"50.2\" lon=\"5.9\"><time>2026-05-17T13:04:05.200Z</time><speed>20</speed></trkpt>"
                           "<trkptx lat=\"1\" lon=\"1\"></trkptx><trkpt lat=\"x\" lon=\"5.9\"></trkpt>\r\n"
                           "<trkpt lat=\"50.3\" lon=\"5.9\"><time>2026-05-17T13:04:05Z</time><sat>9</sat><hr>120</hr></trkpt>\n"
                           "<trkpt lat=\"50.4\" lon=\"5.9\"><time>2026-05-17T13:04:05Z</time></trkpt>\n"
                           "<trkpt lat=\"50.5\" lon=\"5.9\"><time>2026-05-17T13:04:06Z</time><fix>dgps</fix><hr>121</hr></trkpt>\n"
                           "<trkpt lat=\"50.6\" lon=\"5.9\"><time>2026-05-17T13:04:07Z</time><hr>125</hr></trkpt>\n"
                           "</trkseg></trk></gpx>";
    const struct {
        const char *name;
        Reader reader;
        QByteArray bytes;
    } logs[] = {{"log.nmea", reader<NmeaParser>(), nmea},
                {"log.gpx", reader<GpxParser>(), gpx},
                {"log.csv", reader<RaceChronoV3Parser>(), raceChrono},
                {"log.csv", reader<TrackAddictParser>(), trackAddict},
                {"log.csv", reader<AimCsvParser>(), aim},
                {"log.vbo", reader<VboParser>(), vbo}};
    for (const auto &log : logs) {
        for (const ImportSourceFile &file : bothForms(log.name, log.bytes)) {
            // The single pass is the reference for every part count below. Requiring a session of
            // at least four samples keeps the comparison from passing on two refusals or two
            // nearly empty results.
            const Outcome single = outcome(log.reader, ImportRowParts::single(), file);
            ASSERT_TRUE(single.session) << single.refusal.toStdString();
            EXPECT_GE(single.session->samples.size(), 4);
            // Up to 24 parts are asked for, more than any of these logs has data rows, so cuts are
            // tried at many places, headers' neighbours included.
            for (int count = 2; count <= 24; ++count)
                EXPECT_EQ(outcome(log.reader, parts(count), file), single) << log.bytes.left(40).toStdString() << " in " << count;
        }
    }
}

TEST(ImportRowPartsTest, RealLogsGiveTheSameSessionInPartsAsInOnePass)
{
    const struct {
        const char *path;
        Reader reader;
    } logs[] = {{"racechrono/rc_v3_taupo_race2_lap6_can.csv", reader<RaceChronoV3Parser>()},
                {"racechrono/rc_v3_tianma_lap9_obd_25hz.csv", reader<RaceChronoV3Parser>()},
                {"trackaddict/trackaddict_435_android_spreewaldring.csv", reader<TrackAddictParser>()},
                {"aim/aim_mychron_kart_sskc_20hz.csv", reader<AimCsvParser>()},
                {"vbo/vbox3i_imu_can_100hz.vbo", reader<VboParser>()},
                {"vbo/vbox_sport_20hz_kayak.vbo", reader<VboParser>()},
                {"nmea/gpsbabel_1hz_zda_gsv_mss.nmea", reader<NmeaParser>()},
                {"nmea/gpsbabel_subsecond_2-4hz.nmea", reader<NmeaParser>()},
                {"gpx/garmin_virb_ultra30_lap_speed_1hz.gpx", reader<GpxParser>()},
                {"gpx/racekeeper_mettet_r8_converted.gpx", reader<GpxParser>()}};
    for (const auto &log : logs) {
        const ImportSourceFile file = ImportSourceFile::fromBytes(log.path, readBytes(sampleLogPath(log.path)));
        const Outcome single = outcome(log.reader, ImportRowParts::single(), file);
        ASSERT_TRUE(single.session) << log.path;
        // A few part counts are enough here: the short logs above try cuts densely, while these
        // add the length and variety of recorded files.
        for (int count : {2, 5, 16})
            EXPECT_EQ(outcome(log.reader, parts(count), file), single) << log.path << " in " << count;
    }
}

TEST(ImportRowPartsTest, RefusalsAreTheSameInParts)
{
    // All three texts have a proper header and rows that cannot be read, so each part alone finds
    // nothing. The refusal must come from the joined result and not from the first empty part.
    const QByteArray noRows = "timestamp,lap_number,latitude,longitude\nunix time,,deg,deg\nx,1,50,5\ny,1,50,5\n";
    const QByteArray vboNoRows = "[column names]\ntime lat long\n[data]\n1 a b\n2 c d\n3 e f\n";
    const QByteArray trackAddictNoRows = "Time,Latitude,Longitude,Speed (mph)\nx,50,5,1\ny,50,5,1\n";
    const struct {
        Reader reader;
        QByteArray bytes;
        const char *refusal;
    } logs[] = {{reader<RaceChronoV3Parser>(), noRows, "log.csv: no telemetry rows"},
                {reader<VboParser>(), vboNoRows, "log.csv: no VBO data rows"},
                {reader<TrackAddictParser>(), trackAddictNoRows, "log.csv: no telemetry rows"},
                {reader<NmeaParser>(), "", "log.csv: no NMEA position fixes"},
                {reader<NmeaParser>(), "\r\n\n$GPVTG,91.0,T,,M,54.0,N,100.0,K,A*05\n", "log.csv: no NMEA position fixes"},
                {reader<GpxParser>(), "", "log.csv: no GPX track points"},
                {reader<VboParser>(), "[column names]\ntime lat long\n[data]\n", "log.csv: no VBO columns/data"}};
    // Every log is named log.csv whatever its format, because the parser is called directly and
    // the expected messages begin with the file's name. The VBO reader has two messages: one for
    // rows that are all unreadable and one for a data section with no rows.
    for (const auto &log : logs) {
        for (const ImportSourceFile &file : bothForms("log.csv", log.bytes)) {
            // Starts at one part, so the single pass is held to the same text as the divided ones.
            for (int count = 1; count <= 6; ++count) {
                const Outcome refused = outcome(log.reader, parts(count), file);
                EXPECT_FALSE(refused.session);
                EXPECT_EQ(refused.refusal, log.refusal);
            }
        }
    }
}

// A logger's clock reads the time of day: a log of more than a day passes its own start again,
// and its rows go on in time instead of folding onto the first day's.
TEST(ImportRowPartsTest, AVboLogOfMoreThanADayKeepsEveryRowInTimeOrder)
{
    QByteArray vbo = "[column names]\ntime lat long lap\n[data]\n";
    const int rows = 600; // every ten minutes over a hundred hours, from 13:04:05
    for (int i = 0; i < rows; ++i) {
        // The clock wraps at 86400 seconds: row 65 reads 23:54:05 and row 66 reads 00:04:05. Later
        // rows pass 13:04:05 again, the time of the first row.
        const int seconds = (13 * 3600 + 4 * 60 + 5 + i * 600) % 86400;
        vbo += QStringLiteral("%1%2%3.00 +3026.2 -358.3 %4\n")
                   .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                   .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                   .arg(i / 100)
                   .toLatin1();
    }
    const ImportSourceFile file = ImportSourceFile::fromBytes("long.vbo", vbo);
    const auto session = VboParser(ImportRowParts::single()).parse({file});
    ASSERT_EQ(session.samples.size(), rows);
    // Elapsed time must keep growing by 600'000 ms per row across each midnight, up to 359'400'000
    // ms for row 599.
    for (qsizetype i = 0; i < rows; ++i)
        ASSERT_EQ(session.samples[i].elapsedMs, i * 600'000) << i;
    // The lap column is i / 100, so it changes at rows 100, 200, 300, 400 and 500; row 100 lies at
    // 100 * 600'000 = 60'000'000 ms.
    EXPECT_EQ(session.lapBoundariesMs, (QList<qint64>{60'000'000, 120'000'000, 180'000'000, 240'000'000, 300'000'000}));
    EXPECT_TRUE(session.warnings.isEmpty());
    // Parts cut anywhere, a midnight among a part's first rows included, give the same.
    for (int count = 2; count <= 40; ++count)
        EXPECT_EQ(VboParser(parts(count)).parse({file}), session) << count;
}

TEST(ImportRowPartsTest, ALongPlainOrLatinOneLogDecodesToTheSameTextInParts)
{
    QByteArray ascii;
    // Runs past three million bytes so that the text is long, with every third row ending in CRLF
    // and the others in LF.
    for (int i = 0; ascii.size() < 3'000'001; ++i)
        ascii += QByteArray::number(i) + (i % 3 ? ",x\n" : "\r\n");
    QByteArray latin = ascii;
    // Each of these bytes stands alone among ASCII, which is not valid UTF-8, so the whole text
    // has to be read as Latin-1. One lies near the middle and one near the end: the stretch before
    // them looks like plain ASCII, yet all stretches must agree on one encoding.
    latin[1'500'007] = char(0xB0);
    latin[2'999'999] = char(0xE9);
    for (const QByteArray &bytes : {ascii, latin}) {
        const ImportSourceFile file = ImportSourceFile::fromBytes("long.csv", bytes);
        // The decoded file is compared with the plain decoder and then with Qt's own Latin-1
        // conversion, so an error shared by the first two would still show. ASCII text reads the
        // same in either encoding.
        EXPECT_EQ(file.decodedText(), decodeImportText(bytes));
        EXPECT_EQ(file.decodedText(), QString::fromLatin1(bytes));
    }
}
