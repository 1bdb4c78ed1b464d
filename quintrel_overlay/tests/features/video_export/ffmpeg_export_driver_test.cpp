/*
 * Runs the export driver against a real ffmpeg and checks the rules around it: bitrates, stderr
 * tails, media info parsing and frame pipelining. The fixture makes a new clip in a temporary
 * directory for each test. chunk() describes an export that reads this clip, while frames()
 * supplies raw overlay pictures that driver.run() pulls and feeds to ffmpeg. Results are judged
 * from outside, by probing the written file, or by the type and text of the exception. The Rules
 * tests need neither clip nor process.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_driver.h"
#include "quintrel_overlay/tests/features/video_export/ffmpeg_test_clips.h"

#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::ffmpegForTests;
using testing::expectH264Picture;
using testing::ffprobeMedia;
using testing::makeTestClip;
using testing::runTask;

class FfmpegExportDriverTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes gtest skip the test body, so no test runs without a
    // directory, an ffmpeg and a clip. The clip is 160 x 90, two seconds long and has an audio
    // track.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_FALSE(ffmpegForTests().isEmpty());
        m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
        ASSERT_TRUE(makeTestClip(m_clip, 160, 90, 2000, true));
    }

    FfmpegExportCommand chunk(qint64 durationMs, bool withAudio = true) const
    {
        FfmpegExportCommand command;
        command.inputPath = m_clip;
        command.outputPath = m_dir.filePath(QStringLiteral("chunk.mp4"));
        command.width = 160;
        command.height = 90;
        command.encoder = FfmpegVideoEncoder::x264;
        command.videoBitrate = exportVideoBitrate(FfmpegVideoCodec::h264, 160, 90);
        // Starting 500 ms in, a 1000 ms chunk ends at 1500 ms, well inside the 2000 ms clip, so
        // the source cannot run dry before the planned frames are made.
        command.inputStartMs = 500;
        command.durationMs = durationMs;
        command.withAudio = withAudio;
        return command;
    }

    // Frames rendered on workers; frame badIndex (if any) is one byte short.
    static FfmpegPipelinedFrames frames(int count, int badIndex = -1)
    {
        return FfmpegPipelinedFrames(count, [badIndex](int index) -> QCoro::Task<QByteArray> {
            // Captures by value, since the closure is moved to a worker thread and must not refer
            // back to the coroutine's variables.
            auto paint = [index, badIndex] {
                QByteArray frame(160 * 90 * 4 - (index == badIndex ? 1 : 0), char(0));
                // Byte 3 of each four-byte pixel is its alpha. Odd frames are fully clear and even
                // ones half opaque black, so consecutive frames differ.
                for (qsizetype i = 3; i < frame.size(); i += 4)
                    frame[i] = char(index % 2 ? 0 : 128); // alpha
                return frame;
            };
            co_return co_await runOnWorker(std::move(paint));
        });
    }

    QTemporaryDir m_dir;
    QString m_clip;
    QtTimerService m_timers;
};

TEST_F(FfmpegExportDriverTest, ChunkWithOverlayFramesIsAPlayableYuv420Mp4)
{
    FfmpegExportDriver driver(ffmpegForTests(), m_timers);
    auto overlay = frames(30);
    int lastCount = 0;
    // 1000 ms with 30 planned frames means 30 fps. The callback receives a running count of frames
    // written, so its last value must be the full 30.
    runTask(driver.run(chunk(1000), overlay, {}, 30, [&](int n) { lastCount = n; }));
    EXPECT_EQ(lastCount, 30);
    const auto probed = ffprobeMedia(m_dir.filePath(QStringLiteral("chunk.mp4")));
    expectH264Picture(probed, 160, 90);
    EXPECT_EQ(probed.frames, 30);
    // The tolerance is one frame plus 30 ms, about 0.063 s.
    EXPECT_NEAR(probed.durationS, 1.0, 1.0 / 30 + 0.03);
    EXPECT_TRUE(probed.hasAudio);

    // The second run needs a new frame source, as the first has been consumed. It writes to the
    // same chunk.mp4, so finding no audio also shows that the earlier file was replaced.
    auto silentFrames = frames(30);
    runTask(driver.run(chunk(1000, false), silentFrames, {}, 30));
    EXPECT_FALSE(ffprobeMedia(m_dir.filePath(QStringLiteral("chunk.mp4"))).hasAudio);
}

TEST_F(FfmpegExportDriverTest, AFrameOfTheWrongSizeStopsTheRunNamingIt)
{
    FfmpegExportDriver driver(ffmpegForTests(), m_timers);
    auto overlay = frames(30, 12);
    int written = 0;
    // Caught by hand because the message is checked too: 160 * 90 * 4 is 57600 bytes, and frame 12
    // is made one byte short.
    try {
        runTask(driver.run(chunk(1000), overlay, {}, 30, [&](int n) { written = n; }));
        FAIL() << "expected the frame size error";
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Overlay frame 12 is 57599 bytes; rawvideo requires exactly 57600. "
                                 "A short frame shears every frame after it."));
    }
    // Indices start at 0, so frames 0 to 11 were written before the bad one: a count of 12.
    EXPECT_EQ(written, 12);
}

TEST_F(FfmpegExportDriverTest, ExitZeroWellShortOfThePlannedFramesFailsTheChunk)
{
    FfmpegExportDriver driver(ffmpegForTests(), m_timers);
    // Ten frames short of the planned 30 must fail the chunk, although ffmpeg itself ends
    // normally. One frame short, 29 of 30, is still accepted below.
    auto overlay = frames(20);
    EXPECT_THROW(runTask(driver.run(chunk(1000), overlay, {}, 30)), FfmpegExportException);
    auto enough = frames(29);
    EXPECT_NO_THROW(runTask(driver.run(chunk(1000), enough, {}, 30)));
}

TEST_F(FfmpegExportDriverTest, FfmpegFailureAndCancelAreTheirOwnErrors)
{
    FfmpegExportDriver driver(ffmpegForTests(), m_timers);
    FfmpegExportCommand missing = chunk(1000);
    missing.inputPath = m_dir.filePath(QStringLiteral("absent.mp4"));
    auto overlay = frames(30);
    try {
        runTask(driver.run(missing, overlay, {}, 30));
        FAIL() << "expected an ffmpeg failure";
    } catch (const FfmpegExportException &e) {
        EXPECT_NE(e.exitCode(), 0);
        // The stderr text kept in the exception must not reveal the directory of the user's files,
        // even though the missing input's path lies in it.
        EXPECT_FALSE(e.stderrTail().contains(m_dir.path()));
    }

    CancelSource cancel;
    // Asking for frame 3 cancels the run from inside the frame source, while ffmpeg is still
    // waiting for input. Cancelling has its own exception type, so callers can tell it from an
    // ffmpeg failure.
    auto slow = FfmpegPipelinedFrames(30, [&cancel](int index) -> QCoro::Task<QByteArray> {
        if (index == 3)
            cancel.cancel();
        co_return QByteArray(160 * 90 * 4, char(0));
    });
    EXPECT_THROW(runTask(driver.run(chunk(1000), slow, cancel.token(), 30)), FfmpegExportAborted);
}

TEST_F(FfmpegExportDriverTest, EncodersListTrialsAndProbe)
{
    FfmpegExportDriver driver(ffmpegForTests(), m_timers);
    const QSet<QString> encoders = runTask(driver.probeEncoders());
    EXPECT_TRUE(encoders.contains(QStringLiteral("libx264")));
    EXPECT_FALSE(encoders.contains(QStringLiteral("aac"))); // audio encoder

    EXPECT_TRUE(runTask(driver.tryEncoder(FfmpegVideoEncoder::x264, {}, 320, 180)).succeeded());
    // Expects the machine running the test to be unable to encode with h264Amf. A refused trial is
    // returned as text in failure and does not throw.
    const FfmpegEncoderTrial refused = runTask(driver.tryEncoder(FfmpegVideoEncoder::h264Amf, {}, 320, 180));
    ASSERT_TRUE(refused.failure);
    EXPECT_FALSE(refused.failure->isEmpty());
    // The token is cancelled before the trial begins. Unlike run(), tryEncoder() reports this in
    // its result instead of throwing.
    CancelSource cancelled;
    cancelled.cancel();
    EXPECT_TRUE(runTask(driver.tryEncoder(FfmpegVideoEncoder::x264, cancelled.token(), 320, 180)).cancelled);
    FfmpegExportDriver absent(m_dir.filePath(QStringLiteral("no-ffmpeg")), m_timers);
    EXPECT_EQ(runTask(absent.tryEncoder(FfmpegVideoEncoder::x264, {}, 320, 180)).failure,
              QStringLiteral("ffmpeg did not start (error 2)"));

    const auto info = runTask(driver.probeMedia(m_clip));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->frameSize, (FfmpegFrameSize{160, 90}));
    EXPECT_TRUE(info->hasAudio);
    ASSERT_TRUE(info->durationUs);
    EXPECT_NEAR(double(*info->durationUs), 2'000'000.0, 50'000.0);

    const QString rotated = m_dir.filePath(QStringLiteral("rotated.mp4"));
    const QString upright = m_dir.filePath(QStringLiteral("upright.mp4"));
    // Made without audio, so the rotated copy also serves as the case where hasAudio must be
    // false.
    ASSERT_TRUE(makeTestClip(upright, 160, 90, 500, false));
    // the rotation tag only becomes a display matrix on a stream copy
    ASSERT_EQ(runTask(runFfmpegToEnd(ffmpegForTests(), {"-loglevel", "error", "-i", upright, "-c", "copy",
                                                        "-metadata:s:v:0", "rotate=90", rotated}))
                  .exit.exitCode,
              0);
    const auto turned = runTask(driver.probeMedia(rotated));
    ASSERT_TRUE(turned);
    // The stream copy leaves the stored picture at 160 x 90, so the swapped size can only come
    // from the rotation: probeMedia() reports the size as displayed.
    EXPECT_EQ(turned->frameSize, (FfmpegFrameSize{90, 160}));
    EXPECT_FALSE(turned->hasAudio);
    EXPECT_EQ(runTask(driver.probeMedia(m_dir.filePath(QStringLiteral("absent.mp4")))), std::nullopt);
}

TEST_F(FfmpegExportDriverTest, AFullDiskIsAStorageFailure)
{
    FfmpegExportDriver driver(ffmpegForTests(), m_timers);
    std::exception_ptr failure;
    try {
        // On Linux every write to /dev/full fails with "no space left". The format is named
        // explicitly because that path has no extension to infer it from.
        runTask(driver.runArguments({"-hide_banner", "-loglevel", "error", "-y", "-i", m_clip, "-c", "copy", "-f",
                                     "mpegts", "/dev/full"}));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_TRUE(isStorageFullFailure(failure));
    // An exhausted disk quota counts as full storage too, while an ordinary ffmpeg error does not.
    EXPECT_TRUE(isStorageFullFailure(std::make_exception_ptr(std::system_error(EDQUOT, std::generic_category()))));
    EXPECT_FALSE(isStorageFullFailure(std::make_exception_ptr(FfmpegExportException(1, QStringLiteral("Invalid data")))));
}

TEST(FfmpegExportDriverRules, BitratesAndStderrTail)
{
    struct Case {
        FfmpegVideoCodec codec;
        int w, h;
        QString bitrate;
    };
    // The expected rates follow the pixel count from 20M and 12M at 1920 x 1080. 2560 x 1440 has
    // 1.78 times the pixels, so 35.6 becomes 36 and 21.3 becomes 22, which rounding to nearest
    // would not give. The smaller 720 x 1280 still gets 20M.
    for (const Case &c : QList<Case>{{FfmpegVideoCodec::h264, 1920, 1080, "20M"},
                                     {FfmpegVideoCodec::hevc, 1920, 1080, "12M"},
                                     {FfmpegVideoCodec::h264, 3840, 2160, "80M"},
                                     {FfmpegVideoCodec::hevc, 3840, 2160, "48M"},
                                     {FfmpegVideoCodec::h264, 720, 1280, "20M"},
                                     {FfmpegVideoCodec::h264, 2560, 1440, "36M"},
                                     {FfmpegVideoCodec::hevc, 2560, 1440, "22M"}})
        EXPECT_EQ(exportVideoBitrate(c.codec, c.w, c.h), c.bitrate) << c.w << "x" << c.h;

    QStringList lines;
    for (int i = 1; i <= 100; ++i)
        lines << QStringLiteral("line %1 /srv/media/in.mp4").arg(i);
    lines << QStringLiteral("  ");
    const auto failure = FfmpegExportException::fromStderr(1, {QStringLiteral("/usr/bin/ffmpeg")}, lines);
    EXPECT_TRUE(failure.stderrTail().startsWith(QStringLiteral("line 62 ")));
    EXPECT_FALSE(failure.stderrTail().contains(QStringLiteral("/srv/media")));
    EXPECT_TRUE(failure.finalLine().startsWith(QStringLiteral("line 100 ")));
    EXPECT_TRUE(FfmpegExportException(1, QStringLiteral("av_interleaved_write_frame(): No space left on device"))
                    .isStorageFull());
}

TEST(FfmpegExportDriverRules, MediaInfoParser)
{
    const QString head = QStringLiteral("Input #0, mov,mp4, from 'x.mp4':\n");
    const QString video = QStringLiteral("  Stream #0:0[0x1](und): Video: h264 (High), yuv420p(tv, bt709, progressive), "
                                         "1920x1080 [SAR 1:1 DAR 16:9], 20000 kb/s, 30 fps\n");
    const auto parse = [&](const QString &body) { return parseFfmpegMediaInfo(head + body); };

    // One minute and 2.5 seconds is 62,500,000 µs. A quarter turn in either notation would swap
    // the sides, here from 1920 x 1080 to 1080 x 1920.
    auto info = parse(QStringLiteral("  Duration: 00:01:02.5, start: 0.0\n") + video
                      + QStringLiteral("    Side data:\n      displaymatrix: rotation of -90.00 degrees\n"
                                       "  Stream #0:1: Audio: aac, 48000 Hz\n"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->durationUs, 62'500'000);
    EXPECT_EQ(info->frameSize, (FfmpegFrameSize{1080, 1920}));
    EXPECT_TRUE(info->hasAudio);

    // A half turn keeps width and height as they are, and an unknown duration leaves the rest of
    // the result usable.
    info = parse(QStringLiteral("  Duration: N/A\n") + video + QStringLiteral("      rotate          : 180\n"));
    EXPECT_EQ(info->durationUs, std::nullopt);
    EXPECT_EQ(info->frameSize, (FfmpegFrameSize{1920, 1080}));
    EXPECT_FALSE(info->hasAudio);

    // A zero duration is treated as unknown, and a second video stream must not replace the size
    // taken from the first.
    info = parse(QStringLiteral("  Duration: 00:00:00.00\n") + video
                 + QStringLiteral("  Stream #0:2: Video: mjpeg, 640x480, 1 fps\n"));
    EXPECT_EQ(info->durationUs, std::nullopt);
    EXPECT_EQ(info->frameSize, (FfmpegFrameSize{1920, 1080}));

    EXPECT_EQ(parseFfmpegMediaInfo(QStringLiteral("x.mp4: No such file or directory\n")), std::nullopt);
}

TEST(FfmpegExportDriverRules, PipelinedFramesRenderAtMostSixAhead)
{
    int started = 0;
    int maxAhead = 0;
    int delivered = 0;
    FfmpegPipelinedFrames frames(20, [&](int index) -> QCoro::Task<QByteArray> {
        ++started;
        // A frame being handed over is counted in delivered only after next() returns. Six
        // rendered ahead plus that one give the limit of 7 checked at the end.
        maxAhead = std::max(maxAhead, started - delivered);
        co_await nextLoopTurn();
        // Rendering ahead can hit this error before the earlier frames are consumed. It must
        // surface only at its own turn, after frames 0 to 14 have arrived in order, hence 15
        // delivered.
        if (index == 15)
            throw std::runtime_error("render failed");
        co_return QByteArray::number(index);
    });
    auto drain = [&]() -> QCoro::Task<> {
        while (auto frame = co_await frames.next()) {
            EXPECT_EQ(frame->toInt(), delivered);
            ++delivered;
        }
    };
    EXPECT_THROW(runTask(drain()), std::runtime_error);
    EXPECT_EQ(delivered, 15);
    EXPECT_LE(maxAhead, 7);
}

} // namespace
} // namespace quintrel
