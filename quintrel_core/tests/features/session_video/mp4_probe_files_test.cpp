/*
 * Runs the MP4 probes on real files and holds their answers against ffprobe, against the log
 * entries they leave and against known lengths. Files come from ffmpeg, from camera samples or
 * from bytes written here for cases that ffmpeg would not make. The probes return tasks, and
 * runTask takes each one to its result before the next starts. For a comparison, mp4FilesProbeAll
 * gathers the answers for one path in a Probed, and mp4FilesExpectAsFfprobe checks them. A
 * LoggingTestScope must exist before the probe runs whose messages it is to collect. The last test
 * needs no file and checks the shift of phone clips to their first frame.
 */
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/tests/features/session_video/mp4_test_boxes.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

namespace quintrel {
namespace {

using testing::runTask;

// True just when ffmpeg started, ended by itself within 60 s and returned 0. With -y it overwrites
// without asking, and -nostdin keeps it from waiting for input, which would otherwise use up the
// whole minute.
bool mp4FilesFfmpeg(const QStringList &args)
{
    QProcess process;
    process.start("ffmpeg", QStringList{"-v", "error", "-nostdin", "-y"} + args);
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// What ffprobe says of a file; an empty object when it cannot read it.
Json mp4FilesFfprobe(const QString &path)
{
    QProcess process;
    process.start("ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "json", path});
    // Also covers a program that did not start, as waitForFinished is false then.
    if (!process.waitForFinished(60'000) || process.exitCode() != 0)
        return Json::object();
    return parseJson(process.readAllStandardOutput());
}

// The first video stream, or null. The pointer leads into the given object, so the caller has to
// keep that object in a variable for as long as it uses the stream.
const Json *mp4FilesVideoStream(const Json &probe)
{
    // The empty object from a failed ffprobe run has no streams and ends here, where at() would
    // throw.
    if (!probe.contains("streams"))
        return nullptr;
    for (const auto &stream : probe.at("streams")) {
        if (stream.value("codec_type", "") == "video")
            return &stream;
    }
    return nullptr;
}

// ffprobe writes seconds as text, such as "2.000000", which becomes 2'000'000. Rounding matters
// because the floating-point product can fall just below the whole number, and a plain cast would
// then lose a microsecond.
qint64 mp4FilesSecondsToUs(const Json &text) { return std::llround(std::stod(text.get<std::string>()) * 1e6); }

// The answers of the four probe calls for one file, kept together so that they can be compared
// with each other as well as with ffprobe.
struct Probed {
    Mp4MediaClockProbe clock;
    std::optional<qint64> videoDurationUs;
    std::optional<Mp4DisplayFrame> frame;
    VideoFileMetadata metadata;
};

// Without a resolver an empty one is passed on. Callers that give one see it called with the
// values read from the header.
Probed mp4FilesProbeAll(const QString &path, Mp4HeaderClockResolver resolver = {})
{
    // Shared with the metadata probe below, so both work with the same limit and the same
    // resolver.
    auto frames = std::make_shared<const Mp4DisplayFrameProbe>(kMp4ProbeMoovLimitBytes, std::move(resolver));
    Mp4VideoMetadataProbe metadata(frames);
    Probed p;
    p.clock = runTask(frames->probeMediaResolvingClock(path));
    p.videoDurationUs = runTask(frames->probeVideoDuration(path));
    p.frame = runTask(frames->probe(path));
    p.metadata = runTask(metadata.probe(path));
    return p;
}

// Every figure the probes give, held against ffprobe's view of the same file.
void mp4FilesExpectAsFfprobe(const QString &path, const Probed &p, const char *name)
{
    const Json probe = mp4FilesFfprobe(path);
    const Json *video = mp4FilesVideoStream(probe);
    // A failed ASSERT leaves just this helper; the calling test goes on with its next file.
    ASSERT_TRUE(video) << name;
    // ffprobe gives the stored size, before any rotation, whereas the probes give the size as
    // displayed.
    int width = video->at("width").get<int>();
    int height = video->at("height").get<int>();
    int rotation = 0;
    // An entry without a rotation keeps the value found so far, so other kinds of side data do not
    // reset it to 0.
    for (const auto &side : video->value("side_data_list", Json::array()))
        rotation = side.value("rotation", rotation);
    // Holds for negative angles too: -90 % 180 is -90, so the sides swap, while 180 and -180 give
    // 0 and leave them.
    if (rotation % 180 != 0)
        std::swap(width, height);
    const Mp4DisplayFrame expected{width, height};
    EXPECT_EQ(p.frame, expected) << name;
    EXPECT_EQ(p.clock.frame, expected) << name;
    EXPECT_EQ(p.metadata.displayWidth, width) << name;
    EXPECT_EQ(p.metadata.displayHeight, height) << name;

    const Json &format = probe.at("format");
    ASSERT_TRUE(p.clock.durationUs) << name;
    // The slack is 1000 microseconds, so a length rounded to whole milliseconds still matches.
    EXPECT_NEAR(double(*p.clock.durationUs), double(mp4FilesSecondsToUs(format.at("duration"))), 1000.0) << name;
    // No slack here: both figures come from the probes themselves and must agree exactly.
    EXPECT_EQ(p.metadata.durationUs, p.clock.durationUs) << name;
    ASSERT_TRUE(p.videoDurationUs) << name;
    // Compared with the length of the video stream, not of the format, because a sound track can
    // make the file longer than its picture.
    EXPECT_NEAR(double(*p.videoDurationUs), double(mp4FilesSecondsToUs(video->at("duration"))), 1000.0) << name;
    // ffprobe states the file size as text, so it is parsed before comparing.
    EXPECT_EQ(p.metadata.sizeBytes, std::stoll(format.at("size").get<std::string>())) << name;

    const Json tags = format.value("tags", Json::object());
    if (tags.contains("creation_time")) {
        const auto at = QDateTime::fromString(QString::fromStdString(tags.at("creation_time").get<std::string>()),
                                              Qt::ISODateWithMs);
        EXPECT_EQ(p.metadata.creationTimeMs, at.toMSecsSinceEpoch()) << name;
        EXPECT_EQ(p.clock.time.createdAtMs, at.toMSecsSinceEpoch()) << name;
    } else {
        // With no creation_time from ffprobe, the metadata has to leave the date empty rather than
        // fall back on some other time.
        EXPECT_FALSE(p.metadata.creationTimeMs) << name;
    }
}

// ffmpeg leaves an 8-byte "free" box before "mdat" for growing it to 64 bits; do that, so
// every later offset stays put.
bool mp4FilesWidenMdat(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // The free box is looked for in the first 64 bytes only; a layout that has it further on makes
    // this function return false.
    QByteArray head = file.read(64);
    // The literal is split because "\x08f" would be read as the single byte 0x8f. The length is
    // given because the text starts with zero bytes.
    const qsizetype at = head.indexOf(QByteArray("\0\0\0\x08" "free", 8));
    // From the start of the free box, mdat's size is at 8 and its type at 12. The check ensures
    // that the 16 bytes overwritten below are exactly those two headers.
    if (at < 0 || head.mid(at + 12, 4) != "mdat")
        return false;
    // Unsigned bytes, because a plain char above 127 could be negative and would spoil the shifts.
    const auto *u = reinterpret_cast<const unsigned char *>(head.constData() + at + 8);
    // The box now starts 8 bytes earlier and ends at the same place, so its size grows by 8: a
    // stated 1000 becomes 1008.
    const quint64 size = ((quint64(u[0]) << 24) | (quint64(u[1]) << 16) | (quint64(u[2]) << 8) | u[3]) + 8;
    // A size field of 1 tells a reader that the real size follows the type as 64 bits.
    QByteArray wide("\0\0\0\x01mdat", 8);
    // Appends the size with its highest byte first, as box fields are stored.
    for (int i = 7; i >= 0; --i)
        wide.append(char((size >> (8 * i)) & 0xFF));
    // Reading has moved the position on, so it must go back to the free box before the write.
    file.seek(at);
    // The 16 bytes replace 16 bytes, so the file keeps its length. The local QFile closes on
    // return, which puts the bytes on disk before a probe opens the path.
    return file.write(wide) == 16;
}

TEST(Mp4ProbeFiles, FfmpegMadeFilesGiveWhatFfprobeSays)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg", "ffprobe"}));
    QTemporaryDir dir;
    // Two seconds of a generated picture, 60 frames, which keeps encoding quick.
    const QStringList source{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t", "2", "-c:v", "libx264",
                             "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    // A fixed date, so the date check does not depend on when the test runs.
    const QStringList stamp{"-metadata", "creation_time=2024-05-06T07:08:09Z"};
    struct Case {
        const char *name;
        QString file;
        QStringList args;
        QStringList rotate; // a second, copying pass that sets the display rotation
        bool widenMdat = false;
    };
    // The rows vary what the probes must cope with: where moov stands, the container, whether
    // there is a date, a second track, the display rotation and the width of the mdat size. The
    // sound row has another picture size and length as well, so fixed answers could not pass.
    const Case cases[] = {
        {"moov at the end", "end.mp4", source + stamp, {}},
        {"moov at the start", "start.mp4", source + stamp + QStringList{"-movflags", "+faststart"}, {}},
        {"no creation time", "bare.mp4", source, {}},
        {"quicktime", "clip.mov", source + stamp, {}},
        {"with a sound track", "sound.mp4",
         QStringList{"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=3", "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                     "aac"} + stamp,
         {}},
        {"quarter turn", "rot90.mp4", source + stamp, {"-metadata:s:v", "rotate=90"}},
        {"three quarter turn", "rot270.mov", source + stamp, {"-metadata:s:v", "rotate=270"}},
        {"half turn", "rot180.mp4", source + stamp, {"-metadata:s:v", "rotate=180"}},
        {"64-bit mdat", "wide.mp4", source + stamp, {}, true},
    };
    for (const auto &c : cases) {
        const QString path = dir.filePath(c.file);
        // Rows without a rotation are written to their final path in one pass.
        if (c.rotate.isEmpty()) {
            ASSERT_TRUE(mp4FilesFfmpeg(c.args + QStringList{path})) << c.name;
        } else {
            // The first pass goes to a name of its own, because ffmpeg cannot read and overwrite
            // the same file. The second pass copies the stream, so the rotation ends up in the
            // container and the pictures stay as they were encoded.
            const QString first = dir.filePath("pass1_" + c.file);
            ASSERT_TRUE(mp4FilesFfmpeg(c.args + QStringList{first})) << c.name;
            ASSERT_TRUE(mp4FilesFfmpeg(QStringList{"-i", first, "-c", "copy"} + c.rotate + stamp + QStringList{path}))
                << c.name;
        }
        // Has to come after the file is complete and before it is probed; ffprobe then reads the
        // widened file too.
        if (c.widenMdat) {
            ASSERT_TRUE(mp4FilesWidenMdat(path)) << c.name;
        }
        mp4FilesExpectAsFfprobe(path, mp4FilesProbeAll(path), c.name);
    }
}

// A recording cut into chapters without resetting their timestamps: each later chapter's track
// starts with an empty edit as long as the chapters before it, which holds no picture.
TEST(Mp4ProbeFiles, AChapterCutWithItsTimestampsKeptCountsOnlyItsOwnPicture)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg", "ffprobe"}));
    QTemporaryDir dir;
    // A keyframe every 30 frames, one per second, gives the segment muxer a place to cut at 3 s,
    // so 6 s become two chapters. With -reset_timestamps 0 the second one keeps its start at 3 s,
    // which is the case under test.
    ASSERT_TRUE(mp4FilesFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30", "-t", "6", "-c:v", "libx264",
                                "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", "-f", "segment",
                                "-segment_time", "3", "-reset_timestamps", "0", dir.filePath("ch%d.mp4")}));
    const auto frames = std::make_shared<const Mp4DisplayFrameProbe>(kMp4ProbeMoovLimitBytes);
    for (const char *chapter : {"ch0.mp4", "ch1.mp4"}) {
        const QString path = dir.filePath(chapter);
        const Json ffprobe = mp4FilesFfprobe(path);
        const Json *video = mp4FilesVideoStream(ffprobe);
        ASSERT_TRUE(video) << chapter;
        const auto probed = runTask(frames->probeVideoDuration(path));
        ASSERT_TRUE(probed) << chapter;
        // Within a frame of what ffprobe counts, not the 6 s the second chapter's track states.
        EXPECT_NEAR(double(*probed), double(mp4FilesSecondsToUs(video->at("duration"))), 34'000.0) << chapter;
        // A frame at 30 per second lasts 33'333 microseconds, so the slack of 34'000 allows about
        // one frame either way. It is far too little to let 6 s pass for 3 s.
        EXPECT_NEAR(double(*probed), 3e6, 34'000.0) << chapter;
    }
}

// Besides the comparison with ffprobe, this records what the probe hands to the clock resolver:
// header time, file name and firmware.
TEST(Mp4ProbeFiles, CameraSamplesGiveWhatFfprobeSaysAndHandTheirFirmwareToTheClock)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg", "ffprobe"}));
    for (const char *name : {"karma.mp4", "max-heromode.mp4"}) {
        const QString path = QString(QUINTREL_SAMPLES_DIR) + "/gopro/" + name;
        ASSERT_TRUE(QFile::exists(path)) << name;
        // What the resolver was last given. A later call overwrites an earlier one, so the checks
        // see the values of the last call.
        struct Seen {
            std::optional<qint64> header;
            QString fileName;
            std::optional<QString> firmware;
        };
        // Shared ownership, because the lambda is stored and copied as a function object while the
        // test still needs to read what it recorded.
        auto seen = std::make_shared<Seen>();
        // Records its arguments and then hands over to the stock UTC resolver, so the clock comes
        // out as it would without the recording and the ffprobe comparison stays meaningful.
        Mp4HeaderClockResolver resolver = [seen](std::optional<qint64> header, QString fileName,
                                                 std::optional<QString> firmware, Mp4FirstGpsFixLoader loader) {
            seen->header = header;
            seen->fileName = fileName;
            seen->firmware = firmware;
            return Mp4DisplayFrameProbe::utcHeaderClock(header, fileName, firmware, loader);
        };
        const Probed p = mp4FilesProbeAll(path, resolver);
        mp4FilesExpectAsFfprobe(path, p, name);
        const Json tags = mp4FilesFfprobe(path).at("format").at("tags");
        EXPECT_EQ(seen->firmware, QString::fromStdString(tags.at("firmware").get<std::string>())) << name;
        // The name alone, without its folder.
        EXPECT_EQ(seen->fileName, QString::fromLatin1(name));
        // The stock resolver takes the header time as the creation time, so what went in must
        // equal what came out.
        EXPECT_EQ(seen->header, p.clock.time.createdAtMs) << name;
    }
}

// The probe's messages without its success report, so what is left is the list of reasons for
// giving no answer. Entries from other log scopes are dropped.
QStringList mp4FilesProbeMessages(testing::LoggingTestScope &scope)
{
    QStringList messages;
    for (const auto &entry : scope.entries()) {
        if (entry.scope == "mp4_probe" && entry.message != "Probed video metadata from the container")
            messages.append(entry.message);
    }
    return messages;
}

// Each kind of bad file must give none and also log the right reason. Frame and duration probes
// have separate expectations, because a sound file fails the two with different words.
TEST(Mp4ProbeFiles, UnreadableFilesGiveNoneWithTheirReason)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg", "ffprobe"}));
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.mp4");
    ASSERT_TRUE(mp4FilesFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t", "1", "-c:v", "libx264",
                                "-preset", "ultrafast", whole}));
    QFile wholeFile(whole);
    ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly));
    // The whole file is kept in memory so that the damaged copy can be cut from it.
    const QByteArray bytes = wholeFile.readAll();
    const QString truncated = dir.filePath("truncated.mp4");
    QFile cut(truncated);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // Without +faststart the moov box comes last, so losing 200 bytes leaves it stating more than
    // the file holds, and the scan reports no moov.
    cut.write(bytes.left(bytes.size() - 200));
    // Closed before probing, as unwritten bytes could still sit in the QFile buffer. The noise
    // file below is closed for the same reason.
    cut.close();

    const QString random = dir.filePath("random.mp4");
    QFile noise(random);
    ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    QRandomGenerator generator(20240506);
    QByteArray junk(65536, '\0');
    for (auto &c : junk)
        c = char(generator.bounded(256));
    noise.write(junk);
    noise.close();

    const QString sound = dir.filePath("sound.m4a");
    ASSERT_TRUE(mp4FilesFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", sound}));
    const QString empty = dir.filePath("empty.mp4");
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement, leaving 0 bytes.
    QFile(empty).open(QIODevice::WriteOnly);

    const QString noMoov = QStringLiteral("No moov box; frame unknown");
    const QString unreadable = QStringLiteral("Could not read video header");
    struct Case {
        const char *name;
        QString path;
        bool ffprobeReadsIt;
        QStringList frameLogs;
        QStringList durationLogs;
    };
    // Three kinds of failure are told apart: bytes without a moov, a sound file that ffprobe can
    // read but that has no picture, and paths that cannot be read as a file. The empty file gives
    // none without logging a reason, so its lists are empty.
    const Case cases[] = {
        {"truncated", truncated, false, {noMoov}, {noMoov}},
        {"random bytes", random, false, {noMoov}, {noMoov}},
        {"no video track", sound, true, {"No sized video track in moov"}, {"No video track in moov"}},
        {"empty", empty, false, {}, {}},
        {"missing", dir.filePath("missing.mp4"), false, {unreadable}, {unreadable}},
        {"a folder", dir.path(), false, {unreadable}, {unreadable}},
    };
    Mp4DisplayFrameProbe probe;
    for (const auto &c : cases) {
        const Json ffprobe = mp4FilesFfprobe(c.path);
        EXPECT_FALSE(mp4FilesVideoStream(ffprobe)) << c.name;
        EXPECT_EQ(ffprobe.contains("format"), c.ffprobeReadsIt) << c.name;
        {
            // Each probe call gets a log scope in a block of its own, so the messages of the frame
            // probe are not counted for the duration probe.
            testing::LoggingTestScope scope;
            EXPECT_FALSE(runTask(probe.probe(c.path))) << c.name;
            EXPECT_EQ(mp4FilesProbeMessages(scope), c.frameLogs) << c.name;
        }
        {
            testing::LoggingTestScope scope;
            EXPECT_FALSE(runTask(probe.probeVideoDuration(c.path))) << c.name;
            EXPECT_EQ(mp4FilesProbeMessages(scope), c.durationLogs) << c.name;
        }
        const auto clock = runTask(probe.probeMediaResolvingClock(c.path));
        EXPECT_FALSE(clock.frame) << c.name;
        // All three fields must be empty, so a failed read does not leave part of a clock behind.
        EXPECT_FALSE(clock.time.createdAtMs || clock.time.cameraClockStartedAtMs || clock.time.goProCheck) << c.name;
    }

    // Opened after the loop, so its last entry belongs to the call just below.
    testing::LoggingTestScope scope;
    EXPECT_FALSE(runTask(probe.probe(dir.filePath("missing.mp4"))));
    const auto entries = scope.entries();
    ASSERT_FALSE(entries.empty());
    // The log entry carries the system's error number, which tells a missing file from one that
    // cannot be opened for another reason.
    EXPECT_EQ(entries.back().fields->at("error"), ENOENT);
}

TEST(Mp4ProbeFiles, OversizedMoovLogsBothReasons)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.mp4");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte over the limit of 100 given to the probe below.
    const qint64 payload = 101;
    QByteArray head("\0\0\0\0moov", 8);
    // The size is a 4-byte number with its highest byte first. 8 + 101 is 109, which fits in the
    // last byte, so the other three stay zero.
    head[3] = char(8 + payload);
    file.write(head + QByteArray(payload, '\0'));
    file.close();
    testing::LoggingTestScope scope;
    Mp4DisplayFrameProbe probe(100);
    EXPECT_FALSE(runTask(probe.probe(path)));
    const auto entries = scope.entries();
    // Two entries in this order: first the cause with the payload size, 101, and then the general
    // result with the size of the whole file, 109.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "Video header index too large to read; frame unknown");
    EXPECT_EQ(entries[0].fields->at("moovBytes"), payload);
    EXPECT_EQ(entries[1].message, "No moov box; frame unknown");
    EXPECT_EQ(entries[1].fields->at("sizeBytes"), 8 + payload);
}

// Follows one file through both hooks. The GPS reader must be given the moov that was read, and
// the time chosen by the resolver must reach the metadata and the log.
TEST(Mp4ProbeFiles, CameraClockHookGetsTheReadMoovAndItsAnswerBecomesTheCreationTime)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg", "ffprobe"}));
    const QString path = QString(QUINTREL_SAMPLES_DIR) + "/gopro/karma.mp4";
    // Starts at -1, so the reader not being called can be told from its being called without a
    // moov, which sets 0.
    auto givenMoovBytes = std::make_shared<qint64>(-1);
    // The body has no co_await or co_return, so it is an ordinary function and the exception
    // leaves the call itself, not a task. The test expects that to count as no GPS fix and not to
    // fail the probe.
    Mp4FirstGpsFixReader gps = [givenMoovBytes](QString, std::shared_ptr<const Mp4BufferedAtom> moov)
        -> QCoro::Task<std::optional<qint64>> {
        *givenMoovBytes = moov ? moov->size() : 0;
        throw std::runtime_error("no gpmd here");
    };
    // A camera that stamps its own clock: no GPS answer, so the header time stays camera time.
    Mp4HeaderClockResolver resolver = [](std::optional<qint64> header, QString, std::optional<QString>,
                                         Mp4FirstGpsFixLoader loader) -> QCoro::Task<Mp4HeaderClock> {
        // Calling the loader is what leads to the GPS reader above; a resolver that did not call
        // it would leave the recorded size at -1.
        auto fixing = loader();
        const auto fix = co_await fixing;
        // With a fix the header time would be dropped and the fix returned in its place. Here
        // there is none, so the header time is passed on, and the check carries a family but no
        // offset.
        co_return Mp4HeaderClock{fix ? std::nullopt : header, fix, GoProHeaderClockCheck{"HD5", std::nullopt}};
    };
    auto frames = std::make_shared<const Mp4DisplayFrameProbe>(kMp4ProbeMoovLimitBytes, resolver, gps);
    testing::LoggingTestScope scope;
    // The temporary probe lives until the end of this statement, by which time runTask has the
    // result.
    const VideoFileMetadata metadata = runTask(Mp4VideoMetadataProbe(frames).probe(path));
    EXPECT_GT(*givenMoovBytes, 0);
    const auto at = QDateTime::fromString("2017-04-17T19:27:57Z", Qt::ISODate).toMSecsSinceEpoch();
    EXPECT_EQ(metadata.creationTimeMs, at);

    const auto entries = scope.entries();
    // Just one entry: the failed GPS reading adds none to the log.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Probed video metadata from the container");
    // Comparing the dumped text checks every field at once, including that there are no extra
    // ones. The length is logged in whole milliseconds by integer division, and the missing GPS
    // offset appears as null rather than being left out.
    EXPECT_EQ(entries[0].fields->dump(),
              Json({{"durationMs", *metadata.durationUs / 1000},
                    {"hasCreationTime", true},
                    {"goProFamily", "HD5"},
                    {"goProGpsOffsetMinutes", nullptr},
                    {"frame", "854x480"},
                    {"sizeBytes", 4134647}})
                  .dump());
}

TEST(Mp4ProbeFiles, AFrameLastsWhatTheClipsOwnRateSays)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    QTemporaryDir dir;
    // Expected values are 1'000'000 divided by the rate, with the fraction dropped: 1'000'000 *
    // 1001 / 60'000 is 16'683.3 and gives 16'683, and 24000/1001 gives 41'708. The fractional
    // rates show that the rate is not rounded to 60 or 24 first.
    const struct {
        const char *rate;
        qint64 frameUs;
    } cases[] = {{"60000/1001", 16'683}, {"30", 33'333}, {"25", 40'000}, {"24000/1001", 41'708}};
    const Mp4DisplayFrameProbe probe;
    for (const auto &c : cases) {
        // The slash in a rate would be taken for a folder that does not exist, so it becomes an
        // underscore.
        const QString path = dir.filePath(QString::fromLatin1(c.rate).replace('/', '_') + ".mp4");
        ASSERT_TRUE(mp4FilesFfmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc=size=160x120:rate=") + c.rate, "-t", "0.5",
            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path}))
            << c.rate;
        EXPECT_EQ(runTask(probe.probeVideoFrameDurationUs(path)), c.frameUs) << c.rate;
    }
    // A missing file gives none, not a default rate.
    EXPECT_EQ(runTask(probe.probeVideoFrameDurationUs(dir.filePath("none.mp4"))), std::nullopt);
}

TEST(Mp4ProbeFiles, ALongRecordingsLengthIsReadWhateverTheSizeOfItsSampleTables)
{
    using namespace quintrel::testing;
    // About four and a quarter hours: the sample tables of each track alone pass the probe's
    // limit. The file is sparse, so the tables take no room on disk.
    const quint64 videoMs = 15'300'000;
    // 4 MiB over the limit for each track, so even one track's tables are too much for the capped
    // read.
    const qint64 tableBytes = kMp4ProbeMoovLimitBytes + (4 << 20);
    // The header of a table box whose contents are not written; its size counts its own 8 bytes.
    const QByteArray tableHead = mp4U32(quint32(8 + tableBytes)) + "stbl";
    const QByteArray ftyp = mp4Box("ftyp", "isom");
    const QByteArray mdat = mp4Box("mdat", QByteArray(64, 'x'));
    // Built as header parts, each followed by the unwritten (zero) table bytes.
    const QByteArray mvhd = mp4Mvhd(0, 0, 1000, videoMs + 40);
    // Two boxes that end up at different depths: the track header goes directly into trak and the
    // handler into mdia, so writeTrak's caller splits them again. The handler is 8 + 4 + 4 + 4 +
    // 13 bytes, the 33 used below. The sound runs 40 ms longer than the picture, so taking its
    // length would give a wrong answer.
    const QByteArray soundHeaders = mp4Tkhd(0, 0, 0, 0x10000, 0, videoMs + 40) + mp4Box("hdlr", mp4U32(0) + mp4U32(0) + "soun" + QByteArray(13, '\0'));
    // One edit that shows the media from its start for the full length, so nothing is to be taken
    // off.
    const QByteArray videoHeaders = mp4Tkhd(0, 1920, 1080, 0x10000, 0, videoMs)
        + mp4Box("edts", mp4Box("elst", mp4U32(0) + mp4U32(1) + mp4U32(quint32(videoMs)) + mp4U32(0) + mp4U32(0x10000)));
    const QByteArray videoMdiaHeaders = mp4Hdlr("vide");
    // Sizes are worked out from the inside outwards, because each header is written before its
    // contents. This one is the minf header, the stbl header and the tables.
    const qint64 minfBytes = 8 + 8 + tableBytes;
    const qint64 soundMdia = 8 + 33 + minfBytes;
    const qint64 soundTrakBytes = 8 + mp4Tkhd(0, 0, 0).size() + soundMdia;
    const qint64 videoMdia = 8 + videoMdiaHeaders.size() + minfBytes;
    const qint64 videoTrakBytes = 8 + videoHeaders.size() + videoMdia;
    // Must match the bytes written and skipped below exactly; a wrong sum would make moov end
    // before or after the end of the file.
    const qint64 moovBytes = 8 + mvhd.size() + soundTrakBytes + videoTrakBytes;
    // Ties the 33 in soundMdia to the real handler box, so a change to that box fails here and not
    // as a puzzling probe result.
    ASSERT_EQ(soundHeaders.size(), mp4Tkhd(0, 0, 0).size() + 33);

    QTemporaryDir dir;
    const QString path = dir.filePath("long.mp4");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ftyp + mdat + mp4U32(quint32(moovBytes)) + "moov" + mvhd);
    // Writes one track down to the start of its tables. The order of the writes is the nesting:
    // trak, its headers, mdia, its headers, minf, stbl.
    auto writeTrak = [&](qint64 trakBytes, const QByteArray &headers, qint64 mdiaBytes, const QByteArray &mdiaHeaders) {
        file.write(mp4U32(quint32(trakBytes)) + "trak" + headers + mp4U32(quint32(mdiaBytes)) + "mdia" + mdiaHeaders
            + mp4U32(quint32(minfBytes)) + "minf" + tableHead);
        // Moves past the tables without writing them. The next track's write then leaves a gap
        // that reads as zeros.
        file.seek(file.pos() + tableBytes);
    };
    // Splits the sound headers where the track header ends: the part before goes into trak, the
    // rest into mdia.
    writeTrak(soundTrakBytes, soundHeaders.left(mp4Tkhd(0, 0, 0).size()), soundMdia, soundHeaders.mid(mp4Tkhd(0, 0, 0).size()));
    writeTrak(videoTrakBytes, videoHeaders, videoMdia, videoMdiaHeaders);
    // Seeking past the end does not lengthen a file, and after the last track nothing more is
    // written. Without this step the file would end at the last table header and moov would be
    // larger than the file.
    ASSERT_TRUE(file.resize(file.pos()));
    file.close();
    // Confirms the size sums before any probe runs.
    ASSERT_EQ(QFileInfo(path).size(), ftyp.size() + mdat.size() + moovBytes);

    // The whole index is over the limit: the capped read gives up, the long read does not.
    const Mp4DisplayFrameProbe probe(kMp4ProbeMoovLimitBytes);
    EXPECT_FALSE(runTask(probe.probeVideoDuration(path)));
    // Takes no limit. The result, 15'300'000'000 microseconds, does not fit in 32 bits, hence the
    // cast before multiplying.
    EXPECT_EQ(runTask(Mp4DisplayFrameProbe::probeLongVideoDuration(path)), qint64(videoMs) * 1000);
    // A file with a small index reads the same both ways.
    const QString sample = QString(QUINTREL_SAMPLES_DIR) + "/gopro/karma.mp4";
    const auto whole = runTask(probe.probeVideoDuration(sample));
    ASSERT_TRUE(whole);
    // Equality with the capped read shows that the two ways agree wherever both can answer.
    EXPECT_EQ(runTask(Mp4DisplayFrameProbe::probeLongVideoDuration(sample)), whole);
}

TEST(PhoneClipFirstFrame, MovesPhoneClipsWhoseSpanIsALittleLongerThanTheFile)
{
    struct Case {
        const char *name;
        QString source;
        qint64 fileMs;
        std::optional<qint64> capture;
        std::optional<PhoneClipFirstFrame> moved;
    };
    const qint64 capture = 1'700'000'000'000;
    // The gap is the 60'000 ms span less the length of the file. A moved clip starts later by the
    // gap, lasts as long as the file, and has its capture time moved by the same amount if it has
    // one. A gap of 150 ms moves the clip and 100 ms does not; at the other end 15'000 ms still
    // moves it and 15'001 ms does not. Clips from a camera are left alone whatever their gap.
    const Case cases[] = {
        {"gap of 1 s", "phoneRear", 59'000, capture, PhoneClipFirstFrame{1'000, 59'000, capture + 1'000}},
        {"no capture start", "phoneFront", 59'000, std::nullopt, PhoneClipFirstFrame{1'000, 59'000, std::nullopt}},
        {"gap of 100 ms", "phoneRear", 59'900, capture, std::nullopt},
        {"gap of 150 ms", "phoneRear", 59'850, capture, PhoneClipFirstFrame{150, 59'850, capture + 150}},
        {"gap of 15 s", "phoneRear", 45'000, capture, PhoneClipFirstFrame{15'000, 45'000, capture + 15'000}},
        {"gap of 15.001 s", "phoneRear", 44'999, capture, std::nullopt},
        {"file longer than the span", "phoneRear", 61'000, capture, std::nullopt},
        {"camera clip", "goPro", 59'000, capture, std::nullopt},
        {"no length", "phoneRear", 0, capture, std::nullopt},
    };
    for (const auto &c : cases) {
        VideoFileMetadata metadata;
        // A length of 0 in a row stands for metadata without a duration, which must leave the clip
        // where it is.
        if (c.fileMs > 0)
            metadata.durationUs = c.fileMs * 1000 + 999; // whole milliseconds count
        EXPECT_EQ(phoneClipAtFirstFrame(c.source, 0, 60'000, c.capture, metadata), c.moved) << c.name;
    }
    VideoFileMetadata metadata;
    metadata.durationUs = 59'000'000;
    // The gap is 1000 ms, but only 10 ms are left below the largest 64-bit value, so the moved
    // capture time cannot be stated and the clip is not moved.
    EXPECT_FALSE(phoneClipAtFirstFrame(u"phoneRear", 0, 60'000, std::numeric_limits<qint64>::max() - 10, metadata));
    // The lowest 64-bit start is refused as well, here with no capture time involved.
    EXPECT_FALSE(phoneClipAtFirstFrame(u"phoneRear", std::numeric_limits<qint64>::min(), 60'000, std::nullopt, metadata));
}

} // namespace
} // namespace quintrel
