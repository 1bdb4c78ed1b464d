#include "quintrel_core/features/session_import/data/import_file_reader.h"
#include "quintrel_core/features/session_import/data/race_chrono_session_archive.h"
#include "quintrel_core/features/session_import/domain/parsers/aim_csv_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/race_chrono_v3_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/track_addict_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/vbo_parser.h"
#include "quintrel_core/features/session_import/domain/session_import_parser_registry.h"

#include "quintrel_core/platform/json.h"

#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QSaveFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <algorithm>

namespace quintrel {
namespace {

using testing::textFile;

// A reader with a fixed confidence that refuses or returns a session of one sample.
class FakeParser final : public SessionImportParser {
public:
    // An empty needle makes the reader claim any input with the given confidence. With a needle
    // set, the claim depends on the text that detection is shown.
    FakeParser(double confidence, bool refuses, ImportSourceApp app, QString needle = {})
        : confidence_(confidence), refuses_(refuses), app_(app), needle_(std::move(needle))
    {
    }
    ParserDetection detect(const QList<ImportSourceFile> &files) const override
    {
        // Only the first file's text is searched, and an empty file list counts as no match. The
        // default detection returned here is one the registry leaves out of its matches, which
        // DetectionSeesOnlyTheHead relies on.
        if (!needle_.isEmpty() && (files.isEmpty() || !files.first().text.contains(needle_)))
            return {};
        return {confidence_, QStringLiteral("fake")};
    }
    ParsedImportSession parse(const QList<ImportSourceFile> &files) const override
    {
        // The refusal comes from parse() and not from detect(), so a refusing reader still ranks
        // by its confidence and the registry has to move on to the next match.
        if (refuses_)
            throw ImportParseException(QStringLiteral("fake: refused"));
        ParsedImportSession session;
        // The source app is the mark by which a test tells which of several fakes produced the
        // session.
        session.sourceApp = app_;
        session.samples = {ParsedImportSample{}};
        // Only the raw channel "hr" is filled in and canonicalSeries is left empty, so a canonical
        // heart rate seen after parseBest() must have been added by the registry.
        session.extraChannels = {{"hr", "bpm", {0}, {100}}};
        return session;
    }
    ImportSourceApp source() const override { return app_; }

private:
    double confidence_;
    bool refuses_;
    ImportSourceApp app_;
    QString needle_;
};

TEST(SessionImportParserRegistryTest, RanksStablyAndFallsThroughRefusals)
{
    auto refusing = std::make_shared<FakeParser>(0.9, true, ImportSourceApp::gpx);
    auto first = std::make_shared<FakeParser>(0.5, false, ImportSourceApp::vbo);
    auto second = std::make_shared<FakeParser>(0.5, false, ImportSourceApp::nmea);
    // NaN compares false with every number, so it has no place in a ranking. The registry has to
    // drop it, which leaves three matches out of four readers.
    auto nan = std::make_shared<FakeParser>(std::nan(""), false, ImportSourceApp::aim);
    // The order of this list matters: first stands before second, and both have confidence 0.5.
    // The refusing reader is put last so that its top rank can come only from its 0.9.
    SessionImportParserRegistry registry({nan, first, second, refusing});
    const ImportCandidate candidate{{textFile("a.txt", "x")}};
    const auto matches = registry.detect(candidate);
    ASSERT_EQ(matches.size(), 3);
    EXPECT_EQ(matches[0].parser, refusing.get());
    // On equal confidence the reader registered earlier stays ahead, so the choice between equal
    // readers does not vary.
    EXPECT_EQ(matches[1].parser, first.get());
    // The 0.9 reader throws, so the result comes from the next match, first, whose source app is
    // vbo.
    const auto session = registry.parseBest(candidate);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->sourceApp, ImportSourceApp::vbo);
    EXPECT_EQ(session->canonicalSeries.first().id, "heart_rate"); // bound after the parse

    SessionImportParserRegistry none({refusing});
    // When every matching reader refuses, parseBest() gives null and lets no exception out.
    EXPECT_EQ(none.parseBest(candidate), nullptr);
}

// Compares parse(), which leaves its input alone, with parseHandedOver(), which may consume it;
// both must give equal sessions.
TEST(SessionImportParserRegistryTest, ReadersGiveTheSameSessionOverHandedOverTextsAndLetThemGo)
{
    // The long-log readers empty a handed-over text once they can no longer refuse, so that the
    // text and the finished rows are never held at once.
    const struct {
        std::shared_ptr<const SessionImportParser> parser;
        const char *sample;
    } cases[] = {{std::make_shared<AimCsvParser>(), "aim/aim_mychron_kart_sskc_20hz.csv"},
                 {std::make_shared<TrackAddictParser>(), "trackaddict/trackaddict_435_android_spreewaldring.csv"},
                 {std::make_shared<RaceChronoV3Parser>(), "racechrono/rc_v3_tianma_lap9_obd_25hz.csv"},
                 {std::make_shared<VboParser>(), "vbo/vbox3i_imu_can_100hz.vbo"}};
    for (const auto &c : cases) {
        const QList<ImportSourceFile> shared{testing::sampleLog(QString::fromLatin1(c.sample))};
        ASSERT_FALSE(shared.first().text.isEmpty()) << c.sample;
        const ParsedImportSession expected = c.parser->parse(shared);
        // Guards the other half of the contract: plain parse() must not empty the caller's text.
        // The copy below would otherwise start out empty and the comparison would mean nothing.
        EXPECT_FALSE(shared.first().text.isEmpty()) << c.sample;
        // The copy shares its data with the original until one of them is changed. Emptying the
        // text through handed therefore detaches it and leaves shared intact.
        QList<ImportSourceFile> handed = shared;
        const ParsedImportSession session = c.parser->parseHandedOver(handed);
        EXPECT_TRUE(handed.first().text.isEmpty()) << c.sample;
        // Only the text is given up; the name has to survive the hand-over.
        EXPECT_EQ(handed.first().name, shared.first().name) << c.sample;
        // Keeps the equality below from passing on two sessions that are both empty or nearly so.
        EXPECT_GT(session.samples.size(), 100) << c.sample;
        EXPECT_TRUE(session == expected) << c.sample;
    }
}

TEST(SessionImportParserRegistryTest, DetectionSeesOnlyTheHead)
{
    auto needle = std::make_shared<FakeParser>(0.9, false, ImportSourceApp::gpx, "NEEDLE");
    SessionImportParserRegistry registry({needle});
    // The needle begins at the first character past the head, so detection sees nothing but x's.
    const QString late = QString(SessionImportParserRegistry::kDetectionHeadChars, QChar('x')) + "NEEDLE";
    EXPECT_TRUE(registry.detect({{textFile("a", late)}}).isEmpty());
    // Dropping ten leading characters moves the six-letter needle to ten characters before the end
    // of the head. It then ends four characters inside it and is found whole.
    EXPECT_EQ(registry.detect({{textFile("a", late.mid(10))}}).size(), 1);

    // The real GPX reader still parses a file whose first point lies past the head.
    const QString gpx = "<gpx>" + QString(70'000, QChar(' ')) + "<trk><trkpt lat=\"1\" lon=\"2\"></trkpt></trk></gpx>";
    const auto standard = SessionImportParserRegistry::standard();
    const auto matches = standard.detect({{textFile("late.gpx", gpx)}});
    ASSERT_FALSE(matches.isEmpty());
    // With no point visible in the head the GPX reader claims the file only weakly, but still
    // enough to be tried. The parse then gets the whole text and finds the one point.
    EXPECT_EQ(matches.first().detection.confidence, 0.35);
    EXPECT_EQ(standard.parseBest({{textFile("late.gpx", gpx)}})->samples.size(), 1);
    EXPECT_EQ(standard.parseBest({{textFile("a.txt", "nothing to see")}}), nullptr);
}

TEST(ImportFileReaderTest, RefusesByTheFileSizeBeforeReading)
{
    // A sparse 600 MB file: refused from its size alone, so neither time nor memory is spent.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile big(dir.filePath("big.csv"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 600 << 20 is 629,145,600 bytes. Resizing sets the length without writing any data.
    ASSERT_TRUE(big.resize(600LL << 20));
    big.close();
    try {
        ImportFileReader::readText(big.fileName());
        FAIL();
    } catch (const ImportTooLargeError &e) {
        // The message carries the bare file name, not the path of the temporary folder.
        EXPECT_EQ(e.message(), "big.csv: file is too large to import");
    }
    // The same file against a limit given by the caller: readBytes() takes its maximum as an
    // argument.
    EXPECT_THROW(ImportFileReader::readBytes(big.fileName(), 1000), ImportTooLargeError);
    EXPECT_THROW(ImportFileReader::readText(dir.filePath("missing.csv")), ImportParseException);

    QFile small(dir.filePath("l1.vbo"));
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    // The literal is split because C is a hex digit and would otherwise be taken into the escape.
    // A lone B0 byte is not valid UTF-8, so the text has to be read as Latin-1.
    small.write("\xb0" "C\n");
    // Closing flushes the buffered bytes; the reader opens the file by name and must find them
    // there.
    small.close();
    EXPECT_EQ(ImportFileReader::readText(small.fileName()).text, QStringLiteral("\u00b0C\n"));
    // The same sign as the UTF-8 pair C2 B0 must give one character, not the two that Latin-1
    // would make of it.
    EXPECT_EQ(ImportFileReader::decodeText("\xc2\xb0" "C"), QStringLiteral("\u00b0C"));
}

// Expected values were read from the files with other tools: gpsbabel for GPX and NMEA, a
// plain CSV reading of the VBO, AiM, RaceChrono and TrackAddict files (their time, date and
// position cells, distinct times, lap markers and "# Lap N:" lines), and the archives'
// session.json. Times are UTC with the process zone UTC; none: not checked for that file.
struct CorpusCase {
    const char *path;
    std::optional<ImportSourceApp> reader; // none: no reader takes it
    // 0: the count is not checked.
    int samples;
    const char *firstUtc;
    const char *lastUtc;
    // Degrees, north and east positive, of the first sample that has a position, which need not be
    // the first sample.
    std::optional<std::pair<double, double>> firstPosition;
    // The number of lap boundaries, not of laps: two boundaries enclose one lap.
    int laps; // -1: not checked
    // The shortest gap between neighbouring boundaries, so a case that sets it needs at least two
    // of them.
    std::optional<qint64> bestLapMs;
};

// Positions are written as the file's own figures with the conversion beside them. NMEA gives
// degrees and minutes, so 53 + 33.4037 / 60 is about 53.55673; the VBO figures are minutes
// throughout, so 3141.68909263 / 60 is about 52.36148. A western NMEA position negates the whole
// sum, since the minutes count westwards too. In rows without a reader the remaining columns are
// not looked at.
const CorpusCase kCorpus[] = {
    {"aim/aim_mychron_kart_sskc_20hz.csv", ImportSourceApp::aim, 19020, "2022-06-19T15:42:00.000Z", nullptr,
     std::nullopt, 15, 58510},
    {"gpx/garmin_virb_ultra30_lap_speed_1hz.gpx", ImportSourceApp::gpx, 145, "2017-06-28T02:34:11.000Z",
     "2017-06-28T02:36:35.000Z", std::pair{37.398371631, -122.13616102}, 0, std::nullopt},
    {"gpx/gpsbabel_subsecond_5hz_tiny.gpx", ImportSourceApp::gpx, 5, "2011-07-02T17:47:25.200Z",
     "2011-07-02T17:47:26.000Z", std::pair{49.794688, 9.834015}, 0, std::nullopt},
    {"gpx/racekeeper_mettet_r8_converted.gpx", ImportSourceApp::gpx, 50, "2021-04-04T10:00:23.000Z",
     "2021-04-04T10:00:32.667Z", std::pair{50.3010636, 4.6550936}, 0, std::nullopt},
    {"nmea/gpsbabel_subsecond_2-4hz.nmea", ImportSourceApp::nmea, 32, "2007-08-17T09:31:56.000Z",
     "2007-08-17T09:32:05.750Z", std::pair{53 + 33.4037 / 60, 9 + 51.9344 / 60}, 0, std::nullopt},
    {"nmea/gpsbabel_1hz_zda_gsv_mss.nmea", ImportSourceApp::nmea, 154, "2004-08-07T03:29:08.379Z",
     "2004-08-07T03:31:41.370Z", std::pair{42 + 31.8291 / 60, -(88 + 7.3033 / 60)}, 0, std::nullopt},
    {"racechrono/rc_v3_tianma_lap9_obd_25hz.csv", ImportSourceApp::raceChrono, 3761, "2025-12-31T03:13:17.440Z",
     "2025-12-31T03:14:41.720Z", std::nullopt, 2, std::nullopt},
    {"racechrono/rc_v3_taupo_race2_lap6_can.csv", ImportSourceApp::raceChrono, 7743, "2023-02-11T20:48:41.023Z",
     "2023-02-11T20:50:35.006Z", std::nullopt, -1, std::nullopt},
    {"racechrono/rc_v3_auckland_short_20hz.csv", ImportSourceApp::raceChrono, 1948, "2026-02-09T19:20:02.050Z",
     "2026-02-09T19:20:22.000Z", std::nullopt, 0, std::nullopt},
    {"racechrono/rc_session_taupo_race2_lap6.rcz", ImportSourceApp::raceChrono, 0, nullptr, nullptr, std::nullopt, 2,
     106448},
    {"racechrono/rc_session_auckland_short.rcz", ImportSourceApp::raceChrono, 0, "2026-02-09T19:20:02.000Z", nullptr,
     std::nullopt, 0, std::nullopt},
    {"trackaddict/trackaddict_435_android_spreewaldring.csv", ImportSourceApp::trackAddict, 25180,
     "2019-06-05T11:28:31.000Z", "2019-06-05T11:49:16.587Z", std::pair{51.9993282, 13.6881675}, 5, 107089},
    {"vbo/vbox3i_imu_can_100hz.vbo", ImportSourceApp::vbo, 1833, "2016-03-01T14:26:19.860Z",
     "2016-03-01T14:26:38.180Z", std::pair{3141.68909263 / 60, -99.51333601 / 60}, 0, std::nullopt},
    {"vbo/vbox_sport_20hz_kayak.vbo", ImportSourceApp::vbo, 4467, "2018-04-23T07:51:41.650Z",
     "2018-04-23T07:56:24.800Z", std::pair{3089.45027 / 60, -39.66772 / 60}, 0, std::nullopt},
    {"other/racekeeper_mettet_r8_truncated.rkd", std::nullopt, 0, nullptr, nullptr, std::nullopt, -1, std::nullopt},
    {"other/racekeeper_mettet_r8_converted_30hz.csv", std::nullopt, 0, nullptr, nullptr, std::nullopt, -1,
     std::nullopt},
};

// Either session and reader are set and failure is empty, or session is null and failure says why.
struct Outcome {
    ParsedImportSessionPtr session;
    QString reader;
    QString failure;
};

// Refusals come back as text and not as exceptions, so a caller going through many files can carry
// on after a bad one.
Outcome importFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    try {
        // The limit is in characters but is applied to bytes. That is enough for text, as decoding
        // UTF-8, Latin-1 or UTF-16 never yields more UTF-16 units than there were bytes.
        const QByteArray bytes = ImportFileReader::readBytes(path, SessionImportParserRegistry::kMaxTextChars);
        // Decided by content, not by file extension, and before decoding, because archive bytes
        // make no sense as text.
        if (RaceChronoSessionArchive::looksLikeZip(bytes)) {
            auto session = RaceChronoSessionArchive::parse(bytes, name);
            if (!session)
                return {nullptr, {}, "zip archive that is no RaceChrono session archive"};
            // Archives get a reader name of their own: their sessions carry the same source app as
            // RaceChrono's CSV logs, so the app alone could not tell the two apart.
            return {session, "racechrono_archive", {}};
        }
        const auto registry = SessionImportParserRegistry::standard();
        const ImportCandidate candidate{{{name, ImportFileReader::decodeText(bytes)}}};
        if (auto session = registry.parseBest(candidate))
            return {session, importSourceAppId(session->sourceApp), {}};
        // parseBest() gives only null when all readers refuse. Each match is therefore parsed once
        // more to collect its message; this works because parse() leaves the candidate's text in
        // place.
        QStringList reasons;
        for (const auto &match : registry.detect(candidate)) {
            try {
                match.parser->parse(candidate.files);
            } catch (const ImportParseException &e) {
                reasons.append(e.message());
            }
        }
        // The list is empty when detection matched no reader at all, which is reported differently
        // from a refusal.
        return {nullptr, {}, reasons.isEmpty() ? "no reader recognised the file" : reasons.join("; ")};
    } catch (const ImportParseException &e) {
        return {nullptr, {}, e.message()};
    }
}

QString isoUtc(const QDateTime &t)
{
    // The final Z is plain text in the pattern and converts nothing. Without toUTC() a local time
    // would be printed as if it were UTC.
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

TEST(SessionImportCorpusTest, EveryRealFileThroughTheRegistry)
{
    // Must outlive the loop: the expected times hold only while the process zone is UTC.
    testing::ScopedTimeZone zone("UTC");
    for (const auto &c : kCorpus) {
        SCOPED_TRACE(c.path);
        const Outcome outcome = importFile(testing::sampleLogPath(c.path));
        if (!c.reader) {
            EXPECT_EQ(outcome.session, nullptr);
            continue;
        }
        // An assertion here ends the whole test, so files further down the table are not tried
        // after the first one that fails to import.
        ASSERT_TRUE(outcome.session) << outcome.failure.toStdString();
        const auto &s = *outcome.session;
        EXPECT_EQ(s.sourceApp, *c.reader);
        if (c.samples > 0) {
            EXPECT_EQ(s.samples.size(), c.samples);
        }
        EXPECT_TRUE(s.hasGps());
        // Checked for every case because the time comparisons below dereference it.
        ASSERT_TRUE(s.metadata.startedAt.has_value());
        EXPECT_GT(s.durationMs(), 0);
        // Elapsed times must rise strictly; two samples at the same millisecond fail as well.
        for (qsizetype i = 1; i < s.samples.size(); ++i)
            ASSERT_GT(s.samples[i].elapsedMs, s.samples[i - 1].elapsedMs);
        if (c.firstUtc) {
            // Samples hold only milliseconds since the start, so the clock time is rebuilt by
            // adding them to startedAt. For the Tianma log the first and last times checked lie
            // 84,280 ms apart.
            EXPECT_EQ(isoUtc(s.metadata.startedAt->addMSecs(s.samples.first().elapsedMs)), c.firstUtc);
        }
        if (c.lastUtc) {
            EXPECT_EQ(isoUtc(s.metadata.startedAt->addMSecs(s.samples.last().elapsedMs)), c.lastUtc);
        }
        if (c.firstPosition) {
            const auto first = std::find_if(s.samples.begin(), s.samples.end(),
                                            [](const ParsedImportSample &x) { return x.hasGps(); });
            ASSERT_NE(first, s.samples.end());
            // A billionth of a degree is about a tenth of a millimetre on the ground, so this
            // allows for rounding in the conversion and for nothing more.
            EXPECT_NEAR(*first->latitude, c.firstPosition->first, 1e-9);
            EXPECT_NEAR(*first->longitude, c.firstPosition->second, 1e-9);
        }
        if (c.laps >= 0) {
            EXPECT_EQ(s.lapBoundariesMs.size(), c.laps);
        }
        if (c.bestLapMs) {
            // Stays unset when there are fewer than two boundaries, and then differs from any
            // expected value. Boundaries at 0, 60000 and 118510 give gaps of 60000 and 58510, so
            // the best is 58510.
            std::optional<qint64> best;
            for (qsizetype i = 1; i < s.lapBoundariesMs.size(); ++i)
                best = std::min(best.value_or(std::numeric_limits<qint64>::max()),
                                s.lapBoundariesMs[i] - s.lapBoundariesMs[i - 1]);
            EXPECT_EQ(best, c.bestLapMs);
        }
    }
}

// The keys differ by result: a failed import has only file, a null reader and the failure, while a
// session has the other keys, with null where a value is unknown.
Json summaryOf(const QString &relative, const Outcome &outcome)
{
    Json out = Json::object();
    out["file"] = relative;
    if (!outcome.session) {
        out["reader"] = nullptr;
        out["failure"] = outcome.failure;
        return out;
    }
    const auto &s = *outcome.session;
    out["reader"] = outcome.reader;
    out["sampleCount"] = s.samples.size();
    // Both are needed: a clock time takes a start and a sample to count from it.
    if (s.metadata.startedAt && !s.samples.isEmpty()) {
        out["firstSampleUtc"] = isoUtc(s.metadata.startedAt->addMSecs(s.samples.first().elapsedMs));
        out["lastSampleUtc"] = isoUtc(s.metadata.startedAt->addMSecs(s.samples.last().elapsedMs));
    } else {
        out["firstSampleUtc"] = nullptr;
        out["lastSampleUtc"] = nullptr;
    }
    std::optional<double> minLat, maxLat, minLon, maxLon;
    for (const auto &sample : s.samples) {
        if (!sample.hasGps())
            continue;
        // value_or() seeds each bound with the first position found, so no made-up starting value
        // can end up in the box.
        minLat = std::min(minLat.value_or(*sample.latitude), *sample.latitude);
        maxLat = std::max(maxLat.value_or(*sample.latitude), *sample.latitude);
        minLon = std::min(minLon.value_or(*sample.longitude), *sample.longitude);
        maxLon = std::max(maxLon.value_or(*sample.longitude), *sample.longitude);
    }
    // The four bounds are set together, so testing one is enough. A session without any position
    // gets null.
    if (minLat)
        out["boundingBox"] = {{"minLatitude", *minLat}, {"minLongitude", *minLon}, {"maxLatitude", *maxLat},
                              {"maxLongitude", *maxLon}};
    else
        out["boundingBox"] = nullptr;
    out["lapBoundaryCount"] = s.lapBoundariesMs.size();
    Json channels = Json::array();
    for (const auto &[field, label] : s.channelSourceLabels)
        channels.push_back(field);
    // A canonical series may already be listed under its field name from the source labels, so
    // only new ids are added.
    for (const auto &c : s.canonicalSeries)
        if (std::find(channels.begin(), channels.end(), Json(c.id)) == channels.end())
            channels.push_back(c.id);
    for (const auto &c : s.extraChannels)
        channels.push_back(c.id);
    out["channels"] = channels;
    return out;
}

// With QUINTREL_SAMPLE_DIR and QUINTREL_SAMPLE_REPORT set, writes one JSON summary per file.
TEST(SessionImportCorpusTest, ReportsAFolderWhenAsked)
{
    const char *dir = std::getenv("QUINTREL_SAMPLE_DIR");
    const char *report = std::getenv("QUINTREL_SAMPLE_REPORT");
    // A variable set to an empty string counts as not set. Skipping returns from the test, so no
    // folder is created in a normal run.
    if (!dir || !report || !*dir || !*report)
        GTEST_SKIP() << "QUINTREL_SAMPLE_DIR and QUINTREL_SAMPLE_REPORT are not set";
    const QDir root(QString::fromLocal8Bit(dir));
    // Creates missing parent folders too and accepts a folder that already exists.
    QDir().mkpath(QString::fromLocal8Bit(report));
    const QDir out(QString::fromLocal8Bit(report));
    QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
    int written = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        const Json summary = summaryOf(relative, importFile(path));
        // Subfolders are flattened into the name, so gpx/a.gpx is reported in gpx_a.gpx.json and
        // no folders have to be made. The replacement works on a copy because relative is still
        // the name written inside the report.
        QSaveFile file(out.filePath(QString(relative).replace(QLatin1Char('/'), QLatin1Char('_')) + ".json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(toJsonBytes(summary, 2));
        // QSaveFile writes to a temporary file and puts it in place only on commit(), so a failed
        // write leaves no half-written report under the final name.
        ASSERT_TRUE(file.commit());
        ++written;
    }
    // A sample folder without files fails the test, so a mistyped path does not pass as an empty
    // report.
    EXPECT_GT(written, 0);
}

} // namespace
} // namespace quintrel
