/*
 * Declares the coordinator a video page uses to activate a demand, seek, play, pause, suspend and
 * close its stage. Requests come in as coroutines, and state goes out through three notifiers:
 * lifecycle, playhead and paused seek. The same object is the host for audio playback, whose
 * external audio switch decides which volume and channel mix the stage player should have.
 * Shutdown has a fixed order: close() must complete before dispose() is called.
 */
#pragma once

#include "quintrel_core/features/video_playback/domain/session_video_stage_composition.h"
#include "quintrel_core/features/video_playback/presentation/session_audio_playback_host.h"
#include "quintrel_core/features/video_playback/presentation/session_video_frame_barrier.h"
#include "quintrel_core/features/video_playback/presentation/session_video_player_adapter.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/media/video_media_resource_arbiter.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/subscription.h"

#include <map>
#include <memory>
#include <optional>

namespace quintrel {

// Owns the one stage player of a video page and converges it onto the latest demand, one
// step at a time on the UI loop: takes the foreground media lease, opens, reuses, replaces or
// releases players, follows chapters and retires players that fail while running.
// Every wait is followed by a generation (intent) or epoch (player) check instead of a lock.
class SessionVideoPlaybackCoordinator final : public SessionAudioPlaybackHost {
public:
    // The arbiter, frame barrier and clock are kept as references and must outlive the
    // coordinator, whereas the companions are shared and the factories are held by value.
    SessionVideoPlaybackCoordinator(std::shared_ptr<SessionVideoStageCompanions> companions,
                                    SessionVideoCompositionPlayerFactory compositionPlayerFactory,
                                    VideoMediaResourceArbiter &mediaArbiter, SessionVideoFilePlayerFactory playerFactory,
                                    SessionVideoFrameBarrier &frameBarrier, const Clock &clock);
    ~SessionVideoPlaybackCoordinator() override;

    // Hands out the notifier itself, not a copy, so the reference is valid only while the
    // coordinator lives.
    ValueNotifier<SessionVideoStageSnapshot> &lifecycle() override { return m_lifecycle; }
    ValueNotifier<SessionVideoPlayheadSnapshot> &playhead() override { return m_playhead; }
    SessionVideoStageCompanions *companions() override { return m_companions.get(); }
    // Having no demand counts as muted. Once there is one, its own flag decides.
    bool monitoringMuted() const override { return !m_demand || m_demand->monitoringMuted; }
    double playbackRate() const override { return 1.0; }
    ValueNotifier<quint64> *pausedSeekInFlight() override { return &m_pausedSeek; }
    std::optional<SessionVideoDecoderRequest> stageDecoderRequest() const override;
    QCoro::Task<> setStageAudioVolume(double volume) override;
    QCoro::Task<> setStageAudioChannelMix(SessionAudioChannelMix mix) override;
    QCoro::Task<> setExternalAudioEnabled(bool enabled) override;
    bool externalAudioEnabled() const { return m_externalAudio; }

    // Refers to the live member, so a caller that suspends should copy the value first; it may
    // differ after the wait.
    const std::optional<SessionVideoStageComposition> &activeComposition() const { return m_composition; }
    // Also false when there is no player, so false alone doesn't mean that a file is still
    // running.
    bool activeFileCompleted() const { return m_player && m_player->isCompleted(); }
    // Where the player stands in its file, a preview included, which the published playhead is not.
    std::optional<qint64> playerPositionMsForTesting() const
    {
        // An empty result means no player, which keeps it distinct from a player standing at 0 ms.
        return m_player ? std::optional<qint64>(m_player->positionMs()) : std::nullopt;
    }

    QCoro::Task<SessionVideoActivationResult> activate(SessionVideoStageDemand demand);
    QCoro::Task<> seekTelemetry(qint64 telemetryMs);
    QCoro::Task<> play();
    QCoro::Task<> pause();
    // Shows another position of the current file while the published playhead stays.
    QCoro::Task<> previewSeekFilePosition(qint64 positionMs);
    // The stage's view showed a picture drawn since the paused seek in flight began; the seek
    // ends once the player has also landed from it.
    void pausedSeekShown();
    // The token is optional, so callers must check for one before using it.
    QCoro::Task<std::optional<SessionVideoSuspensionToken>> suspend();
    QCoro::Task<> close();
    // Only after close() completed.
    void dispose();

private:
    using Player = std::shared_ptr<SessionVideoPlayerAdapter>;
    // Holds its own reference to the player, which keeps that player alive through a wait even if
    // m_player is replaced meanwhile.
    struct PreviewSeek {
        qint64 positionMs = 0;
        qint64 generation = 0;
        qint64 epoch = 0;
        Player player;
        std::shared_ptr<SharedPromise<>> done;
    };
    // Equality compares both numbers: generation 3 with epoch 1 differs from generation 3 with
    // epoch 2, so a bookmark made on one player doesn't match its successor under the same intent.
    struct PreviewBookmark {
        qint64 generation = 0;
        qint64 epoch = 0;
        bool operator==(const PreviewBookmark &) const = default;
    };
    struct PreviewSettle {
        qint64 epoch = 0;
        std::optional<qint64> targetMs;
        std::optional<qint64> deadlineMs;
    };
    struct SuspensionRelease {
        SessionVideoSuspensionToken token;
        std::shared_ptr<SharedPromise<std::optional<SessionVideoSuspensionToken>>> done;
    };
    struct RuntimeFailure {
        qint64 epoch = 0;
        qint64 generation = 0;
    };

    void kick();
    QCoro::Task<> runLoop();
    QCoro::Task<> runPass();
    QCoro::Task<> reconcile();
    // The generation is passed in because m_generation can move on during a wait; comparing the
    // two afterwards shows whether this work is stale. Demand and target are taken by value so
    // they live in the coroutine frame, where a reference could dangle.
    QCoro::Task<> initializePlayer(SessionVideoStageDemand demand, SessionVideoFileTarget target, qint64 generation);
    QCoro::Task<> applyDemand(Player player, SessionVideoStageDemand demand, SessionVideoFileTarget target,
                              qint64 generation);
    QCoro::Task<> applyStageChannelMix();
    // QCoro tasks start eagerly, so the command has already begun when it is passed in; this call
    // can await it but can't prevent its start.
    QCoro::Task<bool> runCommand(Player player, QCoro::Task<> command, qint64 generation, bool staleAllowed);
    QCoro::Task<bool> releasePlayerForIdle();
    QCoro::Task<bool> disposeCurrentPlayer();
    QCoro::Task<bool> acquireMedia();
    QCoro::Task<> finishClose();
    QCoro::Task<> finishSuspensionRelease();
    QCoro::Task<> retireFailedPlayer();
    QCoro::Task<> runPreviewSeek(PreviewSeek seek);
    QCoro::Task<> advanceFromCompletedChapter(Player player, qint64 epoch);
    QCoro::Task<> pauseQuietly(Player player);

    void onPlayerTick();
    void publishPlayhead(bool forced);
    void endPausedSeek();
    void endLandedPausedSeek();
    void publish(SessionVideoStagePhase phase, bool playing, std::shared_ptr<SessionVideoRenderSurface> surface,
                 std::optional<QString> sourceKey, std::optional<SessionVideoFailureCategory> category = std::nullopt);
    // References are enough here because this is a plain function that never suspends.
    void publishReady(const Player &player, const SessionVideoStageDemand &demand);
    void failGeneration(qint64 generation, SessionVideoFailureCategory category);
    void complete(qint64 generation, SessionVideoActivationResult result);
    void completeAllPending(SessionVideoActivationResult result);
    void signalIntentChanged();
    void ensureReservation();
    void cancelReservation();
    void releaseMedia();
    void cancelPreviewSeek();
    bool bookmarkMatches() const;
    std::optional<SessionVideoFileTarget> resolveTarget(const SessionVideoStageDemand &demand);
    bool serves(const SessionVideoFileTarget &target, const SessionVideoStageDemand &demand) const;
    bool qualifies(const SessionVideoFileTarget &target, const SessionVideoStageDemand &demand) const;
    qint64 clamped(qint64 positionMs, const Player &player) const;
    // With external audio off the stored stage volume is ignored: a stored 0.3 gives 1.0 while off
    // and 0.3 once on. The stored value starts at 0.0, so switching on before any volume is set
    // asks for silence.
    double wantedVolume() const { return m_externalAudio ? m_stageVolume : 1.0; }
    // Follows the same switch as the volume. The stored mix is left untouched while off, so it
    // applies again when external audio returns.
    SessionAudioChannelMix wantedMix() const
    {
        return m_externalAudio ? m_stageMix : SessionAudioChannelMix::identity();
    }
    SessionVideoPositionIntent transportIntent() const;
    void logEvent(const char *event, Json extra = Json::object(),
                  const std::optional<SessionVideoStageDemand> &demand = std::nullopt,
                  std::optional<SessionVideoFailureCategory> category = std::nullopt);

    std::shared_ptr<SessionVideoStageCompanions> m_companions;
    SessionVideoCompositionPlayerFactory m_compositionPlayerFactory;
    VideoMediaResourceArbiter &m_arbiter;
    SessionVideoFilePlayerFactory m_playerFactory;
    SessionVideoFrameBarrier &m_frameBarrier;
    const Clock &m_clock;

    ValueNotifier<SessionVideoStageSnapshot> m_lifecycle;
    ValueNotifier<SessionVideoPlayheadSnapshot> m_playhead;
    ValueNotifier<quint64> m_pausedSeek;
    quint64 m_pausedSeeks = 0;
    bool m_pausedSeekTaken = false;
    bool m_pausedSeekPictured = false;

    std::optional<SessionVideoStageDemand> m_demand;
    std::optional<SessionVideoStageDemand> m_appliedDemand;
    qint64 m_generation = 0;
    // Keyed by generation, so each activation can be answered separately, and iteration runs from
    // the oldest to the newest.
    std::map<qint64, std::shared_ptr<SharedPromise<SessionVideoActivationResult>>> m_pending;
    // Created up front so there is a promise to wait on from the start. Shared ownership lets a
    // waiter keep the old promise after the member is given a new one.
    std::shared_ptr<SharedPromise<>> m_intentChanged = std::make_shared<SharedPromise<>>();
    bool m_dirty = false;
    bool m_running = false;

    Player m_player;
    // Declared after m_player, so on destruction the subscription ends before this reference to
    // the player is dropped.
    Subscription m_playerChanges;
    std::optional<SessionVideoFileIdentity> m_file;
    std::optional<SessionVideoStageComposition> m_composition;
    std::optional<SessionVideoMappingEntryKey> m_chapterKey;
    // Numbers players, while m_generation numbers intents. They move independently, since a reused
    // player can serve several generations.
    qint64 m_epoch = 0;
    bool m_quarantined = false;
    // Starts true, so the volume counts as outstanding before anyone has changed it.
    bool m_volumeToApply = true;
    std::optional<SessionAudioChannelMix> m_appliedMix;
    // Three states: empty is neither play nor pause, so "nothing applied" can't be mistaken for
    // false.
    std::optional<bool> m_appliedPlayWhenReady;
    // Stores an epoch instead of a flag: with 4 stored, a completion of player 5 still counts as
    // unhandled without any reset.
    std::optional<qint64> m_completionHandledEpoch;
    std::optional<RuntimeFailure> m_runtimeFailure;

    std::shared_ptr<ForegroundReservation> m_reservation;
    std::shared_ptr<ForegroundVideoLease> m_lease;

    std::optional<SuspensionRelease> m_suspension;
    std::optional<PreviewSeek> m_previewSeek;
    std::optional<PreviewBookmark> m_bookmark;
    std::optional<qint64> m_previewInFlightEpoch;
    std::optional<PreviewSettle> m_settle;

    bool m_externalAudio = false;
    double m_stageVolume = 0.0;
    SessionAudioChannelMix m_stageMix;

    // Closing takes time, so its start, its completion and the later disposal are separate moments
    // with a flag each.
    bool m_closing = false;
    bool m_closed = false;
    bool m_disposed = false;
    std::shared_ptr<SharedPromise<>> m_closeDone;
    // Empty until the first attempt, so a clock reading of 0 isn't confused with "never".
    std::optional<qint64> m_lastPlayheadAttemptMs;
};

} // namespace quintrel
