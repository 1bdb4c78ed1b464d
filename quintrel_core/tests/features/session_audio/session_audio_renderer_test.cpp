/*
 * Renders short mixes with decoders that compute each sample from its time, so the expected 16-bit
 * values can be worked out by hand. A test gives SessionAudioRenderer a list of intervals with
 * their sources, then reads the written WAV file back as interleaved left and right samples at 48
 * kHz, after a 44-byte header. The fixture supplies a temporary folder for the output and lists
 * partial files left in it. The failure test puts an older mix at the output path first, since a
 * failed render must not disturb it.
 */
#include "quintrel_core/features/session_audio/data/session_audio_renderer.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/ffmpeg_process.h"
#include "quintrel_core/tests/features/session_audio/session_audio_test_wav.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quintrel {
namespace {

using testing::runTask;
using testing::ScriptedAudioDecoder;

// Every window carries f(file position in µs, channel) at the asked rate.
std::shared_ptr<ScriptedAudioDecoder> signalDecoder(std::function<float(qint64, int)> f, int reportedRate = 0)
{
    // The signal depends on the position in the file and not on the place within a window, so it
    // runs on without a jump however the renderer divides its requests. A reportedRate of 0 means
    // the asked rate; another value makes the window claim a rate that was not asked for.
    return std::make_shared<ScriptedAudioDecoder>(
        [f, reportedRate](const QString &, int, qint64 start, qint64 duration, int rate) {
            AudioPcmWindow w;
            // Whole frames only: 500'000 µs at 48'000 Hz gives 24'000 frames, and a fraction of a
            // frame is dropped.
            const qint64 frames = duration * rate / 1'000'000;
            w.samples.resize(size_t(frames * 2));
            for (qint64 k = 0; k < frames; ++k)
                for (int c = 0; c < 2; ++c)
                    w.samples[size_t(2 * k + c)] = f(start + k * 1'000'000 / rate, c);
            w.startUs = start;
            w.sampleRate = reportedRate ? reportedRate : rate;
            return w;
        });
}

SessionAudioTrack renderTrack(const QString &id, qint64 offsetUs, qint64 durationUs,
                              SessionAudioTrackFields extra = {})
{
    // The caller's extra fields go in first, so the id, fingerprint, enabled flag, duration and
    // offset set below win over the same fields in extra.
    SessionAudioTrackFields f = std::move(extra);
    f.id = id;
    f.fingerprint = QStringLiteral("fp-") + id;
    f.enabled = true;
    f.durationUs = durationUs;
    f.mapping.offsetUs = offsetUs;
    return SessionAudioTrack(f);
}

// Frame n has its left sample at index 2n and its right sample at 2n + 1. The bytes are copied as
// they lie, so this needs a little-endian host, as WAV samples are little-endian.
std::vector<qint16> renderedSamples(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // A file shorter than the header would give a negative size, which turns into a huge one as
    // size_t; the lower bound of 0 makes it an empty list.
    std::vector<qint16> out(size_t(std::max<qsizetype>(0, bytes.size() - 44) / 2));
    std::memcpy(out.data(), bytes.constData() + 44, out.size() * 2);
    return out;
}

// Write errors are not SessionAudioException and pass through, so the full-disk case checks for
// FileWriteError itself.
SessionAudioFailure renderFailure(SessionAudioRenderer &renderer, QList<AudioRenderInterval> intervals,
                                  const QString &out, SessionAudioCancelCheck cancel = {})
{
    try {
        runTask(renderer.render(std::move(intervals), std::move(cancel), out));
    } catch (const SessionAudioException &e) {
        return e.failure();
    }
    ADD_FAILURE() << "no failure";
    return SessionAudioFailure::unavailable;
}

class SessionAudioRendererTest : public ::testing::Test {
protected:
    QStringList partials() const
    {
        return QDir(m_dir.path()).entryList({"*.partial"}, QDir::Files | QDir::Hidden);
    }
    QString out(const char *name = "mix.wav") const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
};

TEST_F(SessionAudioRendererTest, SilenceAndFrameCounts)
{
    SessionAudioRenderer renderer(signalDecoder([](qint64, int) { return 0.5f; }));
    // The second interval is shorter than one frame and adds nothing: one second is 48'000 frames
    // of 2 channels with 2 bytes each, 192'000 bytes. With no sources the decoder's 0.5 must not
    // be heard.
    runTask(renderer.render({{0, 1'000'000, {}}, {5, 10, {}}}, {}, out()));
    QFile file(out());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), 44 + 192'000);
    EXPECT_EQ(bytes.left(44), SessionAudioRenderer::wavHeader(48'000));
    EXPECT_EQ(bytes.mid(44), QByteArray(192'000, 0));

    const QString ffprobe = QStandardPaths::findExecutable("ffprobe");
    // This outside check of the header runs just where ffprobe is installed; elsewhere the test
    // goes on without it.
    if (!ffprobe.isEmpty()) {
        const FfmpegRunResult probed = runTask(runFfmpegToEnd(ffprobe, {"-v", "error", "-show_entries",
            "stream=sample_rate,channels:format=duration", "-of", "csv=p=0", out()}));
        EXPECT_EQ(QString::fromUtf8(probed.standardOutput).simplified(), "48000,2 1.000000");
    }

    // At 48 kHz, 10 µs is 0.48 of a frame, so the first list has no frame to write. The second is
    // refused for its empty interval although the other lasts 5 s, and the third has no intervals.
    for (const QList<AudioRenderInterval> &bad : {QList<AudioRenderInterval>{{0, 10, {}}},
                                                  QList<AudioRenderInterval>{{0, 5'000'000, {}}, {0, 0, {}}},
                                                  QList<AudioRenderInterval>{}}) {
        EXPECT_EQ(renderFailure(renderer, bad, out("bad.wav")), SessionAudioFailure::invalidFile);
    }
    EXPECT_FALSE(QFile::exists(out("bad.wav")));
}

TEST_F(SessionAudioRendererTest, PlacesTracksByTheirMappingAndEndsThemAtTheirLength)
{
    auto decoder = signalDecoder([](qint64, int) { return 0.25f; });
    SessionAudioRenderer renderer(decoder);
    // Starts 2 s into the session; a second track stops 3 s in although its file goes on.
    const ResolvedAudioSource late{renderTrack("late", -2'000'000, 60'000'000), "/a.wav"};
    runTask(renderer.render({{0, 4'000'000, {late}}}, {}, out()));
    std::vector<qint16> s = renderedSamples(out());
    ASSERT_EQ(s.size(), 2u * 192'000);
    // Two seconds are 96'000 frames, so frame 95'999 is the last silent one. From there 0.25 ×
    // 32'767 = 8191.75, which rounds to 8192.
    EXPECT_EQ(s[2 * 95'999], 0);
    EXPECT_EQ(s[2 * 96'000], 8192);
    EXPECT_EQ(s[2 * 96'000 + 1], 8192);

    const ResolvedAudioSource shortOne{renderTrack("short", 0, 3'000'000), "/b.wav"};
    runTask(renderer.render({{0, 4'000'000, {shortOne}}}, {}, out()));
    s = renderedSamples(out());
    // Three seconds are 144'000 frames, so the last sound is in frame 143'999 although the decoder
    // would go on.
    EXPECT_EQ(s[2 * 143'999], 8192);
    EXPECT_EQ(s[2 * 144'000], 0);

    // Two full-scale tracks clip at 32,767 and never reach -32,768.
    auto loud = signalDecoder([](qint64 t, int) { return t < 500'000 ? 1.0f : -1.0f; });
    SessionAudioRenderer loudRenderer(loud);
    runTask(loudRenderer.render({{0, 1'000'000, {{renderTrack("a", 0, 1'000'000), "/a"}, {renderTrack("b", 0, 1'000'000), "/b"}}}},
                                {}, out()));
    s = renderedSamples(out());
    // The two tracks add up to 2.0 at the start and to -2.0 in the second half; each sum is
    // limited to full scale before it becomes an integer.
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[2 * 47'999], -32767);
}

TEST_F(SessionAudioRendererTest, RumbleCutFiltersOnlyTheChannelsItIsSetOn)
{
    // 55 Hz sits on a cut; a mono track's cut reaches both outputs.
    auto decoder = signalDecoder([](qint64 t, int) { return float(0.5 * std::sin(2 * std::numbers::pi * 55 * t / 1e6)); });
    SessionAudioRenderer renderer(decoder);
    // Skips the first 24'000 frames, half a second, so the filter's settling at the start does not
    // count, then steps by 2 to stay on one channel.
    const auto peakOf = [](const std::vector<qint16> &s, int channel) {
        int peak = 0;
        for (size_t i = 2 * 24'000 + size_t(channel); i < s.size(); i += 2)
            peak = std::max(peak, std::abs(int(s[i])));
        return peak;
    };
    SessionAudioTrackFields mono;
    mono.channels = 1;
    mono.leftRumbleCut = true;
    runTask(renderer.render({{0, 1'000'000, {{renderTrack("m", 0, 1'000'000, mono), "/m"}}}}, {}, out()));
    std::vector<qint16> s = renderedSamples(out());
    // Without the cut the half-scale sine would peak near 16'383, so staying below 12'000 shows
    // that it was filtered.
    EXPECT_LT(peakOf(s, 0), 12'000);
    EXPECT_LT(peakOf(s, 1), 12'000);

    SessionAudioTrackFields stereo;
    stereo.leftRumbleCut = true;
    runTask(renderer.render({{0, 1'000'000, {{renderTrack("s", 0, 1'000'000, stereo), "/s"}}}}, {}, out()));
    s = renderedSamples(out());
    EXPECT_LT(peakOf(s, 0), 12'000);
    // The right channel has no cut and keeps its peak of about 0.5 × 32'767; the margin allows for
    // rounding and for samples that miss the crest.
    EXPECT_NEAR(peakOf(s, 1), 16'383, 20);
}

TEST_F(SessionAudioRendererTest, FailuresLeaveNoPartialAndKeepTheOldOutput)
{
    ASSERT_TRUE(testing::writeTestFile(out(), "old mix"));
    const ResolvedAudioSource source{renderTrack("t", 0, 60'000'000), "/t.wav"};

    // The samples are asked for at one rate and labelled 44'100; mixed as they are, they would
    // play at the wrong speed.
    SessionAudioRenderer wrongRate(signalDecoder([](qint64, int) { return 0.1f; }, 44'100));
    EXPECT_EQ(renderFailure(wrongRate, {{0, 1'000'000, {source}}}, out()), SessionAudioFailure::invalidFile);

    SessionAudioRenderer nan(signalDecoder([](qint64, int) { return std::nanf(""); }));
    EXPECT_EQ(renderFailure(nan, {{0, 1'000'000, {source}}}, out()), SessionAudioFailure::invalidFile);

    // The check answers no once and yes from then on, so a count of 2 shows that the render
    // stopped at the first yes.
    int checks = 0;
    SessionAudioRenderer renderer(signalDecoder([](qint64, int) { return 0.1f; }));
    EXPECT_EQ(renderFailure(renderer, {{0, 20'000'000, {source}}}, out(), [&] { return ++checks > 1; }),
              SessionAudioFailure::cancelled);
    EXPECT_EQ(checks, 2);

    // A disk that fills up after the header.
    class FullDisk : public QFile {
    public:
        using QFile::QFile;
        qint64 writeData(const char *data, qint64 len) override
        {
            // pos() is the place before this write, so a write passes just while it ends within
            // the first 44 bytes, the size of the header.
            if (pos() + len > 44) {
                setErrorString(QString::fromLocal8Bit(std::strerror(ENOSPC)));
                return -1;
            }
            return QFile::writeData(data, len);
        }
    };
    // The second constructor argument makes the output device, which lets the failing file in
    // without a disk that is really full.
    SessionAudioRenderer full(signalDecoder([](qint64, int) { return 0.1f; }), [](const QString &path) {
        auto f = std::make_unique<FullDisk>(path);
        EXPECT_TRUE(f->open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        return std::unique_ptr<QIODevice>(std::move(f));
    });
    EXPECT_THROW(runTask(full.render({{0, 1'000'000, {source}}}, {}, out())), FileWriteError);

    // Looked at once after all four failures, so a partial file left by any of them is found here.
    EXPECT_TRUE(partials().isEmpty());
    QFile old(out());
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old mix");
}

} // namespace
} // namespace quintrel
