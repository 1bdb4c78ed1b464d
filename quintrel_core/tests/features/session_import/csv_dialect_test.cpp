#include "quintrel_core/features/session_import/data/session_import_file_source.h"
#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/features/session_import/domain/parsers/aim_csv_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/harrys_lap_timer_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/race_chrono_v3_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/race_render_style_log.h"
#include "quintrel_core/features/session_import/domain/parsers/track_addict_parser.h"

#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::readBytes;
using testing::sampleLogPath;
using testing::textFile;

// A comma-separated log as a spreadsheet in another locale saves it: cells apart by `separator`,
// numbers with `decimal` as their mark. Quotes, comment lines and text cells stay as they are.
QByteArray resaved(const QByteArray &log, char separator, char decimal)
{
    QByteArray out;
    out.reserve(log.size());
    for (const QByteArray &line : log.split('\n')) {
        if (!out.isEmpty())
            out += '\n';
        if (line.startsWith('#')) {
            out += line;
            continue;
        }
        // Cut at commas outside quotes, keeping each cell's own text, quotes included.
        QList<QByteArray> cells{QByteArray()};
        bool quoted = false;
        for (const char c : line) {
            if (c == '"')
                quoted = !quoted;
            if (c == ',' && !quoted)
                cells.append(QByteArray());
            else
                cells.last() += c;
        }
        for (qsizetype i = 0; i < cells.size(); ++i) {
            QByteArray cell = cells[i];
            if (parseImportNumber(QString::fromLatin1(cell.trimmed())))
                cell.replace('.', decimal);
            else if (cell.contains(separator) && !cell.startsWith('"'))
                cell = '"' + cell + '"';
            out += (i ? QByteArray(1, separator) : QByteArray()) + cell;
        }
    }
    return out;
}

ParsedImportSessionPtr imported(const QString &name, const QByteArray &bytes)
{
    const SessionImportFileSource source(SessionImportParserRegistry::standard());
    return source.parseFiles({PickedImportBytes{name, bytes}});
}

// Every CSV reader takes the same log saved with a semicolon or a tab between its cells, with a
// decimal comma or point, and reads the very session it reads from the comma-separated original.
TEST(CsvDialectTest, EveryCsvReaderReadsTheSameLogWhateverItsSeparatorAndDecimalMark)
{
    const struct {
        const char *path;
        ImportSourceApp source;
    } logs[] = {{"racechrono/rc_v3_taupo_race2_lap6_can.csv", ImportSourceApp::raceChrono},
                {"racechrono/rc_v3_tianma_lap9_obd_25hz.csv", ImportSourceApp::raceChrono},
                {"racechrono/rc_v3_auckland_short_20hz.csv", ImportSourceApp::raceChrono},
                {"trackaddict/trackaddict_435_android_spreewaldring.csv", ImportSourceApp::trackAddict},
                {"aim/aim_mychron_kart_sskc_20hz.csv", ImportSourceApp::aim}};
    const struct {
        char separator;
        char decimal;
    } variants[] = {{';', ','}, {';', '.'}, {'\t', ','}, {'\t', '.'}};
    for (const auto &log : logs) {
        const QByteArray original = readBytes(sampleLogPath(log.path));
        ASSERT_FALSE(original.isEmpty()) << log.path;
        const auto expected = imported(QStringLiteral("log.csv"), original);
        ASSERT_TRUE(expected) << log.path;
        ASSERT_EQ(expected->sourceApp, log.source) << log.path;
        ASSERT_TRUE(expected->hasGps()) << log.path;
        for (const auto &variant : variants) {
            const QByteArray bytes = resaved(original, variant.separator, variant.decimal);
            const std::string label = std::string(log.path) + " with '" + variant.separator + "' and '" + variant.decimal + "'";
            ASSERT_NE(bytes, original) << label;
            const auto session = imported(QStringLiteral("log.csv"), bytes);
            ASSERT_TRUE(session) << label;
            EXPECT_EQ(session->sourceApp, log.source) << label;
            EXPECT_EQ(session->samples.size(), expected->samples.size()) << label;
            EXPECT_TRUE(*session == *expected) << label;
        }
    }
}

// The readers know their own files by the same shapes whatever the separator.
TEST(CsvDialectTest, DetectionTakesTheShapesApartByAnySeparator)
{
    const struct {
        const char *label;
        std::shared_ptr<const SessionImportParser> parser;
        const char *text;
        double confidence;
    } cases[] = {
        {"RaceChrono columns, semicolons", std::make_shared<RaceChronoV3Parser>(),
         "timestamp;lap_number;latitude;longitude\n1,5;1;50,1;5,9\n", 0.85},
        {"RaceChrono units, tabs", std::make_shared<RaceChronoV3Parser>(),
         "Timestamp (s)\tLatitude (deg)\tLongitude (deg)\n", 0.85},
        {"RaceChrono names in one cell", std::make_shared<RaceChronoV3Parser>(), "timestamp|lap_number|latitude\n", 0},
        {"TrackAddict columns, semicolons", std::make_shared<TrackAddictParser>(),
         "\"Time\";\"Latitude\";\"Longitude\";\"Speed (MPH)\"\n", 0.6},
        {"TrackAddict names in one cell", std::make_shared<TrackAddictParser>(),
         "\"Time|Latitude|Longitude|Speed (MPH)\"\n", 0},
        {"AiM, semicolons", std::make_shared<AimCsvParser>(), "Format;AiM CSV File;;;\n", 0.95},
        {"AiM quoted, tabs", std::make_shared<AimCsvParser>(), "\"Format\"\t\"AiM CSV File\"\n", 0.95},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.parser->detect({textFile("a.csv", QString::fromLatin1(c.text))}).confidence, c.confidence) << c.label;
}

// Harry's LapTimer reads the same shape of log through the same reader as TrackAddict, and its
// lap summary with it.
TEST(CsvDialectTest, HarrysLapTimerReadsASemicolonLogAndSummary)
{
    const QByteArray log = "Time,Latitude,Longitude,Speed,RPM\n0.0,50.1,5.9,10.5,3000\n0.5,50.2,5.9,11.5,3100\n";
    const QByteArray summary = "Lap,Lap Time\n1,1:05.250\n2,1:04.500\n";
    const auto read = [](const QByteArray &a, const QByteArray &b) {
        return HarrysLapTimerParser().parse({textFile(QStringLiteral("LapTimerGPSRecDB.csv"), QString::fromLatin1(a)),
                                             textFile(QStringLiteral("LapTimerDB.csv"), QString::fromLatin1(b))});
    };
    const ParsedImportSession expected = read(log, summary);
    ASSERT_EQ(expected.samples.size(), 2);
    ASSERT_EQ(expected.lapBoundariesMs, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(read(resaved(log, ';', ','), resaved(summary, ';', ',')), expected);
}

// A header that splits into one cell holding every name is no header: no two fields may read
// one column, so a log whose rows split otherwise than it is refused, never read as garbage.
TEST(CsvDialectTest, NoTwoFieldsReadOneColumn)
{
    const struct {
        const char *label;
        std::function<ParsedImportSession(const QString &)> read;
        QString text;
        const char *refusal;
    } refused[] = {
        {"RaceChrono", [](const QString &t) { return RaceChronoV3Parser().parse({textFile("a.csv", t)}); },
         "timestamp|latitude|longitude\n1676148521,023|-38,6|176,1\n", "a.csv: no RaceChrono GPS header found"},
        {"TrackAddict", [](const QString &t) { return TrackAddictParser().parse({textFile("a.csv", t)}); },
         "\"Time\"|\"Latitude\"|\"Longitude\"\n0,000|51,9|13,6\n", "a.csv: no GPS column header found"},
        {"AiM", [](const QString &t) { return AimCsvParser().parse({textFile("a.csv", t)}); },
         "Time|GPS Latitude|GPS Longitude\n0,000|51,9|13,6\n", "a.csv: missing AiM CSV GPS header"},
    };
    for (const auto &c : refused) {
        try {
            c.read(c.text);
            ADD_FAILURE() << c.label << " read a log whose header names every field in one column";
        } catch (const ImportParseException &e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.refusal)) << c.label;
        }
    }

    // Two fields whose rules find one column: the one asked first keeps it and the other finds
    // its own column, or none.
    const auto raceRender = parseRaceRenderStyleLog(
        textFile("a.csv", "Time,Latitude,Longitude,Speed Accuracy (km/h),Speed (km/h),Throttle/Accelerator (%)\n"
                          "0,50.1,5.9,0.5,120,40\n"),
        AssumedSpeedUnit::mph);
    ASSERT_EQ(raceRender.samples.size(), 1);
    EXPECT_EQ(raceRender.samples[0].horizontalAccuracyMetres, 0.5);
    EXPECT_EQ(raceRender.samples[0].speedKph, 120);
    EXPECT_EQ(raceRender.samples[0].throttlePlate, 40);
    EXPECT_EQ(raceRender.samples[0].acceleratorPedal, std::nullopt);

    const auto raceChrono = RaceChronoV3Parser().parse(
        {textFile("a.csv", "timestamp,latitude,longitude,accuracy,throttle_accelerator\n100.0,50.1,5.9,3,40\n")});
    ASSERT_EQ(raceChrono.samples.size(), 1);
    EXPECT_EQ(raceChrono.samples[0].throttlePlate, 40);
    EXPECT_EQ(raceChrono.samples[0].acceleratorPedal, std::nullopt);
}

} // namespace
} // namespace quintrel
