/*
 * Provides a scripted player, surface and companions with which a test decides when a player's
 * step finishes or fails and reads back what was called. Player commands go through step(), which
 * records the call, waits if its name is held and may then throw; only afterwards does the command
 * change state. The player's state fields are public for tests to set, and changed() announces
 * such edits. The companions record calls in the same style, without holds or failures.
 */
#pragma once

#include "quintrel_core/features/video_playback/presentation/session_audio_playback_host.h"
#include "quintrel_core/features/video_playback/presentation/session_video_decoder_ledger.h"
#include "quintrel_core/features/video_playback/presentation/session_video_player_adapter.h"
#include "quintrel_core/platform/shared_future.h"

#include <QtCore/QStringList>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace quintrel::testing {

// A type of its own, so a test can tell a scripted failure from other runtime errors.
class ScriptedPlayerError : public std::runtime_error {
public:
    ScriptedPlayerError() : std::runtime_error("scripted player failure") {}
};

class ScriptedSurface final : public SessionVideoRenderSurface {
public:
    std::optional<QSize> rawSize() const override { return QSize(1920, 1080); }
    ChangeNotifier &changes() override { return m_changes; }

private:
    ChangeSignal m_changes;
};

// A player that does what the test scripts: calls succeed at once unless a step name is
// held (it waits until release()) or set to fail. Every call is recorded as "name" or "name:arg".
class ScriptedVideoPlayer : public SessionVideoPlayerAdapter {
public:
    explicit ScriptedVideoPlayer(SessionVideoFileIdentity file, qint64 durationMs = 10'000)
        : file(std::move(file)), duration(durationMs)
    {
    }

    SessionVideoFileIdentity file;
    qint64 duration;
    qint64 position = 0;
    bool initialized = false;
    bool playing = false;
    bool error = false;
    bool completed = false;
    bool disposed = false;
    bool seeking = false;
    // Starts below zero, so a player that never got setVolume differs from one set to 0.
    double volume = -1;
    QStringList calls;
    // Holds bare step names: "seek", not "seek:2000". A name stays here until the test removes it,
    // so repeated calls keep failing.
    std::set<QString> failing;
    std::set<QString> holding;
    // Like libmpv: the seek is answered before the player reports its new position.
    bool landsAfterSeek = false;

    void release(const QString &step)
    {
        // Lifted first, so later calls to the step pass straight through, even if none is waiting
        // now.
        holding.erase(step);
        if (auto found = m_held.find(step); found != m_held.end()) {
            auto promise = found->second;
            // Removed from the map before it is fulfilled, because the resumed code may call
            // step() again and change the map.
            m_held.erase(found);
            promise->setValue();
        }
    }
    // True once a call is actually waiting, whereas `holding` only says that one would.
    bool isHeld(const QString &step) const { return m_held.contains(step); }
    void changed() { m_changes.notify(); }
    void failWhileRunning()
    {
        error = true;
        changed();
    }
    void reachEnd()
    {
        // All three fields change before the single notification, so listeners never see a
        // half-finished end.
        position = duration;
        playing = false;
        completed = true;
        changed();
    }

    QCoro::Task<> initialize() override
    {
        // A held or failing step leaves `initialized` false and sends no notification.
        co_await step("initialize", {});
        initialized = true;
        changed();
    }
    QCoro::Task<> play() override
    {
        co_await step("play", {});
        playing = true;
        changed();
    }
    QCoro::Task<> pause() override
    {
        co_await step("pause", {});
        playing = false;
        changed();
    }
    QCoro::Task<> seekTo(qint64 positionMs) override
    {
        co_await step("seek", QString::number(positionMs));
        // With `landsAfterSeek` the test must move `position` and call changed() itself. Until
        // then a seek from 10000 of 10000 ms still reads as completed, although the flag below is
        // cleared.
        if (!landsAfterSeek)
            position = positionMs;
        completed = false;
        changed();
    }
    QCoro::Task<> setVolume(double level) override
    {
        co_await step("volume", QString::number(level));
        volume = level;
    }
    QCoro::Task<> setChannelMix(SessionAudioChannelMix) override { co_await step("mix", {}); }
    QCoro::Task<> dispose() override
    {
        co_await step("dispose", {});
        disposed = true;
    }

    qint64 positionMs() const override { return position; }
    // Zero until initialize() succeeds, whatever duration was scripted.
    qint64 durationMs() const override { return initialized ? duration : 0; }
    bool isInitialized() const override { return initialized; }
    bool isPlaying() const override { return playing; }
    bool hasError() const override { return error; }
    bool isSeeking() const override { return seeking; }
    bool isCompleted() const override
    {
        // The `duration > 0` test keeps a zero-length file from counting as finished at position
        // 0.
        return initialized && !playing && (completed || (duration > 0 && position >= duration));
    }
    Json diagnosticFormatFields() const override { return Json::object(); }
    std::shared_ptr<SessionVideoRenderSurface> renderSurface() override { return m_surface; }
    ChangeNotifier &changes() override { return m_changes; }

protected:
    // `name` is read again after the wait. Callers await the call in the same expression, which
    // keeps their temporary strings alive until then.
    QCoro::Task<> step(const QString &name, const QString &argument)
    {
        // Recorded before waiting or failing, so `calls` also lists attempts that never completed.
        calls.append(argument.isEmpty() ? name : name + ':' + argument);
        if (holding.contains(name)) {
            auto promise = std::make_shared<SharedPromise<>>();
            m_held[name] = promise;
            auto released = promise->future();
            co_await released;
        }
        // Checked after the wait, so a test can hold a step, add it to `failing` and then release
        // it into the failure.
        if (failing.contains(name))
            throw ScriptedPlayerError();
    }

private:
    std::map<QString, std::shared_ptr<SharedPromise<>>> m_held;
    std::shared_ptr<ScriptedSurface> m_surface = std::make_shared<ScriptedSurface>();
    ChangeSignal m_changes;
};

// A scripted player that also takes speeds ("speed:<rate>").
class RateScriptedVideoPlayer final : public ScriptedVideoPlayer, public SessionVideoPlayerRate {
public:
    using ScriptedVideoPlayer::ScriptedVideoPlayer;
    double speed = 1.0;

    QCoro::Task<> setPlaybackSpeed(double rate) override
    {
        // Uses the base's step(), so "speed" can be held or made to fail like the other names.
        co_await step("speed", QString::number(rate));
        speed = rate;
    }
};

// Companions that record what the stage asks of them.
class RecordingCompanions final : public SessionVideoStageCompanions {
public:
    QStringList calls;
    SessionAudioPlaybackHost *host = nullptr;

    void attach(SessionAudioPlaybackHost &stage) override
    {
        host = &stage;
        calls.append("attach");
    }
    QCoro::Task<> releaseAll(QString reason) override
    {
        calls.append("releaseAll:" + reason);
        co_return;
    }
    QCoro::Task<> close() override
    {
        calls.append("close");
        co_return;
    }
    void dispose() override { calls.append("dispose"); }
    SessionVideoDecoderLedger &ledger() override { return m_ledger; }

    // Tiles the test opens by hand; their sound settings land in calls.
    QSet<QString> open;
    QSet<QString> openKeys() const override { return open; }
    QCoro::Task<> setVolume(QString key, double volume) override
    {
        calls.append(QStringLiteral("volume:%1:%2").arg(key).arg(volume));
        co_return;
    }
    QCoro::Task<> setChannelMix(QString key, SessionAudioChannelMix mix) override
    {
        // The mix is reduced to "identity" or "custom"; its actual values are not recorded.
        calls.append(QStringLiteral("mix:%1:%2").arg(key, mix == SessionAudioChannelMix::identity() ? "identity" : "custom"));
        co_return;
    }
    Subscription onTilesChanged(std::function<void()> listener) override { return m_tiles.addListener(std::move(listener)); }
    void openTiles(QSet<QString> keys)
    {
        open = std::move(keys);
        // The number has no meaning. Raising it gives the notifier a new value each time, after
        // `open` is already updated; assigning `open` directly tells nobody.
        m_tiles.set(m_tiles.value() + 1);
    }

private:
    ValueNotifier<int> m_tiles;
    SessionVideoDecoderLedger m_ledger{[]() -> QCoro::Task<SessionVideoDecoderFacts> {
        co_return SessionVideoDecoderFacts{16};
    }};
};

} // namespace quintrel::testing
