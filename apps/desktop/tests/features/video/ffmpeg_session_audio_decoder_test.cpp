/*
 * Checks how audio is probed, cut into windows of samples and encoded by way of the ffmpeg
 * program. The first tests need no ffmpeg: they feed a written report to the parser, compare the
 * argument list, or put a shell script or a missing program in ffmpeg's place. The
 * FfmpegSessionAudioMedia tests make real files with ffmpeg and run the decoder on them. Times are
 * in microseconds throughout, and decoded samples are interleaved stereo floats, so a window holds
 * two values per frame.
 */
#include "apps/desktop/features/video/ffmpeg_session_audio_decoder.h"

#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_overlay/tests/features/video_export/ffmpeg_test_clips.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::ffmpegForTests;
using testing::runTask;

// Turns the exception into a value that can be compared. Only SessionAudioException is caught;
// another type passes through and fails the test. When nothing is thrown the failure is recorded
// first, so the value returned afterwards cannot make a test pass.
SessionAudioFailure decoderFailureOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const SessionAudioException &e) {
        return e.failure();
    }
    ADD_FAILURE() << "no failure";
    return SessionAudioFailure::unavailable;
}

TEST(FfmpegSessionAudioProbeReport, ReadsTheInputStreamsOnly)
{
    const QString report = QStringLiteral(
        "Input #0, mov,mp4, from 'a.m4a':\n"
        "  Duration: 01:02:03.5, start: 0.000000, bitrate: 130 kb/s\n"
        "  Stream #0:0(und): Audio: aac (LC), 48000 Hz, 5.1, fltp, 384 kb/s (default)\n"
        "  Stream #0:1(und): Audio: aac (LC), 44100 Hz, stereo, fltp, 128 kb/s\n"
        "  Stream #0:2: Audio: pcm_s16le, 8000 Hz, 1 channels, s16, 128 kb/s\n"
        "  Stream #0:3: Video: h264, yuv420p, 1920x1080\n"
        "Stream mapping:\n  Stream #0:1 -> #0:0 (aac -> pcm)\n"
        "Output #0, null, to 'pipe:':\n"
        "  Stream #0:0: Audio: pcm_s16le, 44100 Hz, mono, s16, 705 kb/s\n");
    const QList<AudioStreamInfo> streams = parseFfmpegSessionAudioProbe(report);
    // 01:02:03.5 is 3723.5 seconds, or 3'723'500'000 microseconds. The 5.1 stream is left out, but
    // the streams after it keep their own numbers, 1 and 2. The video stream, the mapping line and
    // the mono stream under "Output" add nothing.
    const QList<AudioStreamInfo> expected{{1, 3'723'500'000, 2}, {2, 3'723'500'000, 1}};
    EXPECT_EQ(streams, expected);
}

TEST(FfmpegSessionAudioProbeReport, NoDurationIsAnInvalidFile)
{
    // Both a duration of "N/A" beside a valid audio stream and an entirely empty report must be
    // refused.
    for (const QString &report :
        {QStringLiteral("  Duration: N/A, bitrate: N/A\n  Stream #0:0: Audio: pcm, 8000 Hz, mono,"), QString()}) {
        EXPECT_EQ(decoderFailureOf([&] { parseFfmpegSessionAudioProbe(report); }), SessionAudioFailure::invalidFile);
    }
}

TEST(FfmpegSessionAudioDecoder, DecodeArgumentsSeekBeforeTheInputWithSixDecimals)
{
    const QStringList args = ffmpegSessionAudioDecodeArguments(QStringLiteral("/a b.wav"), 1, 1'500'000, 10'000'000, 8000);
    // With -ss ahead of -i, ffmpeg seeks in the input instead of decoding and discarding
    // everything before the start. 1'500'000 microseconds become "1.500000". In 0:a:1 the stream
    // number counts audio streams only, and the path with a space needs no quotes because it is an
    // argument of its own.
    const QStringList expected{"-hide_banner", "-loglevel", "error", "-nostdin", "-ss", "1.500000", "-i", "/a b.wav",
                               "-t", "10.000000", "-map", "0:a:1", "-vn", "-af", "aresample=8000:async=1:first_pts=0",
                               "-ac", "2", "-ar", "8000", "-f", "f32le", "pipe:1"};
    EXPECT_EQ(args, expected);
}

TEST(FfmpegSessionAudioDecoder, RefusesBadWindowsWithoutStartingFfmpeg)
{
    // A program that does not exist would fail to start, so reaching invalidFile proves no start.
    QtTimerService timers;
    FfmpegSessionAudioDecoder decoder(QStringLiteral("/nonexistent/ffmpeg"), &timers);
    struct Case { qint64 start; qint64 duration; int rate; int stream; };
    // Each case breaks one limit: a duration above 10'000'000 or of 0, a rate below 8000 or above
    // 48'000, a negative start, a negative stream.
    for (const Case c : {Case{0, 10'000'001, 8000, 0}, Case{0, 1000, 7999, 0}, Case{0, 1000, 48'001, 0},
                         Case{-1, 1000, 8000, 0}, Case{0, 0, 8000, 0}, Case{0, 1000, 8000, -1}}) {
        EXPECT_EQ(decoderFailureOf([&] { runTask(decoder.decode("x.wav", c.stream, c.start, c.duration, c.rate)); }),
                  SessionAudioFailure::invalidFile)
            << c.duration << " " << c.rate;
    }
    // A window exactly on the limits, the longest duration at the lowest rate, passes the checks
    // and gets as far as starting the program, which then fails with a different exception.
    EXPECT_THROW(runTask(decoder.decode("x.wav", 0, 0, 10'000'000, 8000)), FfmpegProcessStartError);
}

TEST(FfmpegSessionAudioDecoder, OutputMustBeWholeStereoFrames)
{
    QTemporaryDir dir;
    // Writes a script that ignores its arguments and prints the given bytes without a newline. It
    // has to be closed before it is run, so that its text is on disk and it is no longer open for
    // writing.
    const auto fakeFfmpeg = [&](const char *name, const char *bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("#!/bin/sh\nprintf '") + bytes + "'\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    QtTimerService timers;
    // A stereo frame is two 4-byte floats, 8 bytes, so 12 bytes are one and a half frames and are
    // refused. No output at all is a whole number of frames, zero, and gives an empty window that
    // still carries the requested start and rate.
    FfmpegSessionAudioDecoder twelve(fakeFfmpeg("twelve", "abcdefghijkl"), &timers);
    EXPECT_EQ(decoderFailureOf([&] { runTask(twelve.decode("x.wav", 0, 0, 1000, 8000)); }),
              SessionAudioFailure::invalidFile);
    FfmpegSessionAudioDecoder empty(fakeFfmpeg("empty", ""), &timers);
    const AudioPcmWindow window = runTask(empty.decode("x.wav", 0, 250'000, 1000, 8000));
    EXPECT_TRUE(window.samples.empty());
    EXPECT_EQ(window.startUs, 250'000);
    EXPECT_EQ(window.sampleRate, 8000);
}

class FfmpegSessionAudioMedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test gets to use ffmpeg
        // when it is missing.
        ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    }
    // The output path goes last, as ffmpeg applies the options before a file name to that file.
    // Returns false when ffmpeg exits with an error, so callers have to check it.
    bool make(const QString &path, const QStringList &inputsAndOptions)
    {
        QStringList args{"-hide_banner", "-loglevel", "error", "-y"};
        args << inputsAndOptions << path;
        return runTask(runFfmpegToEnd(ffmpegForTests(), args)).exit.exitCode == 0;
    }
    QTemporaryDir m_dir;
    QtTimerService m_timers;
};

TEST_F(FfmpegSessionAudioMedia, ProbesRealFilesAndKeepsTrueOrdinals)
{
    FfmpegSessionAudioDecoder decoder(ffmpegForTests(), &m_timers);
    const QString wav = m_dir.filePath("mono.wav");
    ASSERT_TRUE(make(wav, {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=2", "-ac", "1"}));
    const QString flac = m_dir.filePath("stereo.flac");
    ASSERT_TRUE(make(flac, {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=1.5", "-ac", "2"}));
    const QString twoStreams = m_dir.filePath("two.m4a");
    // The first stream is made 5.1 and only the second is set to stereo. The probe must therefore
    // report one stream, and with index 1 rather than 0, since decoding selects a stream by that
    // number.
    ASSERT_TRUE(make(twoStreams, {"-f", "lavfi", "-i", "sine=f=300:r=48000:d=1", "-f", "lavfi", "-i",
                                  "sine=f=500:r=48000:d=1", "-filter_complex", "[0:a]pan=5.1|c0=c0|c1=c0[s]", "-map",
                                  "[s]", "-map", "1:a", "-ac:a:1", "2", "-c:a", "aac"}));
    // A name that is not UTF-8 must still probe.
    const QString latin1 = QFile::decodeName(QByteArray(QFile::encodeName(m_dir.path())) + "/caf\xe9.wav");
    ASSERT_TRUE(QFile::copy(wav, latin1));

    const QList<AudioStreamInfo> mono = runTask(decoder.probe(wav));
    ASSERT_EQ(mono.size(), 1);
    EXPECT_EQ(mono[0].channels, 1);
    EXPECT_EQ(mono[0].durationUs, 2'000'000);
    const QList<AudioStreamInfo> stereo = runTask(decoder.probe(flac));
    ASSERT_EQ(stereo.size(), 1);
    EXPECT_EQ(stereo[0].channels, 2);
    const QList<AudioStreamInfo> two = runTask(decoder.probe(twoStreams));
    ASSERT_EQ(two.size(), 1);
    EXPECT_EQ(two[0].streamIndex, 1);
    EXPECT_EQ(two[0].channels, 2);
    EXPECT_EQ(runTask(decoder.probe(latin1)).size(), 1);

    // A file without sound is valid and gives an empty list, while a file that is not media at all
    // is a failure.
    const QString silentVideo = m_dir.filePath("silent.mp4");
    ASSERT_TRUE(testing::makeTestClip(silentVideo, 64, 64, 500, false));
    EXPECT_TRUE(runTask(decoder.probe(silentVideo)).isEmpty());
    const QString notMedia = m_dir.filePath("notes.wav");
    QFile f(notMedia);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not audio");
    f.close();
    EXPECT_EQ(decoderFailureOf([&] { runTask(decoder.probe(notMedia)); }), SessionAudioFailure::invalidFile);
}

TEST_F(FfmpegSessionAudioMedia, DecodesAMonoWindowOnBothChannelsAndEncodesAMix)
{
    FfmpegSessionAudioDecoder decoder(ffmpegForTests(), &m_timers);
    const QString wav = m_dir.filePath("tone.wav");
    ASSERT_TRUE(make(wav, {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=3", "-ac", "1"}));
    const AudioPcmWindow window = runTask(decoder.decode(wav, 0, 1'000'000, 1'000'000, 8000));
    // One second at 8000 frames, with two channels, makes 16'000 samples.
    ASSERT_EQ(window.samples.size(), 16'000u);
    EXPECT_EQ(window.startUs, 1'000'000);
    float peak = 0;
    // Steps over pairs: a mono source must arrive with the same value on the left and the right.
    // Silence would pass that as well, so the peak is checked afterwards.
    for (size_t i = 0; i < window.samples.size(); i += 2) {
        EXPECT_EQ(window.samples[i], window.samples[i + 1]);
        peak = std::max(peak, std::abs(window.samples[i]));
    }
    EXPECT_GT(peak, 0.05f);
    // Past the end: fewer frames, not a failure.
    EXPECT_LT(runTask(decoder.decode(wav, 0, 2'500'000, 1'000'000, 8000)).samples.size(), 16'000u);
    // The file has a single audio stream, so stream 3 does not exist.
    EXPECT_EQ(decoderFailureOf([&] { runTask(decoder.decode(wav, 3, 0, 1'000'000, 8000)); }),
              SessionAudioFailure::invalidFile);

    const QString m4a = m_dir.filePath("mix.m4a");
    runTask(decoder.encodeMix(wav, m4a));
    const testing::ProbedMedia probed = testing::ffprobeMedia(m4a);
    EXPECT_TRUE(probed.hasAudio);
    // The tolerance leaves room for the padding that AAC adds around the sound.
    EXPECT_NEAR(probed.durationS, 3.0, 0.1);
    EXPECT_EQ(decoderFailureOf([&] { runTask(decoder.encodeMix(m_dir.filePath("missing.wav"), m4a + "2")); }),
              SessionAudioFailure::invalidFile);
}

TEST_F(FfmpegSessionAudioMedia, WavWindowsAtTheirOwnRateMatchWhatFfmpegDelivers)
{
    FfmpegSessionAudioDecoder decoder(ffmpegForTests(), &m_timers);
    // The requested rate equals the rate of the files, so nothing is resampled and the decoder's
    // samples can be compared one by one with ffmpeg's output for the same arguments.
    for (const char *format : {"pcm_s16le", "pcm_s24le", "pcm_f32le"}) {
        for (const int channels : {1, 2}) {
            const QString wav = m_dir.filePath(QStringLiteral("%1-%2.wav").arg(format).arg(channels));
            ASSERT_TRUE(make(wav, {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=3", "-ac", QString::number(channels),
                                   "-c:a", format}));
            // The second window starts at 2.5 seconds of a 3-second file, so only half a second,
            // about 24'000 frames, is there to deliver. It shows whether both sides stop at the
            // same frame.
            for (const auto &[start, duration] : {std::pair<qint64, qint64> {0, 1'000'000}, {2'500'000, 1'000'000}}) {
                const AudioPcmWindow direct = runTask(decoder.decode(wav, 0, start, duration, 48'000));
                const FfmpegRunResult viaFfmpeg = runTask(runFfmpegToEnd(
                    ffmpegForTests(), ffmpegSessionAudioDecodeArguments(wav, 0, start, duration, 48'000)));
                const std::vector<float> expected = decodeLittleEndianFloat32(viaFfmpeg.standardOutput);
                // Equal lengths come first because the loop below indexes both lists by the length
                // of the expected one.
                ASSERT_EQ(direct.samples.size(), expected.size()) << format << channels << " " << start;
                // One step of 16-bit audio is 1/32768, about 0.00003, so a limit of 0.000001
                // catches samples that are a single step off. The assertion ends the test at the
                // first difference instead of reporting thousands.
                for (size_t i = 0; i < expected.size(); ++i)
                    ASSERT_NEAR(direct.samples[i], expected[i], 1e-6) << format << channels << " at " << i << " " << direct.samples[i] << " vs " << expected[i] << " next " << (i + 2 < expected.size() ? expected[i + 2] : 0);
            }
        }
    }
}

} // namespace
} // namespace quintrel
