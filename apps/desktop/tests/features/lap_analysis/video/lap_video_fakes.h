/*
 * Provides a fake player, clip and lap builders and a ready-made band, so lap video tests run
 * without a decoder or a wall clock. LapVideoBandRig gives the band a player factory, a clip
 * resolver and an alignment function that read the rig's own fields, so tests set those fields
 * before start(). Each fake player works out its position from the shared fake time, which moves
 * only when a test advances it. Tests then read the calls the players recorded, the band's state
 * or the captured log lines.
 */
#pragma once

#include "apps/desktop/features/lap_analysis/video/lap_video_pair_state.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <QtCore/QHash>
#include <QtCore/QSize>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quintrel::testing {

// A player in virtual time: its position runs with the fake clock while playing.
class FakeLapPlayer final : public LapVideoPlayer {
public:
    explicit FakeLapPlayer(FakeTime &time) : m_time(time) {}

    QCoro::Task<> open(QString file) override
    {
        // Recorded before the gate and the failure check, so a held or failed open still counts as
        // an attempt.
        path = file;
        ++opens;
        // The local copy keeps the promise alive across the suspension, even if openGate is
        // cleared meanwhile. The open hangs here until the test sets the value.
        if (auto gate = openGate) {
            const auto future = gate->future();
            co_await future;
        }
        // Checked after the gate, so a test can still choose failure while the open is held. The
        // throw leaves isReady as it was and notifies no listener.
        if (failOpen)
            throw std::runtime_error("cannot open");
        m_state.isReady = true;
        m_state.durationMs = durationMs;
        m_state.size = videoSize;
        m_changes.notify();
    }
    QCoro::Task<> seek(qint64 positionMs) override
    {
        ++seeks;
        lastSeekMs = positionMs;
        // A frozen player still counts and records the seek but does not move, as one that no
        // longer answers.
        if (!frozen) {
            m_base = positionMs;
            m_anchor = m_time.monotonicMs();
        }
        co_return;
    }
    QCoro::Task<bool> isSettledAt(qint64 positionMs, qint64 toleranceMs) override
    {
        co_return settles && !frozen && std::abs(positionNow() - positionMs) <= toleranceMs;
    }
    QCoro::Task<> play() override
    {
        // Playing again while already playing must leave base and anchor alone; only a start from
        // standstill sets a new anchor.
        if (!m_state.isPlaying) {
            m_base = positionNow();
            m_anchor = m_time.monotonicMs();
            m_state.isPlaying = true;
        }
        co_return;
    }
    QCoro::Task<> pause() override
    {
        // The position is stored before isPlaying is cleared, because positionNow() adds elapsed
        // time only while playing. In the other order, the time played since the anchor would be
        // lost.
        m_base = positionNow();
        m_anchor = m_time.monotonicMs();
        m_state.isPlaying = false;
        co_return;
    }
    QCoro::Task<> setRate(double value) override
    {
        // Time already played is stored at the old rate before the new one applies. After 1,000 ms
        // at 1.0 and 1,000 ms at 0.95 the position is 1,950; without this step it would be 1,900.
        m_base = positionNow();
        m_anchor = m_time.monotonicMs();
        rate = value;
        // Repeated values are kept too, so tests can count how often a rate was sent.
        rates.push_back(value);
        co_return;
    }
    QCoro::Task<> setVolume(double value) override
    {
        volume = value;
        co_return;
    }
    QCoro::Task<> setChannelMix(SessionAudioChannelMix) override { co_return; }
    QCoro::Task<> dispose() override
    {
        ++disposals;
        co_return;
    }
    // With a report lag, the position is reported as it was that long ago, as libmpv's reports
    // come a frame and their delivery late.
    const DesktopVideoPlaybackState &state() const override
    {
        const qint64 lag = m_state.isPlaying && !frozen ? reportLagMs : 0;
        // With a lag of 60 ms at rate 1.0, a picture at 5,000 is reported as 4,940, stamped 60 ms
        // ago. The returned reference is to one shared state that the next call overwrites.
        m_state.positionMs = positionNow() - std::llround(double(lag) * rate);
        m_state.positionReportedAtMs = m_time.monotonicMs() - lag;
        m_state.speed = rate;
        return m_state;
    }
    qint64 presentPositionMs() const override
    {
        return desktopVideoPresentPositionMs(state(), m_time.monotonicMs());
    }
    ChangeNotifier &changes() override { return m_changes; }

    // Stops answering seeks and stands still where it is.
    void freeze()
    {
        // Stored before the flag is set: once frozen, positionNow() returns only the base, so the
        // player would jump back to its last anchor.
        m_base = positionNow();
        frozen = true;
    }
    // Moves the picture by hand, as a player that slipped.
    void skew(qint64 ms) { m_base += ms; }
    // The file goes bad under the player (deleted, unmounted): it reports an error.
    void breakWhileOpen()
    {
        // isPlaying stays set, so a tile seen paused after this was paused by a call to pause().
        m_state.hasError = true;
        m_changes.notify();
    }
    qint64 positionNow() const
    {
        if (!m_state.isPlaying || frozen)
            return m_base;
        return m_base + std::llround(double(m_time.monotonicMs() - m_anchor) * rate);
    }
    bool isPlaying() const { return m_state.isPlaying; }

    QString path;
    int opens = 0;
    int seeks = 0;
    int disposals = 0;
    qint64 lastSeekMs = -1;
    double rate = 1.0;
    std::vector<double> rates;
    double volume = 100.0;
    bool failOpen = false;
    qint64 reportLagMs = 0;
    bool settles = true;
    bool frozen = false;
    qint64 durationMs = 600'000;
    std::optional<QSize> videoSize; // what an open file reports
    std::shared_ptr<SharedPromise<>> openGate;

private:
    FakeTime &m_time;
    mutable DesktopVideoPlaybackState m_state;
    ChangeSignal m_changes;
    // The file position at clock time m_anchor. While playing, the position is this plus the time
    // since the anchor, multiplied by the rate.
    qint64 m_base = 0;
    qint64 m_anchor = 0;
};

inline SessionVideoClip lapVideoClip(QString path, QString group, qint64 startMs, qint64 endMs, qint64 chapter = 1)
{
    SessionVideoClip clip;
    clip.path = std::move(path);
    clip.groupId = std::move(group);
    clip.sessionStartMs = startMs;
    clip.sessionEndMs = endMs;
    clip.chapterIndex = chapter;
    return clip;
}

// The analysed lap starts at 100 s; the clip at 90 s: the lap start is 10 s into the file.
inline constexpr qint64 kLapStartInFile = 10'000;

inline SessionLapSummary lapVideoLap(int number, qint64 startMs, qint64 durationMs)
{
    return SessionLapSummary{number, startMs, startMs + durationMs, durationMs};
}

// A band over fake players and a fake clock: the analysed lap 3 starts at 100 s and lasts 60 s;
// one clip covers 90 s to 900 s of the session.
struct LapVideoBandRig {
    explicit LapVideoBandRig(int laps = 2, int maxDecoders = 16)
    {
        session.id = QStringLiteral("session-1");
        clock.configureSession(std::chrono::seconds(600));
        clock.selectLap(analysed);
        clips = {lapVideoClip(QStringLiteral("/footage/a.mp4"), QStringLiteral("g1"), 90'000, 900'000)};
        for (int i = 0; i < laps; ++i) {
            LapVideoEntry entry;
            // Entry 0 is the analysed lap, and the others follow it back to back: entry 1 is lap 4
            // from 160 s, entry 2 is lap 5 from 220 s.
            entry.lap = i == 0 ? analysed : lapVideoLap(3 + i, 100'000 + 60'000 * i, 60'000);
            entry.colour = QColor(Qt::red);
            inputs.entries.append(entry);
        }
        inputs.session = session;
        inputs.lap = analysed;
        inputs.clock = &clock;
        // Maps a moment of the analysed lap to the same distance in time into the compared one:
        // 105,000 becomes 165,000 for entry 1.
        inputs.alignment = [this](const LapVideoEntry &entry, qint64 at) -> std::optional<qint64> {
            if (!aligned)
                return std::nullopt;
            return entry.lap.startedAtMs + (at - analysed.startedAtMs);
        };
        services.timers = &logging.time;
        services.clock = &logging.time;
        services.maxDecoders = maxDecoders;
        services.players = [this] {
            auto player = std::make_shared<FakeLapPlayer>(logging.time);
            // The exchange empties the field, so the gate holds only the next player made and
            // later ones open at once.
            if (nextOpenGate)
                player->openGate = std::exchange(nextOpenGate, nullptr);
            player->videoSize = videoSize;
            players.push_back(player);
            return player;
        };
        // The lists are read when the band asks, so tests can fill them after construction. A
        // session with no entry resolves to an empty list.
        services.clipsFor = [this](SessionRecordingSummary s) -> QCoro::Task<QList<SessionVideoClip>> {
            ++resolves;
            co_return s.id == session.id ? clips : otherClips.value(s.id);
        };
    }

    void start()
    {
        // The band is built from the services and inputs as they stand now; later input changes go
        // through update(). The listener is added before show(), so rebuilds also counts what
        // showing causes.
        band = std::make_unique<LapVideoPairState>(services, inputs);
        rebuildListening = band->addListener([this] { ++rebuilds; });
        band->show();
        time().flush();
    }
    FakeTime &time() { return logging.time; }
    // Null when the entry has no side or its side has no player. The cast holds because the rig's
    // factory makes only fake players.
    std::shared_ptr<FakeLapPlayer> playerOf(int entry) const
    {
        const auto side = band->sideFor(inputs.entries[entry].id());
        return side ? std::static_pointer_cast<FakeLapPlayer>(side->player()) : nullptr;
    }
    // An entry logged without fields comes back as an empty object, so the size is still the
    // number of times the message was logged.
    std::vector<Json> lines(const char *message)
    {
        std::vector<Json> out;
        for (const auto &entry : logging.entries()) {
            if (entry.message == QLatin1String(message))
                out.push_back(entry.fields.value_or(Json::object()));
        }
        return out;
    }

    // Declared first so that it is destroyed last, since the clock and the players use its time.
    // The band comes after the fields its callbacks read, and the subscription after the band it
    // listens to.
    LoggingTestScope logging;
    SessionRecordingSummary session;
    SessionLapSummary analysed = lapVideoLap(3, 100'000, 60'000);
    SessionPlaybackController clock{logging.time, logging.time};
    QList<SessionVideoClip> clips;
    QHash<QString, QList<SessionVideoClip>> otherClips;
    LapVideoPairInputs inputs;
    LapVideoPairServices services;
    std::vector<std::shared_ptr<FakeLapPlayer>> players;
    std::shared_ptr<SharedPromise<>> nextOpenGate;
    std::optional<QSize> videoSize; // what every player reports for the files it opens
    bool aligned = true;
    int resolves = 0;
    int rebuilds = 0;
    std::unique_ptr<LapVideoPairState> band;
    Subscription rebuildListening;
};

} // namespace quintrel::testing
