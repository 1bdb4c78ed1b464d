/*
 * Checks how poster frames are taken from videos, kept and read. The decoder tests run the
 * installed ffmpeg on generated clips, or small shell scripts in its place that log every start,
 * so that both the picture and the number of runs can be asserted. The cache tests put a fake
 * decoder behind the cache, one that holds its answers back or one that answers at once, to watch
 * sharing, the limit on parallel decodes and eviction. A last test covers the size limit applied
 * when the returned bytes are read as an image.
 */
#include "apps/desktop/features/media_import/desktop_video_poster_frames.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

// Encodes a moving test pattern of 640x360 at 25 frames a second, cut to the given number of
// seconds. It returns a value, so it can only use EXPECT: a failed encode is reported, yet the
// path still comes back and the caller runs on.
QString makeClip(const QTemporaryDir &dir, const QString &name, const QString &seconds)
{
    const QString path = dir.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-t", seconds,
            "-pix_fmt", "yuv420p", path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60'000));
    EXPECT_EQ(ffmpeg.exitCode(), 0);
    return path;
}

// A stand-in for ffmpeg that counts its runs and then does what the script says.
QString fakeProgram(const QTemporaryDir &dir, const QString &name, const QString &body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The log line is appended before the body runs, so a run that fails or is killed still
    // counts. The single quotes keep a folder name with spaces in one piece.
    file.write(("#!/bin/sh\necho run >> '" + dir.filePath(name + ".runs") + "'\n" + body + "\n").toUtf8());
    // The script has to be flushed and closed before a decoder starts it.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// One newline stands for one start. A log that does not exist means the program was never started,
// which is 0 and not an error.
int runsOf(const QTemporaryDir &dir, const QString &name)
{
    QFile file(dir.filePath(name + ".runs"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().count('\n'));
}

TEST(FfmpegPosterFrameDecoder, DecodesASmallJpegAndRetriesAtSecondZeroForAShortClip)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    QTemporaryDir dir;
    const QString clip = makeClip(dir, QStringLiteral("GX010001 clip é.mp4"), QStringLiteral("2"));
    // At 0.4 seconds this clip has no frame at second 1, so its poster can only come from the
    // second try at second 0.
    const QString brief = makeClip(dir, QStringLiteral("short.mp4"), QStringLiteral("0.4"));
    QtTimerService timers;
    FfmpegPosterFrameDecoder decoder(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")), timers);
    for (const QString &path : {clip, brief}) {
        const std::optional<QByteArray> bytes = runTask(decoder.decode(path, 240));
        ASSERT_TRUE(bytes) << path.toStdString();
        const std::optional<QImage> image = decodeBoundedPosterImage(*bytes);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 240);
        // The width is the longer side and takes the full 240; the height follows the ratio: 240 *
        // 360 / 640 = 135.
        EXPECT_EQ(image->height(), 135);
    }
}

// The options that make a run cheaper must not change the picture: the poster is byte for byte
// the frame the plain one-frame command takes at second 1, a frame decoded past the clip's
// first key frame, and not the frame at second 0.
TEST(FfmpegPosterFrameDecoder, ThePosterIsThePlainCommandsFrameAtSecondOne)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    QTemporaryDir dir;
    const QString clip = makeClip(dir, QStringLiteral("clip.mp4"), QStringLiteral("3"));
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // Takes the reference picture with a single plain command; the size, quality and codec options
    // decide the bytes, so they have to agree with the decoder's for the comparison to hold.
    const auto plainFrameAt = [&](const char *second) {
        QProcess run;
        run.start(ffmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-ss", second, "-i", clip, "-frames:v", "1",
                              "-an", "-vf", "scale=240:240:force_original_aspect_ratio=decrease", "-q:v", "5", "-f",
                              "image2pipe", "-vcodec", "mjpeg", "pipe:1"});
        EXPECT_TRUE(run.waitForFinished(60'000));
        EXPECT_EQ(run.exitCode(), 0);
        return run.readAllStandardOutput();
    };
    const QByteArray atOne = plainFrameAt("1");
    ASSERT_FALSE(atOne.isEmpty());
    // Without this check the comparison below could pass on a fallback frame from second 0.
    ASSERT_NE(atOne, plainFrameAt("0"));
    QtTimerService timers;
    FfmpegPosterFrameDecoder decoder(ffmpeg, timers);
    EXPECT_EQ(runTask(decoder.decode(clip, 240)), std::optional<QByteArray>(atOne));
}

TEST(FfmpegPosterFrameDecoder, NamesItsInputAsALocalFileOnly)
{
    const QStringList arguments = FfmpegPosterFrameDecoder::argumentsFor(QStringLiteral("/v/a.mp4"), 1, 240);
    const qsizetype input = arguments.indexOf(QStringLiteral("-i"));
    // A missing option gives -1, so this also proves that the input is there before the next line
    // reads past it.
    ASSERT_GT(input, 0);
    EXPECT_EQ(arguments.at(input + 1), QStringLiteral("file:/v/a.mp4"));
    const qsizetype whitelist = arguments.indexOf(QStringLiteral("-protocol_whitelist"));
    ASSERT_GE(whitelist, 0);
    // ffmpeg applies an option to the input that follows it; after the input the whitelist would
    // no longer limit how that input is opened.
    EXPECT_LT(whitelist, input);
    EXPECT_EQ(arguments.at(whitelist + 1), QStringLiteral("file"));
    EXPECT_EQ(arguments.mid(arguments.size() - 4),
        (QStringList {"image2pipe", "-vcodec", "mjpeg", "pipe:1"}));
}

TEST(FfmpegPosterFrameDecoder, AMissingProgramAFailedRunAHungChildAndFloodedOutputGiveNoFrame)
{
    QTemporaryDir dir;
    QtTimerService timers;
    struct Case {
        const char *name;
        QString program;
        int runs; // a failed exit is not tried again at second 0
    };
    // The expected runs follow from how each program ends. One that cannot start logs nothing, a
    // failed exit or 2,100,000 bytes of output ends the decode after one run, and a clean exit
    // without output is asked twice, at second 1 and then at second 0.
    const Case cases[] = {
        {"missing", dir.filePath(QStringLiteral("no-such-ffmpeg")), 0},
        {"exit3", fakeProgram(dir, QStringLiteral("exit3"), QStringLiteral("exit 3")), 1},
        {"flood", fakeProgram(dir, QStringLiteral("flood"), QStringLiteral("head -c 2100000 /dev/zero")), 1},
        {"silent", fakeProgram(dir, QStringLiteral("silent"), QStringLiteral("exit 0")), 2},
    };
    for (const Case &c : cases) {
        FfmpegPosterFrameDecoder decoder(c.program, timers);
        EXPECT_EQ(runTask(decoder.decode(QStringLiteral("/v/a.mp4"), 240)), std::nullopt) << c.name;
        EXPECT_EQ(runsOf(dir, QString::fromLatin1(c.name)), c.runs) << c.name;
    }
    // A child that never ends is killed at the time limit, in virtual time.
    FakeTime time;
    // The exec replaces the shell with sleep, so the process that gets killed is the one that
    // hangs, with no child left behind holding the output pipe.
    FfmpegPosterFrameDecoder hung(fakeProgram(dir, QStringLiteral("hung"), QStringLiteral("exec sleep 600")), time);
    auto decoding = SharedFuture<std::optional<QByteArray>>::fromTask(hung.decode(QStringLiteral("/v/a.mp4"), 240));
    // The log line shows that the child is really running before virtual time moves; the wait
    // itself is in real time.
    ASSERT_TRUE(testing::waitUntil([&] { return runsOf(dir, QStringLiteral("hung")) == 1; }));
    EXPECT_FALSE(decoding.isReady());
    time.advance(FfmpegPosterFrameDecoder::kDefaultTimeLimitMs);
    ASSERT_TRUE(testing::waitUntil([&] { return decoding.isReady(); }));
    EXPECT_EQ(runTask(decoding.toTask()), std::nullopt);
}

// A decoder whose answers the test hands out one by one.
struct HeldDecoder final : DesktopPosterFrameDecoder {
    struct Call {
        QString path;
        std::shared_ptr<SharedPromise<std::optional<QByteArray>>> answer;
    };
    std::vector<Call> calls;
    QCoro::Task<std::optional<QByteArray>> decode(QString path, int) override
    {
        // The promise is shared between the suspended coroutine and the list of calls, so a test
        // can answer by index, in whatever order it likes.
        auto answer = std::make_shared<SharedPromise<std::optional<QByteArray>>>();
        calls.push_back({path, answer});
        co_return co_await answer->future();
    }
};

TEST(DesktopVideoPosterFrames, SharesDecodesRunsTwoAtOnceAndForgetsFailures)
{
    auto decoder = std::make_shared<HeldDecoder>();
    DesktopVideoPosterFrames frames(decoder);
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

    // Four requests but three different keys: both requests for a.mp4 get the same future, b takes
    // the second slot and c has to wait.
    auto a1 = frames.frameFor(QStringLiteral("/a.mp4"), t, 10);
    auto a2 = frames.frameFor(QStringLiteral("/a.mp4"), t, 10);
    EXPECT_TRUE(a1 == a2);
    auto b = frames.frameFor(QStringLiteral("/b.mp4"), t, 10);
    auto c = frames.frameFor(QStringLiteral("/c.mp4"), t, 10);
    ASSERT_EQ(decoder->calls.size(), 2u);
    EXPECT_EQ(frames.active(), 2);
    EXPECT_EQ(frames.waiting(), 1);

    // Answering resumes the decode within this call, so the freed slot is already given to c when
    // the next line looks, without waiting for events.
    decoder->calls[0].answer->setValue(QByteArray("jpeg-a"));
    ASSERT_EQ(decoder->calls.size(), 3u); // c took a's slot
    EXPECT_EQ(decoder->calls[2].path, QStringLiteral("/c.mp4"));
    EXPECT_EQ(frames.active(), 2);
    EXPECT_EQ(runTask(a2.toTask()), QByteArray("jpeg-a"));

    decoder->calls[1].answer->setValue(std::nullopt); // b fails
    decoder->calls[2].answer->setValue(QByteArray());  // empty counts as nothing
    EXPECT_EQ(frames.active(), 0);
    EXPECT_EQ(runTask(b.toTask()), std::nullopt);
    EXPECT_EQ(runTask(c.toTask()), std::nullopt);
    // A failure leaves no entry behind, so a later request decodes again, while the good frame of
    // a.mp4 stays.
    EXPECT_FALSE(frames.contains(DesktopVideoPosterFrames::cacheKey(QStringLiteral("/b.mp4"), t, 10)));
    EXPECT_TRUE(frames.contains(DesktopVideoPosterFrames::cacheKey(QStringLiteral("/a.mp4"), t, 10)));

    frames.frameFor(QStringLiteral("/b.mp4"), t, 10); // tried again
    frames.frameFor(QStringLiteral("/a.mp4"), t.addSecs(1), 10); // changed file
    // Three decodes so far, plus b again and a.mp4 under a new time, make five.
    EXPECT_EQ(decoder->calls.size(), 5u);
    // The entry under the old time is still there, so this answers at once and starts no sixth
    // decode.
    EXPECT_EQ(frames.frameFor(QStringLiteral("/a.mp4"), t, 10).isReady(), true);
    EXPECT_EQ(decoder->calls.size(), 5u);
    // The two decodes still held end with the test.
    decoder->calls[3].answer->setValue(std::nullopt);
    decoder->calls[4].answer->setValue(std::nullopt);
    EXPECT_EQ(frames.active(), 0);
}

TEST(DesktopVideoPosterFrames, KeepsTheHundredTwentyMostRecentlyUsed)
{
    struct Instant final : DesktopPosterFrameDecoder {
        // Finishes without suspending, so the loop below leaves finished entries behind and
        // nothing waits for a slot.
        QCoro::Task<std::optional<QByteArray>> decode(QString path, int) override { co_return path.toUtf8(); }
    };
    DesktopVideoPosterFrames frames(std::make_shared<Instant>());
    const auto key = [](int i) { return DesktopVideoPosterFrames::cacheKey(QString("/%1.mp4").arg(i), std::nullopt, std::nullopt); };
    for (int i = 0; i < 120; ++i)
        frames.frameFor(QString("/%1.mp4").arg(i), std::nullopt, std::nullopt);
    // Using entry 0 again makes entry 1 the oldest, so the 121st key pushes out 1 and not 0.
    frames.frameFor(QStringLiteral("/0.mp4"), std::nullopt, std::nullopt); // now the most recent
    frames.frameFor(QStringLiteral("/120.mp4"), std::nullopt, std::nullopt);
    EXPECT_EQ(frames.size(), 120);
    EXPECT_TRUE(frames.contains(key(0)));
    EXPECT_FALSE(frames.contains(key(1)));
    EXPECT_TRUE(frames.contains(key(120)));
    // The parts are joined by NUL characters, which a file path cannot contain, and an absent
    // value is written as null.
    EXPECT_EQ(key(3), QStringLiteral("/3.mp4") + QChar(0) + "null" + QChar(0) + "null");
}

TEST(DesktopVideoPosterFrames, DecodesOnlyImagesThatClaimASmallSize)
{
    // Encodes a plain red picture in memory, so that the sizes below are ones a real image header
    // claims.
    const auto encoded = [](int w, int h, const char *format) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    };
    // The limit is inclusive: a width of 1024 passes and 1025 does not. The 3000 high picture
    // shows that height is bounded as well as width.
    EXPECT_TRUE(decodeBoundedPosterImage(encoded(1024, 20, "PNG")));
    EXPECT_FALSE(decodeBoundedPosterImage(encoded(1025, 20, "PNG")));
    EXPECT_FALSE(decodeBoundedPosterImage(encoded(20, 3000, "JPEG")));
    EXPECT_FALSE(decodeBoundedPosterImage(QByteArray("not an image")));
}

} // namespace
} // namespace quintrel
