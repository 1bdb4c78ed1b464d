// The ffmpeg audio-window extractor, alone with a scripted runner and under the resolver
// with clips that ffmpeg makes at test time.

#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"
#include "quintrel_core/features/video_sync/data/clip_audio_reuse.h"
#include "quintrel_core/features/video_sync/data/ffmpeg_video_audio_extractor.h"
#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"
#include "quintrel_core/features/video_sync/domain/sync_chirp.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/features/video_sync/engine_sound_fixture.h"
#include "quintrel_core/tests/features/video_sync/slate_audio_fixture.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <cstring>
#include <stdexcept>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

// Gives the first entry in the list with exactly this message, as a copy that stays valid while
// more is logged, or nothing if there is none. Entries build up over a test.
std::optional<DiagnosticLogEntry> extractionLogged(LoggingTestScope &logging, const QString &message)
{
    for (const auto &entry : logging.entries()) {
        if (entry.message == message)
            return entry;
    }
    return std::nullopt;
}

// Copies the floats as they lie in memory, four bytes to a sample. On a little-endian machine this
// is ffmpeg's f32le layout, so it serves both as scripted output and as raw input for the clips.
QByteArray floatBytes(const std::vector<float> &samples)
{
    QByteArray bytes(qsizetype(samples.size() * 4), '\0');
    std::memcpy(bytes.data(), samples.data(), size_t(bytes.size()));
    return bytes;
}

// Plays the part of the ffmpeg process: it returns a prepared result or fails to start, and notes
// how it was called. The noted fields are mutable because runner() is const. Arguments and time
// limit are those of the last call, while runs also counts failed starts.
struct ScriptedRun {
    FfmpegRunResult result;
    bool throws = false;
    mutable int runs = 0;
    mutable QStringList arguments;
    mutable qint64 timeLimitMs = -1;

    FfmpegAudioWindowRunner runner() const
    {
        // The closure keeps a pointer to this object and reads result and throws at each call, so
        // a test can change them in between. The object must outlive the runner, and the runner
        // its task, because the coroutine reaches the pointer through the closure.
        return [this](QString, QStringList args, qint64 limitMs) -> QCoro::Task<FfmpegRunResult> {
            ++runs;
            arguments = args;
            timeLimitMs = limitMs;
            if (throws)
                throw FfmpegProcessStartError(QProcess::FailedToStart, 2, QStringLiteral("no such file"));
            co_return result;
        };
    }
};

struct ExtractorFixture : ::testing::Test {
    ExtractorFixture() { runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace)); }

    // Runs one extraction to its end with a new extractor for each call, while run and logging
    // carry over between calls in a test. The clip paths need not exist, as the scripted runner
    // opens nothing.
    std::optional<VideoAudioWindow> extract(QString path, qint64 startMs, qint64 durationMs, int rate = 16000)
    {
        FfmpegVideoAudioExtractor extractor {QStringLiteral("/opt/ffmpeg/bin/ffmpeg"), run.runner()};
        return runTask(extractor.extract({std::move(path), startMs, durationMs, rate}));
    }

    LoggingTestScope logging;
    ScriptedRun run;
};

TEST_F(ExtractorFixture, RunsTheWindowCommandAndDecodesLittleEndianFloats)
{
    run.result.exit.exitCode = 0;
    run.result.standardOutput = floatBytes({0.5f, -0.25f}) + QByteArray("\x01\x02", 2);
    // The start is raised to 0, but the length stays 1,500 ms and is not cut by the 500 ms before
    // the clip.
    const auto window = extract(QStringLiteral("/clips/GX010001.MP4"), -500, 1500);
    ASSERT_TRUE(window);
    EXPECT_EQ(*window->samples, (std::vector<float> {0.5f, -0.25f})); // 10 bytes: two whole samples
    EXPECT_EQ(window->startMs, 0);
    EXPECT_EQ(window->sampleRate, 16000);
    // With -ss before -i ffmpeg seeks in the input instead of decoding and dropping all that comes
    // before the start. The ? lets the mapping pass without an audio stream. first_pts=0 fills a
    // late audio start with silence; otherwise the first sample might not stand for the start of
    // the window.
    EXPECT_EQ(run.arguments,
        (QStringList {"-hide_banner", "-loglevel", "error", "-nostdin", "-ss", "0.000", "-i", "/clips/GX010001.MP4",
            "-t", "1.500", "-map", "0:a:0?", "-vn", "-af", "aresample=16000:async=1:first_pts=0", "-ac", "1", "-ar",
            "16000", "-acodec", "pcm_f32le", "-f", "f32le", "pipe:1"}));
    // A stalled drive or a hung decode is killed after 30 s plus twice the window.
    EXPECT_EQ(run.timeLimitMs, 33'000);
    const auto decoded = extractionLogged(logging, QStringLiteral("Bundled ffmpeg audio window decoded."));
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded->fields)["sampleCount"], 2);
}

TEST_F(ExtractorFixture, EveryFailureIsALoggedNone)
{
    struct Case {
        const char *name;
        int exitCode;
        QByteArray output;
        bool throws;
        bool timedOut;
        const char *message;
    };
    // A non-zero exit outranks good output: the first case carries two whole samples and still
    // gives nothing. Three bytes are less than one sample and count as no audio, like empty
    // output.
    const Case cases[] = {
        {"non-zero exit", 1, floatBytes({0.1f, 0.2f}), false, false, "Bundled ffmpeg audio-window extraction failed."},
        {"three bytes", 0, QByteArray("abc"), false, false, "Video clip has no decodable audio window."},
        {"no output", 0, QByteArray(), false, false, "Video clip has no decodable audio window."},
        {"start failure", 0, QByteArray(), true, false, "Bundled ffmpeg audio-window extraction could not start."},
        {"time limit", -1, QByteArray(), false, true,
            "Bundled ffmpeg audio-window extraction timed out; the run was killed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every scripted field is set on each pass, since run is shared and a value left from the
        // case before would change the outcome.
        run.result.exit.exitCode = c.exitCode;
        run.result.exit.timedOut = c.timedOut;
        run.result.exit.killed = c.timedOut;
        run.result.standardOutput = c.output;
        run.throws = c.throws;
        EXPECT_FALSE(extract(QStringLiteral("/clips/a.mp4"), 1000, 2000));
        EXPECT_TRUE(extractionLogged(logging, QString::fromUtf8(c.message)));
    }
    EXPECT_EQ((*extractionLogged(logging, QStringLiteral("Bundled ffmpeg audio-window extraction failed."))
                      ->fields)["exitCode"],
        1);
    EXPECT_EQ((*extractionLogged(logging, QStringLiteral("Bundled ffmpeg audio-window extraction could not start."))
                      ->fields)["type"],
        "FfmpegProcessStartError");
}

TEST_F(ExtractorFixture, BadRequestsAndPathsNeverStartFfmpeg)
{
    EXPECT_FALSE(extract(QStringLiteral("/clips/a.mp4"), 0, 0));
    EXPECT_FALSE(extract(QStringLiteral("/clips/a.mp4"), 0, 1000, 0));
    // A name that ffmpeg would read as an option or a protocol is refused.
    for (const char *path : {"-i", "http://example.com/clip.mp4", "clips/a.mp4", ""})
        EXPECT_FALSE(extract(QString::fromUtf8(path), 0, 1000)) << path;
    // One count covers all six calls above, since run lives as long as the test.
    EXPECT_EQ(run.runs, 0);
}

TEST_F(ExtractorFixture, AHungRunIsKilledAfterItsTimeLimit)
{
    QTemporaryDir bin;
    const QString hanging = bin.filePath(QStringLiteral("ffmpeg"));
    QFile script(hanging);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // exec replaces the shell with sleep, so killing the started process ends the sleep too and
    // leaves no orphan.
    script.write("#!/bin/sh\nexec sleep 600\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    FfmpegVideoAudioExtractor extractor {hanging, FfmpegVideoAudioExtractor::runProcess(logging.time)};
    const qint64 before = logging.time.monotonicMs();
    // The process runner and runTask share one clock, logging.time, which also measures the
    // elapsed time below. The limit is 30,000 + 2 x 1,000 = 32,000 ms.
    EXPECT_FALSE(runTask(extractor.extract({QStringLiteral("/clips/a.mp4"), 0, 1000, 16000}), &logging.time));
    EXPECT_GE(logging.time.monotonicMs() - before, 32'000);
    const auto killed = extractionLogged(
        logging, QStringLiteral("Bundled ffmpeg audio-window extraction timed out; the run was killed."));
    ASSERT_TRUE(killed);
    EXPECT_EQ((*killed->fields)["timeLimitMs"], 32'000);
}

// ---- Clips made by ffmpeg ----

QString ffmpegProgram() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }

// True only when ffmpeg starts, ends within two minutes, does not crash and returns 0. With -y it
// overwrites an existing file instead of asking and waiting for an answer.
bool runFfmpegForFixture(const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(ffmpegProgram(), QStringList {"-hide_banner", "-loglevel", "error", "-y"} + arguments);
    return ffmpeg.waitForFinished(120'000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

constexpr int kClipRate = 16000;
const QDateTime kClipSessionStart = QDateTime::fromMSecsSinceEpoch(1'717'236'000'000, Qt::UTC);
constexpr qint64 kChirpOffsetMs = 3217; // clip time = session time + offset

// Runs the real extractor and the whole resolver on files in a temporary directory that goes away
// with the fixture. The shared request has a session with two slates, no session GPS and, unless
// samples are passed in, no engine revs; a test replaces what it needs.
struct FfmpegClipFixture : ::testing::Test {
    FfmpegClipFixture() { runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace)); }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing program is
        // reported here and not as a failed clip.
        ASSERT_TRUE(::quintrel::testing::programsInstalled({"ffmpeg"}));
    }

    // A small video with the given mono audio (none: no audio stream) in a MOV with PCM sound.
    QString makeClip(const QString &name, const std::vector<float> *audio, int seconds, int rate = kClipRate)
    {
        const QString out = dir.filePath(name);
        QStringList args {"-f", "lavfi", "-i", QStringLiteral("color=c=gray:s=64x48:r=5:d=%1").arg(seconds)};
        if (audio) {
            const QString raw = dir.filePath(name + ".f32");
            QFile file(raw);
            // Failure comes back as an empty path, here and from ffmpeg below, so callers check
            // for that before they use the clip.
            if (!file.open(QIODevice::WriteOnly) || file.write(floatBytes(*audio)) < 0)
                return {};
            file.close();
            // Raw floats have no header, so format, rate and channel count must come before their
            // -i.
            args << "-f"
                 << "f32le"
                 << "-ar" << QString::number(rate) << "-ac"
                 << "1"
                 << "-i" << raw;
            // The clip holds 16 kHz sound even when the raw samples are at 8 kHz. PCM adds no
            // encoder delay that would shift the sound against the known offset.
            args << "-c:a"
                 << "pcm_s16le"
                 << "-ar" << QString::number(kClipRate);
        }
        args << "-c:v"
             << "mpeg4"
             << "-shortest" << out;
        return runFfmpegForFixture(args) ? out : QString();
    }

    // Encodes the video again instead of copying it, so the cut need not fall on a keyframe. An
    // empty path means failure.
    QString cutChapter(const QString &from, const QString &name, int startS, int lengthS)
    {
        const QString out = dir.filePath(name);
        const bool ok = runFfmpegForFixture({"-ss", QString::number(startS), "-i", from, "-t", QString::number(lengthS),
            "-c:v", "mpeg4", "-c:a", "pcm_s16le", out});
        return ok ? out : QString();
    }

    // Two slates 30 s apart, heard at session time + the offset.
    std::vector<float> slateAudio(int seconds)
    {
        std::vector<float> audio = noiseAudio(qint64(seconds) * kClipRate, 0.05f, 7);
        for (qint64 sessionMs : {10'000, 40'000}) {
            const auto pattern = syncSlatePatternForKind(QStringLiteral("start"));
            // With the offset of 3,217 ms the slates go to clip times 13,217 ms and 43,217 ms,
            // which are samples 211,472 and 691,472. The clip must be long enough to hold both.
            mixInto(
                audio, renderedSlate(pattern, kClipRate, 0.3f, 0.3f), (sessionMs + kChirpOffsetMs) * kClipRate / 1000);
        }
        return audio;
    }

    SessionRecordingSummary session(bool slates) const
    {
        SessionRecordingSummary s;
        s.id = QStringLiteral("ffmpeg-session");
        s.startedAt = kClipSessionStart;
        if (slates) {
            // These times must match the ones in slateAudio(), or the sounds would be paired with
            // the wrong session moments.
            s.audioSlates = {{QStringLiteral("start"), kClipSessionStart.addMSecs(10'000)},
                {QStringLiteral("start"), kClipSessionStart.addMSecs(40'000)}};
        }
        return s;
    }

    VideoAutoSyncRequest request(const QString &clip, qint64 durationMs, std::optional<QDateTime> anchor,
        bool approximate, QList<SessionTelemetrySample> vehicle = {})
    {
        VideoAutoSyncRequest r;
        r.anchorIsApproximate = approximate;
        r.clipDurationMs = durationMs;
        r.clipPath = clip;
        r.clipStartWallClock = anchor;
        r.loadObdSamples = [vehicle]() -> QCoro::Task<QList<SessionTelemetrySample>> { co_return vehicle; };
        r.mode = VideoAutoSyncMode::onDemand;
        r.session = session(true);
        // Counts the loads, so a test can tell whether the resolver asked for session GPS at all,
        // and yields no fixes.
        r.loadGpsSamples = [this]() -> QCoro::Task<GpsSampleList> {
            ++gpsLoads;
            co_return GpsSampleList(std::vector<SessionGpsSample> {});
        };
        return r;
    }

    // Members are built in this order and destroyed in reverse, and later ones refer to earlier
    // ones: ffmpeg uses timers, reusing wraps ffmpeg, the detectors take their extractors and the
    // resolver takes the detectors. Moving one above what it refers to would pass on an object not
    // yet built.
    LoggingTestScope logging;
    QTemporaryDir dir;
    QtTimerService timers;
    FfmpegVideoAudioExtractor ffmpeg {ffmpegProgram(), FfmpegVideoAudioExtractor::runProcess(timers)};
    ReusingVideoAudioExtractor reusing {ffmpeg};
    SlateSyncDetector slates {reusing, logging.time};
    Mp4GoProGpsExtractor cameraGps;
    GoProGpsSyncDetector gopro {cameraGps};
    VideoAutoSyncResolver resolver {&slates, gopro, logging.time};
    int gpsLoads = 0;
};

TEST_F(FfmpegClipFixture, ChirpsInAClipAndInItsChaptersPlaceItToTheMillisecond)
{
    const std::vector<float> audio = slateAudio(60);
    const QString clip = makeClip(QStringLiteral("slates.mov"), &audio, 60);
    ASSERT_FALSE(clip.isEmpty());
    // The clip started offset ms before the session; the anchor is 1.5 s off but exact in kind.
    const QDateTime anchor = kClipSessionStart.addMSecs(-kChirpOffsetMs + 1500);

    VideoAutoSyncBreakdown b = runTask(resolver.resolveDetailed(request(clip, 60'000, anchor, false)));
    ASSERT_TRUE(b.appliedResult);
    EXPECT_EQ(b.appliedResult->source, "chirp");
    // The anchor alone would give 3,217 - 1,500 = 1,717 ms, so a result this close must come from
    // the slates.
    EXPECT_NEAR(double(b.appliedResult->offsetMs), double(kChirpOffsetMs), 1.0);
    EXPECT_EQ(
        b.outcomeOf(VideoAutoSyncMethod::goproGps)->unavailableReason, VideoAutoSyncUnavailableReason::noEmbeddedGps);
    EXPECT_EQ(b.outcomeOf(VideoAutoSyncMethod::rpm)->unavailableReason, VideoAutoSyncUnavailableReason::noEngineRevs);
    // Without GPS in the clip there is nothing to compare, so the session's fixes must not be
    // loaded.
    EXPECT_EQ(gpsLoads, 0);

    // The same recording split into two chapters, one slate in each.
    const QString first = cutChapter(clip, QStringLiteral("ch1.mov"), 0, 30);
    const QString second = cutChapter(clip, QStringLiteral("ch2.mov"), 30, 30);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    auto chaptered = request(first, 30'000, anchor, false);
    chaptered.chapters = {{first, 30'000}, {second, 30'000}};
    b = runTask(resolver.resolveDetailed(chaptered));
    ASSERT_TRUE(b.appliedResult);
    // The offset belongs to the start of the first chapter. The second slate is 13,217 ms into its
    // own file, so the 30,000 ms before it count too: 43,217 - 40,000 = 3,217.
    EXPECT_NEAR(double(b.appliedResult->offsetMs), double(kChirpOffsetMs), 1.0);
}

TEST_F(FfmpegClipFixture, EngineSoundPlacesAClipAgainstTheRecordedRevs)
{
    // The RPM lasts 240 s and the clip hears session time 60.417 s to 180.417 s, which leaves
    // about a minute on each side for the search.
    const std::vector<double> rpm = engineRpmSeries(240'000, 100, 21);
    constexpr qint64 offsetMs = -60'417; // clip 0 is session 60.417 s
    const std::vector<float> audio = engineClipAudio(rpm, 100, 120'000, offsetMs, 5);
    const QString clip = makeClip(QStringLiteral("engine.mov"), &audio, 120, kEngineRate);
    ASSERT_FALSE(clip.isEmpty());
    // The anchor is 4 s late and implies an offset of -64,417 ms, far outside the 15 ms allowed
    // below.
    auto r = request(clip, 120'000, kClipSessionStart.addMSecs(-offsetMs + 4000), false, engineTelemetry(rpm, 100));
    r.session = session(false);
    const VideoAutoSyncBreakdown b = runTask(resolver.resolveDetailed(r));
    const auto outcome = b.outcomeOf(VideoAutoSyncMethod::rpm);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->found);
    // A missing offset reads as 0, which is far from -60,417 and fails the check.
    EXPECT_NEAR(double(outcome->offsetMs.value_or(0)), double(offsetMs), 15.0);
    EXPECT_EQ(b.outcomeOf(VideoAutoSyncMethod::chirp)->unavailableReason, VideoAutoSyncUnavailableReason::noSlates);
    EXPECT_EQ(
        b.outcomeOf(VideoAutoSyncMethod::goproGps)->unavailableReason, VideoAutoSyncUnavailableReason::noEmbeddedGps);
}

TEST_F(FfmpegClipFixture, ClipsWithoutReadableSoundGiveNoWindow)
{
    const QString silent = makeClip(QStringLiteral("silent.mov"), nullptr, 4);
    ASSERT_FALSE(silent.isEmpty());
    // ffmpeg refuses an output without streams, so a clip without sound is a failed run here.
    EXPECT_FALSE(runTask(ffmpeg.extract({silent, 0, 2000, kClipRate})));
    EXPECT_TRUE(extractionLogged(logging, QStringLiteral("Bundled ffmpeg audio-window extraction failed.")));

    const std::vector<float> audio = noiseAudio(8 * kClipRate, 0.1f, 3);
    const QString whole = makeClip(QStringLiteral("whole.mov"), &audio, 8);
    ASSERT_FALSE(whole.isEmpty());
    const auto window = runTask(ffmpeg.extract({whole, 6000, 4000, 8000}));
    ASSERT_TRUE(window);
    EXPECT_NEAR(double(window->size()), 2.0 * 8000, 400.0); // the file ends 2 s into the window

    // Half a file: its index is gone, so ffmpeg fails.
    QFile full(whole);
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    const QByteArray head = full.read(full.size() / 2);
    QFile truncated(dir.filePath(QStringLiteral("truncated.mov")));
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    truncated.write(head);
    truncated.close();
    for (const QString &path : {truncated.fileName(), dir.filePath(QStringLiteral("missing.mov"))})
        EXPECT_FALSE(runTask(ffmpeg.extract({path, 0, 2000, kClipRate}))) << path.toStdString();
    EXPECT_TRUE(extractionLogged(logging, QStringLiteral("Bundled ffmpeg audio-window extraction failed.")));

    // The resolver runs the chirp tier on the silent clip, finds nothing and goes on.
    const auto b = runTask(resolver.resolveDetailed(request(silent, 4000, kClipSessionStart, false)));
    // The session has slates, so the tier has something to look for and must report a failure, not
    // that it was unavailable.
    EXPECT_EQ(b.outcomeOf(VideoAutoSyncMethod::chirp), VideoAutoSyncMethodOutcome::failed(VideoAutoSyncMethod::chirp));
    EXPECT_FALSE(b.appliedResult);
}

TEST_F(FfmpegClipFixture, AMissingFfmpegIsANoneThatSaysItCouldNotStart)
{
    // Both paths are absolute, so the request passes the path check and the missing program is
    // what stops it.
    FfmpegVideoAudioExtractor missing {
        dir.filePath(QStringLiteral("no-ffmpeg")), FfmpegVideoAudioExtractor::runProcess(timers)};
    EXPECT_FALSE(runTask(missing.extract({dir.filePath(QStringLiteral("a.mov")), 0, 1000, kClipRate})));
    EXPECT_TRUE(extractionLogged(logging, QStringLiteral("Bundled ffmpeg audio-window extraction could not start.")));
}

TEST_F(FfmpegClipFixture, CameraFilesRunTheGoProTierEndToEnd)
{
    for (const char *name : {"karma.mp4", "max-heromode.mp4"}) {
        SCOPED_TRACE(name);
        const QString path = QString(QUINTREL_SAMPLES_DIR) + "/gopro/" + name;
        ASSERT_TRUE(QFile::exists(path));
        EXPECT_TRUE(runTask(resolver.clipHasEmbeddedGps(path)));
        // A session track built from the file's own fixes, 2.5 s later on the session clock.
        const std::vector<GoProGpsSample> fixes = runTask(cameraGps.extract(path));
        constexpr qint64 shiftMs = 2500;
        std::vector<SessionGpsSample> track;
        for (const GoProGpsSample &fix : fixes) {
            GpsSampleRecord record;
            // A fix at 1,000 ms of video becomes one at 3,500 ms of session time. Its timestamp is
            // the same moment on the wall clock, with milliseconds since the epoch times 1,000
            // giving microseconds.
            record.elapsedMs = qint64(fix.videoTimeMs) + shiftMs;
            record.timestamp = SampleInstant {(kClipSessionStart.toMSecsSinceEpoch() + record.elapsedMs) * 1000, true};
            record.latitude = fix.latitude;
            record.longitude = fix.longitude;
            // Metres per second to km/h: 1.5 becomes 5.4.
            record.speedKph = fix.speedMetresPerSecond * 3.6;
            record.fixStatus = 3;
            track.emplace_back(record);
        }
        auto r = request(path, 10'000, kClipSessionStart.addMSecs(-shiftMs), true);
        // Leaves the GoPro tier as the one to run, which is why exactly one outcome is expected
        // below.
        r.skipped = videoAutoSyncMethodsSkippedFor(VideoAutoSyncMethod::goproGps);
        r.loadGpsSamples = [track, this]() -> QCoro::Task<GpsSampleList> {
            ++gpsLoads;
            co_return GpsSampleList(track);
        };
        // Both files share one fixture, so the count starts again for each.
        gpsLoads = 0;
        const auto b = runTask(resolver.resolveDetailed(r));
        ASSERT_EQ(b.outcomes.size(), 1u);
        const auto &outcome = b.outcomes.front();
        EXPECT_EQ(outcome.method, VideoAutoSyncMethod::goproGps);
        EXPECT_EQ(gpsLoads, 1);
        // The track is built from the file's own fixes, so a file without any also leaves the
        // session without GPS. The loader has still been called once by then.
        if (track.empty()) {
            // This file's GPS track carries no fixes the detector reads.
            EXPECT_EQ(outcome.unavailableReason, VideoAutoSyncUnavailableReason::noSessionGps);
        } else {
            // Ten seconds of walking: far too short a route to trust a match.
            EXPECT_TRUE(outcome.ran);
            EXPECT_FALSE(outcome.applied);
        }
    }
}

} // namespace
