/*
 * Runs the export preparer against a real runtime in a temporary folder, with fakes in place of
 * the decoder and the encoder. ExportMixFixture imports a small file, turns its track into a
 * snapshot for session key k, and passes that request to prepare() together with a range. The
 * decoder supplies a constant level and the encoder copies the rendered WAV to the output path, so
 * the tests can count frames and read samples in the returned file. Refusals arrive as
 * SessionAudioException and are compared by their failure value, while the encode counter tells a
 * fresh mix from a reused one.
 */
#include "quintrel_core/features/session_audio_runtime/data/session_audio_export_preparer.h"

#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

// Constant 0.5 from every file; files named "*.silent.mp4" have no audio stream.
class ExportMixDecoder : public SessionAudioDecoder {
public:
    QCoro::Task<QList<AudioStreamInfo>> probe(QString path) override
    {
        if (path.endsWith(".silent.mp4"))
            co_return QList<AudioStreamInfo>{};
        co_return QList<AudioStreamInfo>{{0, 600'000'000, 2}};
    }
    QCoro::Task<AudioPcmWindow> decode(QString, int, qint64 start, qint64 duration, int rate) override
    {
        AudioPcmWindow w;
        // Samples are interleaved stereo. The product is cut to whole frames before the final
        // times 2, so the count is even: 1,000,000 us at rate 48,000 gives 48,000 frames, which is
        // 96,000 floats.
        w.samples.assign(size_t(duration * rate / 1'000'000 * 2), 0.5f);
        w.startUs = start;
        w.sampleRate = rate;
        co_return w;
    }
};

// Keeps the WAV as the "mix", so the test can read what was rendered.
class CopyingEncoder : public SessionAudioEncoder {
public:
    int encodes = 0;
    QCoro::Task<> encodeMix(QString wav, QString out) override
    {
        ++encodes;
        // QFile::copy refuses to overwrite, so an output path that already exists keeps its old
        // bytes.
        QFile::copy(wav, out);
        co_return;
    }
};

class NoExportsYet : public SessionAudioExportQueue {
public:
    // Public so that a test can name held files after the queue has been handed to the runtime.
    QList<SessionAudioExportQueueEntry> entries;
    QCoro::Task<> restored() override { co_return; }
    QList<SessionAudioExportQueueEntry> audioEntries() const override { return entries; }
};

// Declaration order matters: runtime takes dir.path(), and preparer takes runtime, encoder and
// time. dir is destroyed last and removes the folder once the others are gone.
struct ExportMixFixture {
    QTemporaryDir dir;
    FakeTime time;
    SessionAudioRuntime runtime{[] { return std::nullopt; }, std::make_shared<ExportMixDecoder>(), dir.path()};
    std::shared_ptr<CopyingEncoder> encoder = std::make_shared<CopyingEncoder>();
    SessionAudioExportPreparer preparer{runtime, encoder, time};
    SessionAudioExportRequest request;
    QList<SessionAudioTrack> tracks;

    ExportMixFixture()
    {
        request.session.summary.id = "id1";
        request.session.summary.localKey = "k";
        request.session.phoneClockLagMs = 1000;
        const QString rec = dir.filePath("rec.wav");
        QFile f(rec);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(300, 'r'));
        f.close();
        tracks = runTask(runtime.repository(request.session.summary).importFile(rec, false, {}, "rec"));
        // snapshot() reads tracks[0], so the import above has to come first.
        request.audioSnapshots = Json{{"k", snapshot()}};
    }
    Json snapshot(double gainDb = 0, bool enabled = true)
    {
        const SessionAudioTrack track = tracks[0].copyWith({.enabled = enabled, .gainDb = gainDb});
        // The binding links to rec.wav without owning it, so a test that removes or rewrites that
        // file changes what the preparer finds.
        return Json{{"version", 1},
                    {"owner", "local"},
                    {"document", Json{{"tracks", Json{{toStd(track.id()), track.toJson()}}}}},
                    {"bindings", Json{{toStd(track.id()), Json{{"path", toStd(dir.filePath("rec.wav"))}, {"owned", false}}}}}};
    }
    SessionAudioExportRange range(qint64 windowMs, std::optional<qint64> clipEndMs = std::nullopt)
    {
        // The session window starts at 5000 ms and lasts windowMs. Without clipEndMs the window
        // alone sets the length of the mix.
        return SessionAudioExportRange{dir.filePath("clip.mp4"), 0, clipEndMs, {}, {{"k", 5000, windowMs}}};
    }
    std::optional<QString> prepare(const SessionAudioExportRange &r) { return runTask(preparer.prepare(r, request, {})); }
    // A plain WAV header takes 44 bytes and a 16-bit stereo frame takes 4, so 384,044 bytes are
    // 96,000 frames.
    qint64 mixFrames(const QString &path) { return (QFileInfo(path).size() - 44) / 4; }
    SessionAudioFailure failureOf(const SessionAudioExportRange &r)
    {
        try {
            prepare(r);
        } catch (const SessionAudioException &e) {
            return e.failure();
        }
        // Reached when prepare() did not throw. ADD_FAILURE already fails the test, so the value
        // returned below cannot pass for a real unavailable.
        ADD_FAILURE() << "no failure";
        return SessionAudioFailure::unavailable;
    }
};

TEST(SessionAudioExportPreparerTest, FreezesOneMixPerDigestAndReusesIt)
{
    ExportMixFixture fx;
    SessionAudioExportRequest none = fx.request;
    none.audioSnapshots = Json::object();
    // Without a snapshot there is nothing to mix, and the answer is an empty optional instead of
    // an exception.
    EXPECT_FALSE(runTask(fx.preparer.prepare(SessionAudioExportRange{}, none, {})));

    const auto mix = fx.prepare(fx.range(2000));
    ASSERT_TRUE(mix);
    EXPECT_TRUE(mix->startsWith(fx.preparer.exportFolderFor(fx.request.session.summary) + "/"));
    EXPECT_TRUE(mix->endsWith(".m4a"));
    // 2000 ms at 48,000 frames per second are 96,000 frames.
    EXPECT_EQ(fx.mixFrames(*mix), 96'000);
    EXPECT_EQ(fx.prepare(fx.range(2000)), mix);
    EXPECT_EQ(fx.encoder->encodes, 1);
    // The finished mix is the sole file in its folder, so neither the WAV nor a partial output may
    // stay behind there.
    EXPECT_EQ(QDir(QFileInfo(*mix).absolutePath()).entryList(QDir::Files), QStringList{QFileInfo(*mix).fileName()});

    // One window with a later clip end is longer; two short windows do not add up.
    EXPECT_EQ(fx.mixFrames(*fx.prepare(fx.range(2000, 4000))), 192'000);
    SessionAudioExportRange twoShort = fx.range(1000, 5000);
    // The windows now give 1000 + 1000 ms against a clip end of 5000 ms.
    twoShort.audioWindows.append({"k", 9000, 1000});
    EXPECT_EQ(fx.failureOf(twoShort), SessionAudioFailure::invalidFile);
    SessionAudioExportRange noWindows = fx.range(1000);
    noWindows.audioWindows.clear();
    EXPECT_EQ(fx.failureOf(noWindows), SessionAudioFailure::unsupported);
}

TEST(SessionAudioExportPreparerTest, SnapshotsAreCheckedBeforeAnythingRenders)
{
    ExportMixFixture fx;
    Json other = fx.snapshot();
    // The fixture's runtime has no user, so its owner is "local" and a snapshot of another owner
    // is refused.
    other["owner"] = "someone";
    fx.request.audioSnapshots = Json{{"k", other}};
    EXPECT_EQ(fx.failureOf(fx.range(1000)), SessionAudioFailure::unavailable);

    fx.request.audioSnapshots = Json{{"k", fx.snapshot()}};
    QFile::remove(fx.dir.filePath("rec.wav"));
    EXPECT_EQ(fx.failureOf(fx.range(1000)), SessionAudioFailure::missingFile);
    // A disabled track is not resolved, so its missing file does not matter.
    fx.request.audioSnapshots = Json{{"k", fx.snapshot(0, false)}};
    EXPECT_TRUE(fx.prepare(fx.range(1000)));

    QFile f(fx.dir.filePath("rec.wav"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Again 300 bytes, so the change shows in the content and not in the size.
    f.write(QByteArray(300, 'X'));
    f.close();
    fx.request.audioSnapshots = Json{{"k", fx.snapshot()}};
    EXPECT_EQ(fx.failureOf(fx.range(1000)), SessionAudioFailure::differentFile);
    // The one encode comes from the disabled track; the three refused requests stopped before the
    // encoder.
    EXPECT_EQ(fx.encoder->encodes, 1);
}

TEST(SessionAudioExportPreparerTest, ClipSoundWindowsFollowTheirPrimarySources)
{
    ExportMixFixture fx;
    // Two sources fill the 4000 ms clip: a.mp4 from 0 to 2500 and b.silent.mp4 from 2500 to 4000.
    // The request has no snapshot for other-session, so the sound has to come from the sources.
    // Neither file exists on disk, as the fake decoder goes by the path alone.
    SessionAudioExportRange r{fx.dir.filePath("a.mp4"), 0, 4000,
                              {{fx.dir.filePath("a.mp4"), 0, 2500, 10'000, 12'500},
                               {fx.dir.filePath("b.silent.mp4"), 2500, 4000, 0, 1500}},
                              {{"other-session", 0, 4000}}};
    const auto mix = fx.prepare(r);
    ASSERT_TRUE(mix);
    QFile file(*mix);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(fx.mixFrames(*mix), 192'000);
    // Reads the first channel of a frame, past the 44-byte header.
    const auto sampleAt = [&](qint64 frame) { return qFromLittleEndian<qint16>(bytes.constData() + 44 + 4 * frame); };
    // Half of the 16-bit full scale is 16,384. The first source ends after 2500 ms * 48 = 120,000
    // frames, so 119,999 is its last one.
    EXPECT_EQ(sampleAt(0), 16'384);
    EXPECT_EQ(sampleAt(119'999), 16'384);
    EXPECT_EQ(sampleAt(120'000), 0); // the second source has no sound
}

TEST(SessionAudioExportPreparerTest, SweepDeletesOldMixesExceptThoseAnUnfinishedExportNames)
{
    ExportMixFixture fx;
    auto queue = std::make_shared<NoExportsYet>();
    fx.runtime.protectExports(queue);
    const QString first = *fx.prepare(fx.range(1000));
    // Another gain gives another digest, so the second mix gets its own file beside the first.
    fx.request.audioSnapshots = Json{{"k", fx.snapshot(-6)}};
    const QString second = *fx.prepare(fx.range(1000));
    EXPECT_NE(first, second);
    const QString folder = QFileInfo(first).absolutePath();
    // Ages are counted back from the fake clock, the one the preparer was given. setFileTime works
    // on an open file, hence the open before it.
    const auto age = [&](const QString &path, qint64 hours) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::fromMSecsSinceEpoch(fx.time.nowUtcMs() - hours * 3600'000), QFileDevice::FileModificationTime);
    };
    const QString oldPartial = folder + "/x.m4a.partial.m4a";
    // The temporary QFile creates an empty file and closes it at the end of the statement.
    QFile(oldPartial).open(QIODevice::WriteOnly);
    age(oldPartial, 7);
    age(first, 7);
    age(second, 7);
    // The entry's snapshot object is empty, so its path list alone has to hold the second mix.
    queue->entries = {{false, Json::object(), {second}}};
    // A third gain calls for a new mix, and preparing that one also sweeps the aged files.
    fx.request.audioSnapshots = Json{{"k", fx.snapshot(-3)}};
    const QString third = *fx.prepare(fx.range(1000));
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_FALSE(QFile::exists(oldPartial));
    EXPECT_TRUE(QFile::exists(second)); // held by the unfinished export
    EXPECT_TRUE(QFile::exists(third));
}

} // namespace
} // namespace quintrel
