/*
 * Runs a two-session export from imported recording to finished spec and checks where in the
 * recording the sound was read. The second session gets GPS fixes with a clock lag and a recording
 * copied into its own folder, and its audio state travels in the request as a snapshot. The
 * preparer hands the request to the day builder for timing and to the audio preparer for the mix.
 * A fake decoder notes the read positions and a fake encoder keeps the mixed WAV, so no real codec
 * is involved.
 */
#include "quintrel_core/features/session_audio_runtime/data/session_audio_export_preparer.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/video_export/data/day_optimal_video_export_spec_builder.h"
#include "quintrel_core/features/video_export/data/default_video_export_preparer.h"
#include "quintrel_core/features/video_export/domain/video_export_prepare_request.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"
#include "quintrel_core/tests/features/video_export/day_optimal_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// A steady tone from every file; remembers where each file was read from.
class RecordingDecoder : public SessionAudioDecoder {
public:
    // Holds the smallest start per file, not the first one asked for, so the result does not
    // depend on the order of the reads.
    QMap<QString, qint64> firstReadUs;
    QCoro::Task<QList<AudioStreamInfo>> probe(QString) override { co_return QList<AudioStreamInfo>{{0, 600'000'000, 2}}; }
    QCoro::Task<AudioPcmWindow> decode(QString path, int, qint64 start, qint64 duration, int rate) override
    {
        if (!firstReadUs.contains(path) || start < firstReadUs[path])
            firstReadUs[path] = start;
        AudioPcmWindow w;
        // Whole frames are worked out before doubling for two channels, so the count stays even:
        // 500,000 microseconds at 48,000 Hz give 24,000 frames and 48,000 samples.
        w.samples.assign(size_t(duration * rate / 1'000'000 * 2), 0.25f);
        w.startUs = start;
        w.sampleRate = rate;
        co_return w;
    }
};

class KeepingEncoder : public SessionAudioEncoder {
public:
    QCoro::Task<> encodeMix(QString wav, QString out) override
    {
        // The mix is passed on as plain WAV under the output name, which is enough for the check
        // that the file exists. QFile::copy does not replace a file that is already there.
        QFile::copy(wav, out);
        co_return;
    }
};

// Two sessions of one day; the second carries its own copy of a recording and a phone whose
// clock ran 120 ms behind.
TEST(DayOptimalExportAudioTest, AContributorsOwnCopyIsFoundInItsFolderAndPlacedAtItsPhoneLag)
{
    LoggingTestScope logs;
    QTemporaryDir dir;
    FakeTime time;
    auto decoder = std::make_shared<RecordingDecoder>();
    SessionAudioRuntime runtime{[] { return std::nullopt; }, decoder, dir.path()};
    SessionAudioExportPreparer audio{runtime, std::make_shared<KeepingEncoder>(), time};

    DayOptimalVideoExportRequestData day;
    day.sessions = dayOptimalSessions(
        {{"s1", 120'000, {{"/v/s1.mp4", 0, 120'000}}}, {"s2", 120'000, {{"/v/s2.mp4", 0, 120'000}}}});
    // The export takes 20 to 50 s from the first session and 70 to 90 s from the second, so the
    // second one's audio is read from far inside its recording.
    day.plan = OptimalLapVideoPlan::fromSections(
        {dayOptimalSection(1, "s1", 3, 20'000, 50'000), dayOptimalSection(2, "s2", 4, 70'000, 90'000)});
    // A copy is changed here and has to be inserted again under "s2" before the day data goes into
    // the request.
    DayOptimalExportSession second = *day.sessions.find("s2");
    std::vector<GpsSampleRecord> fixes;
    // One fix per second over the whole two minutes, each with the same lag, so the session's lag
    // comes out at exactly 120 ms.
    for (qint64 t = 0; t <= 120'000; t += 1000) {
        GpsSampleRecord fix = playbackFix(t, 48.0 + double(t) * 1e-7, 11.0, 80.0);
        fix.deliveryLagMs = 120;
        fixes.push_back(fix);
    }
    second.playbackData = SessionPlaybackData::make(
        {.gpsSamples = playbackGpsRows(fixes), .videoSegments = second.playbackData->videoSegments()});
    // The read position at the end depends on this lag, so a wrong value should stop the test
    // here, where the cause is plain.
    ASSERT_EQ(second.playbackData->phoneClockLagMs(), 120);
    day.sessions.insert("s2", second);

    const QString picked = dir.filePath("picked.wav");
    QFile file(picked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(400, 'w'));
    file.close();
    SessionAudioRepository &repository = runtime.repository(second.summary);
    // The import must finish before the picked file is removed, because the copy is made from it.
    const QList<SessionAudioTrack> made = runTask(repository.importFile(picked, true, {}, "recorder"));
    ASSERT_EQ(made.size(), 1);
    QFile::remove(picked); // only the session's copy is left
    const std::optional<QString> copy = repository.pathFor(made[0].id());
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->startsWith(runtime.directoryFor(second.summary, "local")));
    // Only this copy of the track is enabled; it reaches the export through the snapshot below.
    const SessionAudioTrack track = made[0].copyWith({.enabled = true});
    // The track and its file are joined by the track id, which is the key in both "tracks" and
    // "bindings". The path is the session's copy, since the picked file no longer exists.
    const Json snapshot{{"version", 1},
                        {"owner", "local"},
                        {"document", Json{{"tracks", Json{{toStd(track.id()), track.toJson()}}}}},
                        {"bindings", Json{{toStd(track.id()), Json{{"path", toStd(*copy)}, {"owned", true}}}}}};

    VideoExportPrepareRequest request;
    request.session = day.sessions.find("s1")->summary;
    request.playbackData = day.sessions.find("s1")->playbackData;
    request.layout = std::make_shared<const SessionVideoLayoutDocument>(QStringLiteral("mine"));
    request.layoutPayload = Json{{"id", "mine"}};
    request.dayOptimal = std::make_shared<const DayOptimalVideoExportRequestData>(day);
    // Only "s2" has a snapshot although the request is made for "s1", so a contributing session's
    // audio must be looked up under its own id.
    request.audioSnapshots = Json{{"s2", snapshot}};

    DayOptimalVideoExportSpecBuilder::Collaborators collaborators{};
    collaborators.timeline.catalogLoader = []() -> QCoro::Task<std::vector<TestTrack>> { co_return {}; };
    // The job runs in place, which keeps frame building on the test's own thread.
    collaborators.timeline.frameWorker = [](std::function<VideoExportFrames()> job) -> QCoro::Task<VideoExportFrames> {
        co_return job();
    };
    const DayOptimalVideoExportSpecBuilder dayBuilder(std::move(collaborators));
    const SessionVideoOverlayTimelineBuilder timeline{
        {.catalogLoader = []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>{}; }}};
    // The audio preparer and the day builder are passed by address, so both must outlive the
    // preparer.
    DefaultVideoExportPreparer preparer{{.builder = timeline, .audio = &audio, .dayOptimalBuilder = &dayBuilder}};

    const auto spec = runTask(preparer.prepare(request, [] { return false; }, {}));
    ASSERT_TRUE(spec->audioMixPath);
    EXPECT_TRUE(QFileInfo(*spec->audioMixPath).isFile());
    // The second session's window starts at 70 s of its telemetry; its sound sits 120 ms earlier.
    ASSERT_EQ(spec->audioWindows.size(), 2);
    // The window keeps its telemetry time of 70,000 ms; the lag moves the position in the
    // recording, not the window.
    EXPECT_EQ(spec->audioWindows[1].telemetryStartMs, 70'000);
    // Checked first because reading a missing key with [] would insert a 0. The expected start is
    // 70,000 - 120 = 69,880 ms, or 69,880,000 microseconds.
    ASSERT_TRUE(decoder->firstReadUs.contains(*copy));
    EXPECT_EQ(decoder->firstReadUs[*copy], (70'000 - 120) * 1000);
}

} // namespace
} // namespace quintrel
