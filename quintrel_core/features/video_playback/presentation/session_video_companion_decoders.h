#pragma once

#include "quintrel_core/features/video_playback/presentation/session_audio_playback_host.h"
#include "quintrel_core/features/video_playback/presentation/session_video_decoder_ledger.h"
#include "quintrel_core/features/video_playback/presentation/session_video_player_adapter.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

// One wanted camera tile beside the stage.
struct SessionVideoCompanionDemand {
    QString key; // the clip group id
    SessionVideoSourcePlan source;
    SessionVideoDecoderRequest request;

    bool operator==(const SessionVideoCompanionDemand &) const = default;
};

enum class SessionVideoCompanionPhase { waiting, opening, ready, declined, failed };

struct SessionVideoCompanionSnapshot {
    SessionVideoCompanionPhase phase = SessionVideoCompanionPhase::waiting;
    bool outside = false; // the stage's time lies outside this camera's footage
    std::optional<qint64> resumesAtMs;
    qint64 epoch = 0; // changes with every new player of the tile
    std::shared_ptr<SessionVideoRenderSurface> renderSurface;
    std::optional<SessionVideoDecoderDecline> decline;

    bool operator==(const SessionVideoCompanionSnapshot &) const = default;
};
// In the order of the wanted tiles.
using SessionVideoCompanionSnapshots = QList<std::pair<QString, SessionVideoCompanionSnapshot>>;

// The camera tile players of one stage: admits the wanted tiles against the decoder budget,
// opens one player per admitted tile, keeps them at the stage's time and retires them when
// tiles go, the stage stops being ready, or the owner releases or closes them.
class SessionVideoCompanionDecoders final : public SessionVideoStageCompanions {
public:
    SessionVideoCompanionDecoders(SessionVideoDecoderLedger::MachineFacts machineFacts,
                                  SessionVideoFilePlayerFactory playerFactory, TimerService &timers, const Clock &clock,
                                  qint64 minimumSeekIntervalMs = 400);
    ~SessionVideoCompanionDecoders() override;

    void attach(SessionAudioPlaybackHost &host) override;
    QCoro::Task<> releaseAll(QString reason) override;
    QCoro::Task<> close() override;
    void dispose() override;
    SessionVideoDecoderLedger &ledger() override { return m_ledger; }

    void setDesired(QList<SessionVideoCompanionDemand> demands);
    QCoro::Task<> setVolume(QString key, double volume) override;
    QCoro::Task<> setChannelMix(QString key, SessionAudioChannelMix mix) override;
    QCoro::Task<> silenceAll();
    QSet<QString> openKeys() const override;
    QSet<QString> openSourceKeys() const;
    ValueNotifier<SessionVideoCompanionSnapshots> &snapshots() { return m_snapshots; }
    Subscription onTilesChanged(std::function<void()> listener) override
    {
        return m_snapshots.addListener(std::move(listener));
    }

private:
    enum class SettleKind { runningSeek, restingSeek, start };
    // A seek or start whose landing is awaited before further follow decisions.
    struct Settle {
        SettleKind kind = SettleKind::start;
        qint64 targetMs = 0;
        qint64 issuedAtMs = 0;
        std::optional<qint64> positionAfterCallMs;
        bool learn = true;
    };
    // Kept across a reopen on a file change.
    struct FollowStats {
        qint64 runningLeadMs = 0;
        qint64 restingLeadMs = 0;
        int seeks = 0;
        int missedLandings = 0;
        int paceChanges = 0;
        qint64 slowestLandingMs = 0;
        qint64 playedMs = 0;
        std::optional<qint64> playingSinceMs;
    };
    struct Companion {
        SessionVideoCompanionDemand demand;
        qint64 epoch = 0;
        std::shared_ptr<SessionVideoPlayerAdapter> player;
        SessionVideoFileIdentity openedFile;
        bool opened = false;
        bool failed = false;
        bool retired = false;
        int inUse = 0;
        std::shared_ptr<SharedPromise<>> idle;
        bool playing = false;
        bool outside = false;
        std::optional<qint64> lastSeekAtMs;
        std::optional<Settle> settle;
        double pace = 1.0;
        double paceBase = 1.0;
        bool paceApplied = true;
        std::optional<double> smoothedDriftMs;
        bool strict = false;
        FollowStats stats;
        Subscription playerChanges;
    };
    using CompanionPtr = std::shared_ptr<Companion>;
    using Action = std::function<QCoro::Task<>(SessionVideoPlayerAdapter &)>;
    struct Coverage {
        bool covers = true;
        std::optional<qint64> resumesAtMs;
        bool operator==(const Coverage &) const = default;
    };

    void onLifecycle();
    void onPlayhead();
    void onCapacity();
    void onPausedSeek();
    quint64 stagePausedSeek() const;
    bool waitsForStagePicture(bool force);
    void endStageWait(bool followNow);
    void requestReconcile();
    QCoro::Task<> reconcileLoop();
    QCoro::Task<> runPass(qint64 generation, QStringList &passKeys);
    QCoro::Task<> openCompanion(CompanionPtr companion, qint64 generation);
    // Opens one tile and publishes it as soon as it is open, whatever the other tiles do.
    QCoro::Task<> openShown(CompanionPtr companion, qint64 generation);
    QCoro::Task<> reopen(CompanionPtr companion);
    QCoro::Task<bool> use(CompanionPtr companion, Action action);
    QCoro::Task<bool> retire(CompanionPtr companion);
    QCoro::Task<> applyMix(CompanionPtr companion, SessionAudioChannelMix mix);
    void holdBack(const CompanionPtr &companion);

    void follow(bool force);
    QCoro::Task<> sweep();
    QCoro::Task<> followOne(CompanionPtr companion, qint64 nowMs, bool force);
    QCoro::Task<> followPlaying(CompanionPtr companion, SessionVideoFileTarget target, qint64 driftMs, qint64 nowMs);
    QCoro::Task<> startWithStage(CompanionPtr companion, SessionVideoFileTarget target, qint64 driftMs, qint64 nowMs);
    QCoro::Task<> start(CompanionPtr companion, qint64 nowMs);
    QCoro::Task<> stop(CompanionPtr companion, qint64 nowMs);
    QCoro::Task<bool> seekWhilePlaying(CompanionPtr companion, qint64 targetMs, qint64 nowMs, SettleKind kind);
    QCoro::Task<> setPace(CompanionPtr companion, double pace, std::optional<qint64> driftMs = std::nullopt);
    QCoro::Task<> paceWith(CompanionPtr companion, qint64 driftMs);
    bool settled(Companion &companion, qint64 driftMs, qint64 nowMs);
    void learnLead(Companion &companion, SettleKind kind, qint64 driftMs);
    void accountStopped(Companion &companion, qint64 nowMs);
    void resetFollowing(Companion &companion);
    void logFollowSummary(Companion &companion, qint64 nowMs);
    QCoro::Task<bool> retireThroughOwner(CompanionPtr companion);
    double stageRate() const;
    bool paceable(const Companion &companion) const;
    bool seekAllowed(const Companion &companion, qint64 nowMs) const;
    void armRetry(const Companion &companion, qint64 nowMs);
    bool planMoved(const std::shared_ptr<const SessionVideoMappingPlan> &before,
                   const std::shared_ptr<const SessionVideoMappingPlan> &after) const;

    Coverage coverageOf(const SessionVideoCompanionDemand &demand) const;
    bool refreshCoverage();
    void publish();
    CompanionPtr openCompanionFor(const QString &key) const;
    void eraseOpen(const QString &key);

    SessionVideoDecoderLedger m_ledger;
    SessionVideoFilePlayerFactory m_playerFactory;
    TimerService &m_timers;
    const Clock &m_clock;
    qint64 m_minimumSeekIntervalMs;
    SessionAudioPlaybackHost *m_host = nullptr;
    ValueNotifier<SessionVideoCompanionSnapshots> m_snapshots;

    QHash<QString, SessionVideoCompanionDemand> m_demands;
    QStringList m_desiredOrder;
    std::vector<std::pair<QString, CompanionPtr>> m_open;
    QHash<QString, SessionVideoDecoderDecline> m_declines;
    // Tiles whose player failed, with the demand that failed: not reopened until that demand
    // changes or the stage becomes ready anew, so a file that always fails is not retried forever.
    QHash<QString, SessionVideoCompanionDemand> m_heldBack;
    QHash<QString, Coverage> m_coverage;
    QHash<QString, double> m_volumes;
    QHash<QString, SessionAudioChannelMix> m_mixes;

    bool m_stageReady = false;
    bool m_stagePlaying = false;
    qint64 m_telemetryMs = 0;
    std::optional<qint64> m_lastPlayheadAtMs;

    bool m_reconciling = false;
    bool m_dirty = false;
    std::shared_ptr<SharedPromise<>> m_reconcileWaiter;
    bool m_releasing = false;
    bool m_closed = false;
    bool m_closeCalled = false;
    bool m_disposed = false;
    qint64 m_companionCounter = 0;
    qint64 m_generation = 0;
    bool m_following = false;
    bool m_followAgain = false;
    bool m_pendingForce = false;
    TimerHandle m_retry;
    TimerHandle m_summary;
    // Paused seeks of the tiles held until the stage's paused seek shows its picture, or the
    // wait's cap passes; the stage's seeks numbered up to m_stageWaitOver are waited for no more.
    TimerHandle m_stageWait;
    quint64 m_stageWaitOver = 0;
    bool m_heldForStage = false;
    bool m_heldForce = false;
    Subscription m_pausedSeekChanges;

    Subscription m_capacityChanges;
    Subscription m_lifecycleChanges;
    Subscription m_playheadChanges;
};

} // namespace quintrel
