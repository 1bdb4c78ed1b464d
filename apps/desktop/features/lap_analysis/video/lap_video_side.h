#pragma once

#include "apps/desktop/features/lap_analysis/video/lap_tile_stage.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_player.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"
#include "quintrel_core/features/video_playback/presentation/value_notifier.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_core/platform/timer_service.h"

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// The player of one lap tile: a current player showing the tile's footage and a standby one on
// which the next file is prepared before a cut or chapter boundary. One file per player: the
// same file reopens on the same player, any other file on a new one. It decides nothing about
// time; the band's engine says what to open, where to seek and when to play.
class LapVideoSide {
public:
    static constexpr qint64 kInitialSeekLeadMs = 300;
    static constexpr double kRateStep = 0.005;

    // The lead after learning a landing that took `measuredMs`: approaches measured + 100, 150..1000.
    static qint64 learntSeekLead(qint64 leadMs, qint64 measuredMs);

    LapVideoSide(QString role, std::unique_ptr<LapTileStage> stage, LapVideoPlayerFactory players, TimerService &timers);
    ~LapVideoSide();
    LapVideoSide(const LapVideoSide &) = delete;
    LapVideoSide &operator=(const LapVideoSide &) = delete;

    // True when the clip's file is now open on the current player.
    QCoro::Task<bool> open(SessionVideoClip clip, bool fresh, std::function<void()> onNewPlayer);
    QCoro::Task<> prewarm(SessionVideoClip clip, SessionRecordingSummary session, qint64 positionMs,
                          std::function<void()> onNewPlayer);
    bool takeStandby(const SessionVideoClip &clip, LapTileStage::Mapping mapping);
    QCoro::Task<> play();
    QCoro::Task<> pause();
    QCoro::Task<> seek(qint64 positionMs);
    QCoro::Task<> setRate(double rate);
    // Finishes after the time or when cancelled; the waiter checks afterwards whether it is still wanted.
    QCoro::Task<> wait(qint64 ms);
    void learnSeekLead(qint64 measuredMs) { m_seekLeadMs = learntSeekLead(m_seekLeadMs, measuredMs); }
    void retry() { m_failedClip.reset(); }
    void disposePlayback();
    // Whether a new standby player may be made (the band's decoder budget); all are by default.
    void setStandbyAdmission(std::function<bool()> admit) { m_admitStandby = std::move(admit); }
    // Told when the open file fails while it plays (gone, unreadable): the side then holds it as
    // its failed clip, as after a failed open, until a retry.
    void setFailureListener(std::function<void()> listener) { m_onFailure = std::move(listener); }

    const QString &role() const { return m_role; }
    LapTileStage *stage() const { return m_stage.get(); }
    const std::shared_ptr<LapVideoPlayer> &player() const { return m_player; }
    const std::optional<SessionVideoClip> &currentClip() const { return m_clip; }
    const std::optional<SessionRecordingSummary> &session() const { return m_session; }
    void setSession(std::optional<SessionRecordingSummary> session) { m_session = std::move(session); }
    const std::optional<SessionVideoClip> &failedClip() const { return m_failedClip; }
    const std::shared_ptr<LapVideoPlayer> &standbyPlayer() const { return m_standby; }
    const std::optional<SessionVideoClip> &standbyClip() const { return m_standbyClip; }
    const std::optional<qint64> &standbyPositionMs() const { return m_standbyPositionMs; }
    bool isOpening() const { return m_opening; }
    bool isPrewarming() const { return m_prewarming; }
    bool isDisposed() const { return m_disposed; }
    bool isMuted() const { return m_muted; }
    void setMuted(bool muted) { m_muted = muted; }
    qint64 seekLeadMs() const { return m_seekLeadMs; }
    ValueNotifier<std::optional<double>> &appliedRate() { return m_appliedRate; }

    // What the band's engine keeps on the side.
    struct SyncState {
        bool footageAtCursor = true;
        bool resyncPending = false;
        double trim = 0.0;
        bool relanding = false;
        std::optional<qint64> cooldownStartMs;
        int unansweredSeeks = 0;
        std::optional<QString> reopenedFile;
        const LapVideoPlayer *abandonedPlayer = nullptr;
        std::optional<QString> lastTileDemandKey;
        qint64 tileDemandGeneration = 0;
    };
    SyncState sync;

private:
    std::shared_ptr<LapVideoPlayer> makePlayer();
    void retire(std::shared_ptr<LapVideoPlayer> player);
    void cancelWait();
    void watchForFailure();

    QString m_role;
    std::unique_ptr<LapTileStage> m_stage;
    LapVideoPlayerFactory m_players;
    TimerService &m_timers;
    std::function<bool()> m_admitStandby;
    std::function<void()> m_onFailure;
    bool m_muted = true;
    std::shared_ptr<LapVideoPlayer> m_player;
    std::optional<SessionVideoClip> m_clip;
    std::optional<SessionRecordingSummary> m_session;
    std::optional<SessionVideoClip> m_failedClip;
    bool m_opening = false;
    qint64 m_openGeneration = 0;
    std::shared_ptr<LapVideoPlayer> m_standby;
    std::optional<SessionVideoClip> m_standbyClip;
    std::optional<SessionRecordingSummary> m_standbySession;
    std::optional<qint64> m_standbyPositionMs;
    bool m_prewarming = false;
    qint64 m_prewarmGeneration = 0;
    std::optional<double> m_lastRate;
    ValueNotifier<std::optional<double>> m_appliedRate;
    qint64 m_seekLeadMs = kInitialSeekLeadMs;
    TimerHandle m_waitTimer;
    std::shared_ptr<SharedPromise<>> m_pendingWait;
    bool m_disposed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Last, so it goes before the players it listens to.
    Subscription m_failureWatch;
};

} // namespace quintrel
