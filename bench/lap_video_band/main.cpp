// Six 60 s 1080p30 clips played side by side in the lap video band against bare players: the
// band's start against one player opening and seeking, its drift and re-landings, and its CPU
// against six bare players playing the same clips for the same time. Drift is measured as the
// band's engine measures it: at each of the clock's notifications, where each tile's picture
// stands against the file position the clock's position maps to.
#include "apps/desktop/features/lap_analysis/video/lap_video_pair_state.h"
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "quintrel_core/platform/clock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace quintrel;

namespace {

constexpr int kTiles = 6;
// A clip is 2 s longer than a lap, so a lap starting 1 s into its clip also ends 1 s before the
// clip does.
constexpr qint64 kClipMs = 62'000;
constexpr qint64 kLapMs = 60'000;

// User and system time of all threads of this process, so decoding threads count; child processes
// such as ffmpeg do not.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits in a nested event loop instead of sleeping, so timers, players and pending coroutines go
// on working meanwhile.
void runFor(qint64 ms)
{
    QEventLoop loop;
    QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

// Checks the condition before the first wait, then about every 5 ms, which is also the resolution
// of the start times measured through it. The limit is tested only between checks, so a slow
// condition can overrun it.
template <typename Done>
bool runUntil(Done done, qint64 limitMs)
{
    QElapsedTimer wall;
    wall.start();
    while (!done()) {
        if (wall.elapsed() > limitMs)
            return false;
        runFor(5);
    }
    return true;
}

void await(QCoro::Task<> task)
{
    bool finished = false;
    // The task moves into a parameter and so lives in the coroutine's own frame. The lambda
    // captures nothing, since its temporary is gone once this statement ends while the coroutine
    // may still be suspended.
    auto runner = [](QCoro::Task<> inner, bool &flag) -> QCoro::Task<> {
        co_await std::move(inner);
        flag = true;
    }(std::move(task), finished);
    runUntil([&] { return finished; }, 30'000);
}

QString makeClip(const QDir &dir, int index)
{
    const QString path = dir.filePath(QStringLiteral("clip%1.mp4").arg(index));
    QProcess ffmpeg;
    // A keyframe every 30 frames is one a second at this rate, so a seek has less than a second of
    // video to decode from the keyframe before it.
    ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            QStringLiteral("testsrc2=size=1920x1080:rate=30"), "-t", QString::number(kClipMs / 1000),
                            "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p", path});
    ffmpeg.waitForFinished(600'000);
    return ffmpeg.exitCode() == 0 ? path : QString();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Declared before the players, so the clips are deleted only after the players are destroyed.
    QTemporaryDir temp;
    QList<SessionVideoClip> clips;
    for (int i = 0; i < kTiles; ++i) {
        const QString path = makeClip(QDir(temp.path()), i);
        if (path.isEmpty()) {
            std::fprintf(stderr, "ffmpeg could not make the clips\n");
            return 1;
        }
        SessionVideoClip clip;
        clip.path = path;
        clip.groupId = QStringLiteral("g%1").arg(i);
        // The clips lie end to end in session time: clip 2 covers 124,000 to 186,000 ms.
        clip.sessionStartMs = i * kClipMs;
        clip.sessionEndMs = (i + 1) * kClipMs;
        clips.append(clip);
    }
    QtTimerService timers;
    SystemClock clock;
    // Frames are decoded as on screen; none is drawn, for the band as for the bare players.
    DesktopVideoPlayers players(timers, QStringLiteral("null"), QStringLiteral("null"));

    // Baseline: one bare player opening a clip and seeking into it.
    QElapsedTimer watch;
    watch.start();
    {
        auto bare = players.make(DesktopPlaybackRole::stage);
        await(bare->open(clips[0].path));
        await(bare->seek(1'000));
        // A finished seek is not taken as proof that the picture is there, so the player is asked
        // again until it reports itself settled. The measured time runs from making the player to
        // the end of its disposal.
        bool settled = false;
        runUntil([&] {
            auto check = [](MpvVideoPlayback &p, bool &out) -> QCoro::Task<> { out = co_await p.isSettledAt(1'000, 50); };
            await(check(*bare, settled));
            return settled;
        }, 10'000);
        await(bare->dispose());
    }
    const qint64 singleStartMs = watch.elapsed();

    // The band: lap i of the session lies in clip i, 1 s in; every lap is aligned to the first.
    SessionRecordingSummary session;
    session.id = QStringLiteral("bench-session");
    SessionPlaybackController lapClock(clock, timers);
    lapClock.configureSession(std::chrono::milliseconds(kTiles * kClipMs));
    LapVideoPairInputs inputs;
    inputs.session = session;
    for (int i = 0; i < kTiles; ++i) {
        LapVideoEntry entry;
        // Lap 3, in clip 2, runs from 125,000 to 185,000 ms.
        entry.lap = SessionLapSummary{i + 1, i * kClipMs + 1'000, i * kClipMs + 1'000 + kLapMs, kLapMs};
        inputs.entries.append(entry);
    }
    inputs.lap = inputs.entries.front().lap;
    lapClock.selectLap(inputs.lap);
    inputs.clock = &lapClock;
    const qint64 firstStart = inputs.lap.startedAtMs;
    // Maps a time in the first lap to the same time since the start of the entry's lap: 11,000 is
    // 10,000 ms into the first lap, which in lap 3 is 135,000.
    inputs.alignment = [firstStart](const LapVideoEntry &entry, qint64 at) -> std::optional<qint64> {
        return entry.lap.startedAtMs + (at - firstStart);
    };
    LapVideoPairServices services;
    services.timers = &timers;
    services.clock = &clock;
    services.players = [&players]() -> std::shared_ptr<LapVideoPlayer> {
        return std::make_shared<MpvLapVideoPlayer>(players.make(DesktopPlaybackRole::stage));
    };
    services.clipsFor = [clips](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoClip>> { co_return clips; };
    auto band = std::make_unique<LapVideoPairState>(services, inputs);
    band->show();
    // Every tile must have its clip and be done opening before play is pressed, so the band's
    // start time holds no opening.
    const auto allOpen = [&] {
        for (const auto &entry : inputs.entries) {
            const auto side = band->sideFor(entry.id());
            if (!side || !side->currentClip() || side->isOpening())
                return false;
        }
        return true;
    };
    runUntil(allOpen, 30'000);
    runFor(500);

    watch.restart();
    lapClock.play();
    // The band has started once its barrier is lifted and the clock has moved past zero. CPU and
    // drift are taken from here on.
    runUntil([&] { return !band->hasStartBarrier() && lapClock.livePosition().count() > 0; }, 10'000);
    const qint64 bandStartMs = watch.elapsed();
    const double bandCpuStart = cpuSeconds();
    QElapsedTimer played;
    played.start();
    qint64 samples = 0;
    qint64 sumDrift = 0;
    qint64 maxDrift = 0;
    Subscription sampling = lapClock.addListener([&] {
        // The first second after the start is left out of the drift.
        if (!lapClock.isPlaying() || band->hasStartBarrier() || played.elapsed() < 1'000)
            return;
        // The clock's position counts from the start of the selected lap, in microseconds:
        // 5,000,000 gives a cursor of 6,000 ms in the session.
        const qint64 cursor = firstStart + lapClock.position().count() / 1000;
        for (const auto &entry : inputs.entries) {
            const auto side = band->sideFor(entry.id());
            // A tile that is re-landing is left out, as its picture is on the way to a new place;
            // re-landings are reported by their own count.
            if (!side || !side->player() || !side->currentClip() || side->sync.relanding)
                continue;
            // For lap 3 and a cursor of 6,000 the session time is 130,000 ms, which is 6,000 ms
            // past the start of clip 2.
            const qint64 expected = lapVideoFilePositionMs(*side->currentClip(), 0, entry.lap.startedAtMs + (cursor - firstStart));
            // The absolute value keeps tiles ahead and tiles behind from cancelling out in the
            // mean.
            const qint64 drift = std::abs(side->player()->presentPositionMs() - expected);
            sumDrift += drift;
            maxDrift = std::max(maxDrift, drift);
            ++samples;
        }
    });
    // Stops at 59 s, before the 60 s lap runs out, or earlier if the clock stops playing.
    while (played.elapsed() < kLapMs - 1'000 && lapClock.isPlaying())
        runFor(100);
    // The listener reads the band through a reference, so it must be dropped before the band is
    // reset below.
    sampling = {};
    const qint64 resyncs = band->runResyncs().value_or(0);
    const double bandCpu = cpuSeconds() - bandCpuStart;
    const qint64 playedMs = played.elapsed();
    lapClock.pause();
    // The band is torn down and its remaining events are run first, so that its work is not
    // charged to the bare players.
    band.reset();
    runFor(500);

    // Baseline: six bare players playing the same clips for the same time.
    std::vector<std::unique_ptr<MpvVideoPlayback>> bare;
    for (const auto &clip : clips) {
        bare.push_back(players.make(DesktopPlaybackRole::stage));
        await(bare.back()->open(clip.path));
        await(bare.back()->seek(1'000));
    }
    // Opening and seeking are left out here, as the band's CPU count began only after its start.
    // Disposal comes after the second reading for the same reason.
    const double bareCpuStart = cpuSeconds();
    for (auto &player : bare)
        await(player->play());
    runFor(playedMs);
    const double bareCpu = cpuSeconds() - bareCpuStart;
    for (auto &player : bare)
        await(player->dispose());

    const double startRatio = singleStartMs > 0 ? double(bandStartMs) / double(singleStartMs) : 0.0;
    const double cpuRatio = bareCpu > 0 ? bandCpu / bareCpu : 0.0;
    // The mean is over tile samples, not notifications, in whole milliseconds, and is 0 without
    // samples. A cpu_ratio of 1.00 means the band cost as much as the six bare players.
    std::printf("single_start_ms=%lld band_start_ms=%lld start_ratio=%.2f mean_drift_ms=%lld max_drift_ms=%lld resyncs=%lld cpu_ratio=%.2f\n",
                static_cast<long long>(singleStartMs), static_cast<long long>(bandStartMs), startRatio,
                static_cast<long long>(samples ? sumDrift / samples : 0), static_cast<long long>(maxDrift),
                static_cast<long long>(resyncs), cpuRatio);
    return 0;
}
