/*
 * Playing and pausing open and close a run, which gathers frame-counter readings at its start,
 * before its seeks and, unless a new clip cut it off, at its end, then becomes at most one log
 * line. Jobs go through a single chain (tail), so lines keep the order of events and a start
 * reading waits for the lines before it. Seek readings skip the chain, because the seek itself
 * waits for them. Queued jobs share State, which therefore outlives the diagnostics object while
 * work is pending. closeBefore ends the last run and gives the chain limited time before the
 * player is disposed.
 */
#include "apps/desktop/features/video/desktop_playback_diagnostics.h"

#include "apps/desktop/features/video/desktop_video_playback.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/time_limit.h"
#include "quintrel_core/platform/timer_service.h"

#include <cmath>

namespace quintrel {

namespace {

constexpr qint64 kSeekReadingWaitMs = 100;
constexpr qint64 kCloseWaitMs = 2000;
// A shorter run is logged only if a counter total reaches 1: 300 ms without a dropped or late
// frame leaves no line.
constexpr qint64 kLoggedRunMs = 1000;

AppLogger &diagnosticsLog()
{
    return AppLog::of("desktop.video.playback");
}

Json jsonOf(const std::optional<qint64> &value)
{
    return value ? Json(*value) : Json();
}

Json jsonOf(const std::optional<QString> &value)
{
    return value ? Json(*value) : Json();
}

// Blank text counts as no reading, so describe can tell an unknown property from a known one.
std::optional<QString> trimmedText(const std::optional<QString> &text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text->trimmed();
}

// The whole trimmed text must be an integer: " 12 " gives 12, while "12.5" or an empty text gives
// none.
std::optional<qint64> integerOf(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

// Only the first two readings are subtracted, since the count restarts at each seek: 5, 9, 3, 4
// gives (9 - 5) + 3 + 4 = 11. If the second is lower, it counts whole: 5, 2, 3 gives 2 + 3 = 5.
std::optional<qint64> desktopFrameCounterTotal(const QList<std::optional<qint64>> &readings)
{
    if (readings.size() < 2)
        return std::nullopt;
    for (const auto &reading : readings) {
        if (!reading)
            return std::nullopt;
    }
    const qint64 first = *readings[0];
    const qint64 second = *readings[1];
    qint64 total = second < first ? second : second - first;
    // Every reading after a seek belongs to the demuxer's fresh count.
    for (qsizetype i = 2; i < readings.size(); ++i)
        total += *readings[i];
    return total;
}

struct DesktopPlaybackDiagnostics::State : std::enable_shared_from_this<State> {
    struct Run {
        QString clip;
        // The start reading comes first, then one per seek. They are futures because a run can end
        // while a reading is still under way.
        QList<SharedFuture<DesktopFrameCounters>> snapshots;
        qint64 startedAtMs = 0;
        qint64 playedMs = 0;
    };

    ReadProperty read;
    DesktopPlaybackRole role;
    const Clock &clock;
    TimerService &timers;
    std::optional<QString> clip;
    // Tag of the clip described last, so pausing and resuming one clip does not repeat its
    // decoding line.
    std::optional<QString> described;
    std::shared_ptr<Run> run;
    bool closed = false;
    SharedFuture<> tail = SharedFuture<>::ready();

    State(ReadProperty readProperty, DesktopPlaybackRole playerRole, const Clock &c, TimerService &t)
        : read(std::move(readProperty)), role(playerRole), clock(c), timers(t)
    {
    }

    // Emptying run first means each run ends once: a close after a pause finds none. The played
    // time is fixed here, so waiting in the queue does not lengthen it.
    std::shared_ptr<Run> takeRun()
    {
        auto taken = std::exchange(run, nullptr);
        if (taken)
            taken->playedMs = clock.monotonicMs() - taken->startedAtMs;
        return taken;
    }

    void enqueue(std::function<QCoro::Task<>()> job)
    {
        // The previous link and the job are passed as parameters, not captured: a coroutine keeps
        // its parameters in its frame, while captures would vanish with this temporary lambda.
        tail = SharedFuture<>::fromTask([](SharedFuture<> previous, std::function<QCoro::Task<>()> job) -> QCoro::Task<> {
            co_await previous;
            try {
                co_await job();
            } catch (...) {
                // A failing line is dropped; the lines after it still come.
            }
        }(tail, std::move(job)));
    }

    QCoro::Task<DesktopFrameCounters> readCounters()
    {
        DesktopFrameCounters counters;
        try {
            // All three reads start before the first is awaited, so the values lie close together
            // in time.
            auto dropped = SharedFuture<std::optional<QString>>::fromTask(read(QStringLiteral("frame-drop-count")));
            auto decoder =
                SharedFuture<std::optional<QString>>::fromTask(read(QStringLiteral("decoder-frame-drop-count")));
            auto delayed = SharedFuture<std::optional<QString>>::fromTask(read(QStringLiteral("vo-delayed-frame-count")));
            counters.dropped = integerOf(co_await dropped);
            counters.decoderDropped = integerOf(co_await decoder);
            counters.delayed = integerOf(co_await delayed);
        } catch (...) {
            // One failed read empties the whole reading, including values already stored.
            counters = {};
        }
        co_return counters;
    }

    QCoro::Task<std::optional<QString>> readText(const char *name)
    {
        try {
            auto reading = read(QString::fromLatin1(name));
            co_return trimmedText(co_await std::move(reading));
        } catch (...) {
            co_return std::nullopt;
        }
    }

    QCoro::Task<> describe(QString tag)
    {
        const auto hwdec = co_await readText("hwdec-current");
        const auto codec = co_await readText("video-format");
        const auto width = integerOf(co_await readText("video-params/w"));
        // Nothing known yet: a later run tries again.
        if (!hwdec && !codec && !width)
            co_return;
        described = tag;
        std::optional<double> fps;
        if (const auto text = co_await readText("container-fps")) {
            bool ok = false;
            const double value = text->toDouble(&ok);
            // Text such as "inf" or "nan" can parse as a number but is not logged; 29.97003
            // becomes 29.97.
            if (ok && std::isfinite(value))
                fps = std::round(value * 100.0) / 100.0;
        }
        const auto pixelFormat = co_await readText("video-params/pixelformat");
        const auto hwPixelFormat = co_await readText("video-params/hw-pixelformat");
        const auto height = integerOf(co_await readText("video-params/h"));
        diagnosticsLog().info(QStringLiteral("Session clip decoding."),
                              {{"clip", tag},
                               {"role", nameOf(role)},
                               {"hwdec", jsonOf(hwdec)},
                               {"codec", jsonOf(codec)},
                               {"pixelFormat", jsonOf(pixelFormat)},
                               {"hwPixelFormat", jsonOf(hwPixelFormat)},
                               {"width", jsonOf(width)},
                               {"height", jsonOf(height)},
                               {"fps", fps ? Json(*fps) : Json()}});
    }

    QCoro::Task<> logRun(std::shared_ptr<Run> finished, QString trigger, bool readEnd)
    {
        QList<DesktopFrameCounters> readings;
        for (const auto &snapshot : finished->snapshots) {
            auto waiting = snapshot;
            readings.append(co_await waiting);
        }
        // Counted before the end reading is added: a start and two seek readings make 2 seeks.
        const int seeks = int(readings.size()) - 1;
        // Without an end reading an empty one is added, which turns all totals to none instead of
        // leaving out the last stretch unnoticed.
        readings.append(readEnd ? co_await readCounters() : DesktopFrameCounters{});
        // Skipped for a run ended by a new clip, as the player would then describe the new media
        // under the old tag.
        if (readEnd && described != finished->clip)
            co_await describe(finished->clip);
        const auto totalOf = [&](std::optional<qint64> DesktopFrameCounters::*field) {
            QList<std::optional<qint64>> values;
            for (const auto &reading : readings)
                values.append(reading.*field);
            return desktopFrameCounterTotal(values);
        };
        const auto dropped = totalOf(&DesktopFrameCounters::dropped);
        const auto decoderDropped = totalOf(&DesktopFrameCounters::decoderDropped);
        const auto delayed = totalOf(&DesktopFrameCounters::delayed);
        const bool counted = dropped.value_or(0) >= 1 || decoderDropped.value_or(0) >= 1 || delayed.value_or(0) >= 1;
        if (finished->playedMs < kLoggedRunMs && !counted)
            co_return;
        diagnosticsLog().info(QStringLiteral("Session clip playback run ended."),
                              {{"clip", finished->clip},
                               {"role", nameOf(role)},
                               {"trigger", trigger},
                               {"playedMs", finished->playedMs},
                               {"seeks", seeks},
                               {"droppedFrames", jsonOf(dropped)},
                               {"decoderDroppedFrames", jsonOf(decoderDropped)},
                               {"delayedFrames", jsonOf(delayed)}});
    }

    void queueLog(std::shared_ptr<Run> finished, const char *trigger, bool readEnd)
    {
        auto self = shared_from_this();
        const QString why = QString::fromLatin1(trigger);
        enqueue([self, finished, why, readEnd] { return self->logRun(finished, why, readEnd); });
    }
};

DesktopPlaybackDiagnostics::DesktopPlaybackDiagnostics(ReadProperty readProperty, DesktopPlaybackRole role,
                                                       const Clock &clock, TimerService &timers)
    : m_state(std::make_shared<State>(std::move(readProperty), role, clock, timers))
{
}

DesktopPlaybackDiagnostics::~DesktopPlaybackDiagnostics() = default;

// The old run is taken before the clip changes. No new run begins here; that needs the next
// playingChanged(true).
void DesktopPlaybackDiagnostics::clipOpened(QString tag)
{
    State &s = *m_state;
    if (s.closed)
        return;
    auto finished = s.takeRun();
    s.clip = tag;
    // The counters already belong to the new media: the old run ends without its end reading.
    if (finished)
        s.queueLog(finished, "open", false);
}

void DesktopPlaybackDiagnostics::playingChanged(bool playing)
{
    State &s = *m_state;
    if (s.closed)
        return;
    if (!playing) {
        if (auto finished = s.takeRun())
            s.queueLog(finished, "pause", true);
        return;
    }
    // A repeated playing signal keeps the current run and its start time, and playing before any
    // clip is opened is not measured.
    if (s.run || !s.clip)
        return;
    s.run = std::make_shared<State::Run>();
    s.run->clip = *s.clip;
    s.run->startedAtMs = s.clock.monotonicMs();
    // The start reading comes after the earlier lines' end readings.
    auto start = std::make_shared<SharedPromise<DesktopFrameCounters>>();
    // The future takes its place at once, so a seek that comes before the start reading is done
    // still lands behind it, the order desktopFrameCounterTotal relies on.
    s.run->snapshots.append(start->future());
    auto self = m_state;
    // This job is queued ahead of the run's log job, so logRun never waits for a reading queued
    // behind itself. readCounters turns failures into an empty reading, so the promise is still
    // fulfilled then.
    s.enqueue([self, start]() -> QCoro::Task<> {
        auto reading = self->readCounters();
        start->setValue(co_await std::move(reading));
    });
}

QCoro::Task<> DesktopPlaybackDiagnostics::beforeSeek()
{
    // The local copy keeps State alive across the waits even if the diagnostics object is
    // destroyed meanwhile.
    auto self = m_state;
    if (self->closed || !self->run)
        co_return;
    auto reading = SharedFuture<DesktopFrameCounters>::fromTask(self->readCounters());
    // Added before the wait, so a late reading still belongs to this run and in the order of the
    // seeks.
    self->run->snapshots.append(reading);
    try {
        co_await withTimeLimit(reading, kSeekReadingWaitMs, self->timers);
    } catch (const TimeoutError &) {
        // The seek goes ahead; the run keeps the reading when it comes.
    }
}

QCoro::Task<> DesktopPlaybackDiagnostics::closeBefore(std::function<QCoro::Task<>()> disposeStep)
{
    auto self = m_state;
    if (!self->closed) {
        auto finished = self->takeRun();
        // From here on other events are ignored. A second closeBefore logs nothing more but still
        // waits and runs its own dispose step.
        self->closed = true;
        if (finished)
            self->queueLog(finished, "close", true);
    }
    try {
        // tail is read after the close line was queued, so the wait covers that line and its end
        // reading, which need the player undisposed.
        co_await withTimeLimit(self->tail, kCloseWaitMs, self->timers);
    } catch (const TimeoutError &) {
        // A stuck read does not hold up disposing the player.
    }
    co_await disposeStep();
}

} // namespace quintrel
