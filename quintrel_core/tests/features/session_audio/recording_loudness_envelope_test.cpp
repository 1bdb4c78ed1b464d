/*
 * Checks the loudness envelope of a recording: one dB level per 100 ms bin, with -100 for silence
 * or missing audio. WAV files are written to a temporary folder and read directly, with a decoder
 * that fails the test if it is asked for anything. Other audio goes through a scripted decoder in
 * windows of ten seconds. The remaining tests cover the byte format of the envelope and the store,
 * which keeps envelopes in files and the latest few in memory.
 */
#include "quintrel_core/features/session_audio/data/recording_loudness_envelope.h"

#include "quintrel_core/tests/features/session_audio/session_audio_test_wav.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quintrel {
namespace {

using testing::canonicalWav;
using testing::runTask;
using testing::ScriptedAudioDecoder;

// Builds interleaved little-endian samples; the callback gets the frame and the channel. The
// buffer starts uninitialized, which holds up because the loops write each sample once.
QByteArray pcm16Frames(qint64 frames, int channels, const std::function<qint16(qint64, int)> &value)
{
    QByteArray out(qsizetype(frames * channels * 2), Qt::Uninitialized);
    for (qint64 k = 0; k < frames; ++k)
        for (int c = 0; c < channels; ++c)
            qToLittleEndian<qint16>(value(k, c), out.data() + 2 * (k * channels + c));
    return out;
}

// The total duration is passed as 0, so the WAV path has to take its length from the file itself.
// Each call overwrites the same rec.wav, so a folder serves one envelope at a time.
std::optional<RecordingLoudnessEnvelope> envelopeOfWav(const QTemporaryDir &dir, const QByteArray &wav,
                                                       SessionAudioCancelCheck cancel = {})
{
    const QString path = dir.filePath("rec.wav");
    EXPECT_TRUE(testing::writeTestFile(path, wav));
    auto decoder = std::make_shared<ScriptedAudioDecoder>([](auto &&...) -> AudioPcmWindow {
        ADD_FAILURE() << "a WAV file is read directly";
        return {};
    });
    return runTask(buildRecordingLoudnessEnvelope(decoder, 0, std::move(cancel), {}, path, 0));
}

TEST(RecordingLoudnessEnvelopeWav, BinsFollowRealBoundariesAndTheLastPartialBinCounts)
{
    QTemporaryDir dir;
    // 1.05 s at 48 kHz: 11 bins, the last holding the final 2400 frames at a lower level.
    const auto env = envelopeOfWav(dir, canonicalWav(1, 2, 48'000, 16, pcm16Frames(50'400, 2, [](qint64 k, int) {
        return qint16(k < 48'000 ? ((k & 1) ? 32767 : -32767) : ((k & 1) ? 3277 : -3277));
    })));
    ASSERT_TRUE(env);
    ASSERT_EQ(env->levels.size(), 11u);
    EXPECT_NEAR(env->levels[0], 0.0, 0.01); // full-scale square wave
    // 3277 / 32767 is about 0.1, or -20 dB. The power is divided by the 2400 frames that exist;
    // dividing by a full bin of 4800 would give about -23.
    EXPECT_NEAR(env->levels[10], -20.0, 0.05);

    // At 11,025 Hz the bins are 1103 and 1102 frames long: frame 1102 closes bin 0, frame 2205 opens bin 2.
    const auto alternating = envelopeOfWav(dir, canonicalWav(1, 1, 11'025, 16, pcm16Frames(4410, 1, [](qint64 k, int) {
        // A bin is 1102.5 frames long. With a fixed length of 1102, frame 1102 would fall into bin
        // 1; with 1103, frame 2205 would. Bin 1 staying silent rules out both.
        return qint16(k == 1102 || k == 2205 ? 16384 : 0);
    })));
    ASSERT_TRUE(alternating);
    ASSERT_EQ(alternating->levels.size(), 4u);
    EXPECT_GT(alternating->levels[0], -100);
    EXPECT_EQ(alternating->levels[1], -100);
    EXPECT_GT(alternating->levels[2], -100);
    EXPECT_EQ(alternating->levels[3], -100);
}

TEST(RecordingLoudnessEnvelopeWav, EncodingsSilenceAndNaN)
{
    QTemporaryDir dir;
    // 8-bit WAV samples are unsigned with their midpoint at 128, so this is one second of silence
    // and not a constant offset.
    const auto silent8 = envelopeOfWav(dir, canonicalWav(1, 1, 8000, 8, QByteArray(8000, char(128))));
    ASSERT_TRUE(silent8);
    EXPECT_EQ(silent8->levels, std::vector<float>(10, -100.0f));

    // Float samples: NaN adds nothing but its frame still counts, so half NaN halves the power.
    QByteArray floats(4 * 800, Qt::Uninitialized);
    for (int k = 0; k < 800; ++k)
        qToLittleEndian<float>(k % 2 ? std::numeric_limits<float>::quiet_NaN() : 0.5f, floats.data() + 4 * k);
    const auto withNaN = envelopeOfWav(dir, canonicalWav(3, 1, 8000, 32, floats));
    ASSERT_TRUE(withNaN);
    ASSERT_EQ(withNaN->levels.size(), 1u);
    // The valid half of the frames has power 0.5 * 0.5 = 0.25; spread over all 800 frames that is
    // 0.125, or about -9 dB.
    EXPECT_NEAR(withNaN->levels[0], 10 * std::log10(0.125), 1e-3);

    QByteArray s24(3 * 800, Qt::Uninitialized);
    for (int k = 0; k < 800; ++k) {
        const qint32 v = (k % 2) ? -4194304 : 4194304; // half scale
        // Low byte first, as WAV stores it. The negative samples check that the sign is extended
        // from the third byte; otherwise they would read as large positive values.
        s24[3 * k] = char(v & 0xff);
        s24[3 * k + 1] = char((v >> 8) & 0xff);
        s24[3 * k + 2] = char((v >> 16) & 0xff);
    }
    const auto half24 = envelopeOfWav(dir, canonicalWav(1, 1, 8000, 24, s24));
    ASSERT_TRUE(half24);
    EXPECT_NEAR(half24->levels[0], 20 * std::log10(0.5), 1e-3);
}

TEST(RecordingLoudnessEnvelopeWav, CancellingStopsTheWorkerWithoutAnEnvelope)
{
    QTemporaryDir dir;
    int asked = 0;
    // Twenty seconds of audio leave plenty of work to cut short, and the check says yes the first
    // time it is asked.
    const auto env = envelopeOfWav(dir, canonicalWav(1, 1, 48'000, 16, QByteArray(2 * 48'000 * 20, 0)),
                                   [&] { return ++asked > 0; });
    EXPECT_FALSE(env);
    EXPECT_GE(asked, 1);
}

TEST(RecordingLoudnessEnvelopeDecoded, WindowsOfTenSecondsWithFailuresSkipped)
{
    // 25 s of a constant 0.1 at 8 kHz; the second window fails.
    auto decoder = std::make_shared<ScriptedAudioDecoder>([](const QString &, int stream, qint64 start, qint64 duration,
                                                             int rate) {
        EXPECT_EQ(stream, 1);
        EXPECT_EQ(rate, 8000);
        // Positions are in microseconds, so this is the second window, covering 10 to 20 s.
        if (start == 10'000'000)
            throw SessionAudioException(SessionAudioFailure::invalidFile);
        AudioPcmWindow w;
        // Two samples per frame: a full window gives 10 * 8000 * 2 = 160,000 floats, and the last
        // one, 5 s long, 80,000.
        w.samples.assign(size_t(duration * 8000 / 1'000'000 * 2), 0.1f);
        w.startUs = start;
        w.sampleRate = rate;
        return w;
    });
    QList<double> progress;
    const auto env = runTask(buildRecordingLoudnessEnvelope(
        decoder, 25'000'000, {}, [&](double f) { progress.append(f); }, "/r/rec.wav", 1));
    ASSERT_TRUE(env);
    ASSERT_EQ(env->levels.size(), 250u);
    EXPECT_EQ(decoder->decodes, 3);
    EXPECT_NEAR(env->levels[0], -20.0, 1e-3);
    // The failed window covers bins 100 to 199. They keep the silence level so that later bins
    // stay at their right times.
    EXPECT_EQ(std::count(env->levels.begin(), env->levels.end(), -100.0f), 100);
    EXPECT_EQ(env->levels[100], -100.0f);
    EXPECT_EQ(env->levels[199], -100.0f);
    EXPECT_NEAR(env->levels[249], -20.0, 1e-3);
    // The fractions are 10 / 25 and 25 / 25; the failed window reports none, so 0.8 is absent.
    EXPECT_EQ(progress, (QList<double>{0.4, 1.0}));
}

TEST(RecordingLoudnessEnvelopeDecoded, ThreeFailuresBeforeAnyWindowGiveNothing)
{
    auto decoder = std::make_shared<ScriptedAudioDecoder>([](auto &&...) -> AudioPcmWindow {
        throw SessionAudioException(SessionAudioFailure::invalidFile);
    });
    EXPECT_FALSE(runTask(buildRecordingLoudnessEnvelope(decoder, 60'000'000, {}, {}, "/r/a.m4a", 0)));
    // Sixty seconds would take six windows, but three failures with nothing decoded end the
    // attempt.
    EXPECT_EQ(decoder->decodes, 3);
    // Without a known duration there are no windows to ask for, so decoded audio gives no
    // envelope.
    EXPECT_FALSE(runTask(buildRecordingLoudnessEnvelope(decoder, 0, {}, {}, "/r/a.m4a", 0)));
}

TEST(RecordingLoudnessEnvelopeFile, EncodesAndRefusesMalformedBytes)
{
    const RecordingLoudnessEnvelope env{100, {-100.0f, -3.5f, 0.0f}};
    const QByteArray bytes = env.encode();
    // 12 bytes of header and three levels of four bytes each.
    ASSERT_EQ(bytes.size(), 24);
    EXPECT_EQ(bytes.left(4), "QUEV");
    EXPECT_EQ(RecordingLoudnessEnvelope::decode(bytes), env);
    QByteArray v2 = bytes;
    v2[4] = 2;
    QByteArray zeroBin = bytes;
    zeroBin[6] = 0;
    // Byte 4 holds the version and byte 6 the low byte of the bin length, where clearing it turns
    // 100 into 0. The other two have a byte too many and a header cut one byte short.
    for (const QByteArray &bad : {v2, zeroBin, bytes + QByteArray(1, 0), bytes.left(11)})
        EXPECT_FALSE(RecordingLoudnessEnvelope::decode(bad));
}

TEST(RecordingEnvelopeStoreTest, KeysAreSafeFileNamesAndMemoryHoldsFour)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("audio_envelopes");
    RecordingEnvelopeStore store(folder);
    EXPECT_EQ(store.fileFor("a/b:c-0"), folder + "/a_b_c-0.quenv");
    // Five writes into a memory of four push out k0, the oldest, while k1 to k4 stay.
    for (int i = 0; i < 5; ++i)
        runTask(store.write(QStringLiteral("k%1").arg(i), RecordingLoudnessEnvelope{100, {float(-i)}}));
    // A leftover partial file would mean that a write hadn't been finished under its final name.
    EXPECT_TRUE(QDir(folder).entryList({"*.partial"}, QDir::Files).isEmpty());
    // k0 left memory; removing its file proves a read goes to disk, and a missing file gives none.
    QFile::remove(store.fileFor("k0"));
    EXPECT_FALSE(runTask(store.read("k0")));
    // With its file gone, k4 can be answered from memory alone.
    QFile::remove(store.fileFor("k4"));
    // Read from memory, and again: a read copies the remembered envelope out, never empties it.
    for (int read = 0; read < 2; ++read)
        EXPECT_EQ(runTask(store.read("k4")), (RecordingLoudnessEnvelope{100, {-4.0f}})) << read;

    // A new store starts with an empty memory, so k1 has to come from the file.
    RecordingEnvelopeStore reopened(folder);
    EXPECT_EQ(runTask(reopened.read("k1"))->levels, std::vector<float>{-1.0f});
    runTask(reopened.write("x/y", RecordingLoudnessEnvelope{100, {1.0f}}));
    RecordingEnvelopeStore third(folder);
    // Slash and colon both become an underscore, so x/y and x:y share one file. Keys that differ
    // just in such characters overwrite each other.
    EXPECT_EQ(runTask(third.read("x:y"))->levels, std::vector<float>{1.0f});
    ASSERT_TRUE(testing::writeTestFile(third.fileFor("torn"), "QUEV\1\0"));
    // The right first bytes aren't enough: a file that ends inside the header reads as no
    // envelope.
    EXPECT_FALSE(runTask(third.read("torn")));
}

} // namespace
} // namespace quintrel
