/*
 * Checks how GPS fixes are read from the gpmd track of GoPro MP4 files, from the sample tables up
 * to whole files. Small builders nest MP4 boxes into an in-memory moov atom, which lets the track
 * search run without a file. Other tests run the asynchronous extractor on camera files, and on
 * damaged or foreign files written to a temporary folder, through runTask. Expected values come
 * from hand calculation, ffprobe output and captured log entries. Failures must show up as empty
 * results plus a log message, not as exceptions.
 */
#include "quintrel_core/features/video_sync/data/mp4_gopro_gps_extractor.h"

#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

using namespace quintrel;
using quintrel::testing::runTask;

namespace {

// MP4 stores integers with the high byte first. The shift runs 24, 16, 8, 0, so 4096 becomes the
// bytes 00 00 10 00.
QByteArray extractorBe32(quint32 v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (24 - 8 * i)) & 0xFF);
    return out;
}

// The size field counts its own four bytes and the four of the type, hence the 8. The type must
// supply at least four characters.
QByteArray extractorBox(const char *type, const QByteArray &payload)
{
    return extractorBe32(quint32(payload.size() + 8)) + QByteArray(type, 4) + payload;
}

// The first word holds the version in its top byte and the flags below it, so callers pass it
// themselves: 0 for version 0, 0x01000000 for version 1.
QByteArray extractorFullBox(const char *type, std::initializer_list<quint32> words)
{
    QByteArray payload;
    for (quint32 w : words)
        payload += extractorBe32(w);
    return extractorBox(type, payload);
}

QByteArray extractorStsd(const char *format)
{
    // The entry's size of 16 covers the size word, the format code and eight zero bytes. Change it
    // together with the padding, or the sizes no longer agree.
    QByteArray entry = extractorBe32(16) + QByteArray(format, 4) + QByteArray(8, '\0');
    return extractorBox("stsd", extractorBe32(0) + extractorBe32(1) + entry);
}

// The defaults describe a usable GPS track of three samples. Tests override one or two fields to
// make a track that should be passed over or read differently.
struct ExtractorTrackParts {
    const char *format = "gpmd";
    quint32 timescale = 1000;
    bool mdhdVersion1 = false;
    bool withStts = true;
};

QByteArray extractorTrak(const ExtractorTrackParts &parts)
{
    // Version 1 widens the creation and modification times to 64 bits. That moves the timescale
    // from the fourth word, byte 12, to the sixth word, byte 20.
    QByteArray mdhd = parts.mdhdVersion1
        ? extractorFullBox("mdhd", {0x01000000, 0, 0, 0, 0, parts.timescale, 0, 0, 0})
        : extractorFullBox("mdhd", {0, 0, 0, parts.timescale, 0, 0});
    QByteArray stbl = extractorStsd(parts.format);
    // One run: three samples of 1001 ticks each.
    if (parts.withStts)
        stbl += extractorFullBox("stts", {0, 1, 3, 1001});
    // A uniform size of 0 says that a size for each sample follows, here 100, 200 and 300.
    stbl += extractorFullBox("stsz", {0, 0, 3, 100, 200, 300});
    stbl += extractorFullBox("stco", {0, 1, 4096});
    // Starting at chunk 1, a chunk holds three samples, so the single chunk at 4096 takes them
    // all.
    stbl += extractorFullBox("stsc", {0, 1, 1, 3, 1});
    return extractorBox("trak", extractorBox("mdia", mdhd + extractorBox("minf", extractorBox("stbl", stbl))));
}

// The payload goes in without the eight-byte header that extractorBox would add.
Mp4BufferedAtom extractorMoov(const QByteArray &payload) { return Mp4BufferedAtom(QStringLiteral("moov"), payload); }

QString extractorSample(const char *name) { return QString(QUINTREL_SAMPLES_DIR) + "/gopro/" + name; }

// The whole message has to match, so rewording a log line in the extractor breaks the tests that
// look for it.
bool extractorLogged(quintrel::testing::LoggingTestScope &logging, const QString &message)
{
    for (const DiagnosticLogEntry &entry : logging.entries()) {
        if (entry.scope == "gopro_gps" && entry.message == message)
            return true;
    }
    return false;
}

} // namespace

TEST(GoProGpsExtractor, SampleLayoutFollowsChunkRunsAndTheLastDuration)
{
    GpmdTrack track;
    track.timescale = 1000;
    track.sampleDurations = {10, 20};
    track.sampleSizes = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    track.chunkOffsets = {100, 200, 300, 400, 500};
    // Chunks 1 and 2 hold four samples; from chunk 3 on they hold two. That makes 4 + 4 + 2 + 2 +
    // 2 = 14, the number of sizes above.
    track.sampleToChunks = {{1, 4}, {3, 2}};
    const std::vector<Mp4Sample> samples = track.samples();
    ASSERT_EQ(samples.size(), 14u);
    std::vector<qint64> perChunk(5, 0);
    // Samples are one byte long and chunks start 100 bytes apart, so offset / 100 - 1 gives the
    // chunk index: 203 lands in index 1.
    for (const Mp4Sample &sample : samples)
        ++perChunk[size_t(sample.offset / 100 - 1)];
    EXPECT_EQ(perChunk, (std::vector<qint64>{4, 4, 2, 2, 2}));
    EXPECT_EQ(samples[1].offset, 101);
    EXPECT_EQ(samples[2].decodeTime, 30);
    EXPECT_EQ(samples[13].duration, 20) << "more sizes than durations take the last one";
    EXPECT_EQ(samples[13].decodeTime, 10 + 12 * 20);
}

TEST(GoProGpsExtractor, TrackChoiceAndTablesFromTheIndex)
{
    // The first gpmd track with a clock and four tables is used.
    const auto moov = extractorMoov(extractorTrak({.format = "avc1"}) + extractorTrak({.timescale = 0})
                                    + extractorTrak({.timescale = 90, .mdhdVersion1 = true}));
    EXPECT_TRUE(mp4HasGpmdTrack(moov));
    const auto track = mp4FindGpmdTrack(moov);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->timescale, 90u) << "version 1 mdhd takes its timescale at offset 20";
    EXPECT_EQ(track->sampleDurations, (std::vector<qint64>{1001, 1001, 1001}));
    EXPECT_EQ(track->sampleSizes, (std::vector<qint64>{100, 200, 300}));
    ASSERT_EQ(track->samples().size(), 3u);
    // The third sample starts after the first two in its chunk: 100 + 200 bytes past 4096.
    EXPECT_EQ(track->samples()[2].offset, 4096 + 300);

    const auto noStts = extractorMoov(extractorTrak({.withStts = false}));
    // The presence check needs just the track's format, while the lookup also needs the tables.
    // The two may therefore disagree on the same index.
    EXPECT_TRUE(mp4HasGpmdTrack(noStts));
    EXPECT_FALSE(mp4FindGpmdTrack(noStts));

    // A uniform size over 250,000 samples stops at the table cap.
    QByteArray stbl = extractorStsd("gpmd") + extractorFullBox("stts", {0, 1, 250'000, 1})
        + extractorFullBox("stsz", {0, 4096, 250'000}) + extractorFullBox("stco", {0, 1, 8})
        + extractorFullBox("stsc", {0, 1, 1, 250'000, 1});
    const auto wide = extractorMoov(extractorBox(
        "trak", extractorBox("mdia", extractorFullBox("mdhd", {0, 0, 0, 1000, 0, 0})
                                         + extractorBox("minf", extractorBox("stbl", stbl)))));
    const auto capped = mp4FindGpmdTrack(wide);
    ASSERT_TRUE(capped);
    // Run-length durations and a uniform size take a few bytes in the file but expand to one entry
    // per sample. The cap bounds that growth whatever count the file declares.
    EXPECT_EQ(capped->sampleSizes.size(), size_t(kGoProGpsTableCap));
    EXPECT_EQ(capped->sampleDurations.size(), size_t(kGoProGpsTableCap));
    EXPECT_EQ(capped->sampleSizes.front(), 4096);
}

TEST(GoProGpsExtractor, CameraFileDecodesToWhatItsBytesSay)
{
    // The scope has to exist before the extractor runs, so that the log checks further down find
    // its entries.
    quintrel::testing::LoggingTestScope logging;
    const Mp4GoProGpsExtractor extractor;
    const QString path = extractorSample("max-heromode.mp4");
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_TRUE(runTask(extractor.hasEmbeddedGps(path)));
    const std::vector<GoProGpsSample> fixes = runTask(extractor.extract(path));
    // Read with a Python walk over the packets ffprobe lists for the gpmd stream (index 3):
    // 11 payloads, 191 GPS5 fixes, all in locked streams.
    ASSERT_EQ(fixes.size(), 191u);
    // A payload's duration is shared equally among its fixes, and a fix sits in the middle of its
    // share: half of 1001 / 17, about 29.44 ms.
    EXPECT_NEAR(fixes.front().videoTimeMs, 1001.0 / 34, 1e-9); // 17 fixes in the first 1001 ms
    EXPECT_NEAR(fixes.front().latitude, 33.12677, 1e-9);
    EXPECT_NEAR(fixes.front().longitude, -117.3273436, 1e-9);
    EXPECT_NEAR(fixes.front().speedMetresPerSecond, 1.046, 1e-9);
    // The last payload's stts delta is 533 ms (ffprobe cuts its packet to the track's end):
    // its tenth fix lies at 10010 + 9.5 x 53.3 ms.
    EXPECT_NEAR(fixes.back().videoTimeMs, 10516.35, 1e-6);
    EXPECT_NEAR(fixes.back().latitude, 33.1266674, 1e-9);
    EXPECT_NEAR(fixes.back().longitude, -117.3272734, 1e-9);
    for (size_t i = 1; i < fixes.size(); ++i)
        ASSERT_LE(fixes[i - 1].videoTimeMs, fixes[i].videoTimeMs);
    // The UTC of these fixes is derived from the payload's time, which the sync code trusts less
    // than a clock on each fix.
    EXPECT_TRUE(std::all_of(fixes.begin(), fixes.end(), [](const GoProGpsSample &f) {
        return f.utcSource == GoProGpsUtcSource::payload && f.fix == 3;
    }));
    // The first payload says 19-11-18 23:45:14.000, the first fix lies 1001/34 ms into it.
    const qint64 gpsu = QDateTime(QDate(2019, 11, 18), QTime(23, 45, 14), Qt::UTC).toMSecsSinceEpoch() * 1000;
    EXPECT_EQ(fixes.front().utcMicros, gpsu + std::llround(0.5 * 1001.0 / 17 * 1000));
    // Five locked payloads give media start instants 14.000, 15.469, 15.458, 15.447 and 15.436 s
    // past 23:45: their median.
    EXPECT_EQ(runTask(extractor.firstFixUtcAtStart(path)), gpsu + 1'447'000);
    EXPECT_TRUE(extractorLogged(logging, "Extracted embedded GoPro GPS"));

    // The drone file has a gpmd track whose GPS is not in GPS5 or GPS9 records.
    const QString karma = extractorSample("karma.mp4");
    // A true answer promises a gpmd track, not decodable fixes, so callers must still handle an
    // empty extraction.
    EXPECT_TRUE(runTask(extractor.hasEmbeddedGps(karma)));
    EXPECT_TRUE(runTask(extractor.extract(karma)).empty());
    EXPECT_FALSE(runTask(extractor.firstFixUtcAtStart(karma)));
}

TEST(GoProGpsExtractor, SampleTableWalkMatchesFfprobePackets)
{
    // A missing ffprobe fails the test instead of skipping it.
    ASSERT_TRUE(::quintrel::testing::programsInstalled({"ffprobe"}));
    for (const char *name : {"karma.mp4", "max-heromode.mp4"}) {
        const QString path = extractorSample(name);
        QProcess ffprobe;
        ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "3", "-show_entries", "packet=pos,size,pts",
                                  "-of", "csv=p=0", path});
        ASSERT_TRUE(ffprobe.waitForFinished(30'000)) << name;
        const QStringList lines = QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto moov = readTopLevelMp4Atom(file, file.size(), kMp4GpsMoovLimitBytes);
        ASSERT_TRUE(moov) << name;
        const auto track = mp4FindGpmdTrack(*moov);
        ASSERT_TRUE(track) << name;
        const std::vector<Mp4Sample> samples = track->samples();
        ASSERT_EQ(qsizetype(samples.size()), lines.size()) << name;
        for (size_t i = 0; i < samples.size(); ++i) {
            // ffprobe prints the fields in its own order, not the requested one: pts, size, pos.
            const QStringList cells = lines[qsizetype(i)].split(',');
            ASSERT_EQ(cells.size(), 3) << name;
            EXPECT_EQ(samples[i].decodeTime * 1000 / track->timescale, cells[0].toLongLong()) << name << i;
            EXPECT_EQ(samples[i].size, cells[1].toLongLong()) << name << i;
            EXPECT_EQ(samples[i].offset, cells[2].toLongLong()) << name << i;
        }
    }
}

TEST(GoProGpsExtractor, DamagedAndForeignFilesGiveNothingWithoutFailing)
{
    quintrel::testing::LoggingTestScope logging;
    const Mp4GoProGpsExtractor extractor;
    QTemporaryDir dir;
    QFile source(extractorSample("max-heromode.mp4"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray original = source.readAll();

    // Cut at several points: before the index, inside it, inside a payload.
    for (const qsizetype cut : {qsizetype(7), qsizetype(4096), original.size() / 2, original.size() - 5000,
                                original.size() - 1}) {
        const QString path = dir.filePath(QStringLiteral("cut-%1.mp4").arg(cut));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(original.left(cut));
        out.close();
        const auto fixes = runTask(extractor.extract(path));
        EXPECT_LE(fixes.size(), 191u) << cut;
        // The results do not matter here; an exception escaping from either call would fail the
        // test.
        runTask(extractor.hasEmbeddedGps(path));
        runTask(extractor.firstFixUtcAtStart(path));
    }

    // Flipped bytes all through the payloads: whatever decodes, nothing fails.
    QByteArray flipped = original;
    QFile file(extractorSample("max-heromode.mp4"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto moov = readTopLevelMp4Atom(file, file.size(), kMp4GpsMoovLimitBytes);
    ASSERT_TRUE(moov);
    for (const Mp4Sample &sample : mp4FindGpmdTrack(*moov)->samples()) {
        // XOR with a nonzero value changes each byte it touches. The step of 7 spreads the damage
        // over headers and values, while the index stays intact and still leads to the payloads.
        for (qint64 at = sample.offset; at < sample.offset + sample.size; at += 7)
            flipped[at] = char(flipped[at] ^ 0x5A);
    }
    const QString flippedPath = dir.filePath("flipped.mp4");
    QFile out(flippedPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(flipped);
    out.close();
    runTask(extractor.extract(flippedPath));
    runTask(extractor.firstFixUtcAtStart(flippedPath));

    // An index too large to read counts as none.
    const QString huge = dir.filePath("huge.mp4");
    QFile hugeFile(huge);
    ASSERT_TRUE(hugeFile.open(QIODevice::WriteOnly));
    // The moov box is declared 16 bytes over the limit, so even without its header it is 8 over.
    // With the 8-byte ftyp box the file comes to limit + 24, so the box fits the file and its size
    // alone rules it out.
    hugeFile.write(extractorBe32(8) + QByteArray("ftyp") + extractorBe32(quint32(kMp4GpsMoovLimitBytes + 16))
                   + QByteArray("moov"));
    hugeFile.resize(kMp4GpsMoovLimitBytes + 24); // sparse
    hugeFile.close();
    EXPECT_FALSE(runTask(extractor.hasEmbeddedGps(huge)));
    EXPECT_TRUE(runTask(extractor.extract(huge)).empty());
    EXPECT_TRUE(extractorLogged(logging, "Embedded GoPro GPS extraction skipped an oversized MP4 index"));
    EXPECT_TRUE(extractorLogged(logging, "GoPro GPS unavailable: MP4 has no moov atom"));

    // Missing files and folders are errors the operations swallow.
    EXPECT_FALSE(runTask(extractor.hasEmbeddedGps(dir.filePath("missing.mp4"))));
    EXPECT_TRUE(runTask(extractor.extract(dir.path())).empty());
    EXPECT_TRUE(extractorLogged(logging, "Embedded GoPro GPS extraction failed"));
    // The temporary folder is part of the paths used above, so finding it in an entry would mean a
    // user's path can reach the log.
    for (const DiagnosticLogEntry &entry : logging.entries())
        EXPECT_FALSE(entry.formatted().contains(dir.path())) << "no full path in the log";

    ASSERT_TRUE(::quintrel::testing::programsInstalled({"ffmpeg"}));
    const QString plain = dir.filePath("plain.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                            "-pix_fmt", "yuv420p", plain});
    // waitForFinished reports just that the process ended, so the exit code is checked as well
    // before the file is used.
    ASSERT_TRUE(ffmpeg.waitForFinished(60'000) && ffmpeg.exitCode() == 0);
    EXPECT_FALSE(runTask(extractor.hasEmbeddedGps(plain)));
    EXPECT_TRUE(runTask(extractor.extract(plain)).empty());
    EXPECT_TRUE(extractorLogged(logging, "GoPro GPS unavailable: MP4 has no gpmd track"));
}
