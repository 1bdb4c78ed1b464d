#pragma once

#include "apps/desktop/features/lap_analysis/video/lap_tile_grid.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_entry.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_side.h"
#include "apps/desktop/features/video/desktop_camera_tile_demands.h"
#include "quintrel_core/features/session_playback/presentation/session_playback_controller.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class DesktopSessionVideoViewModel;
class LocalizationService;
struct ChaseMapLayerSpec;
class RuntimeTrackCatalog;

// What the workbench gives the band at every rebuild.
struct LapVideoPairInputs {
    SessionRecordingSummary session;
    QList<LapVideoEntry> entries;
    SessionLapSummary lap;
    SessionPlaybackController *clock = nullptr;
    std::optional<LapVideoComposition> composition;
    // (entry, analysed-lap telemetry ms) -> the entry lap's telemetry ms at the same track point.
    std::function<std::optional<qint64>(const LapVideoEntry &, qint64)> alignment;
    QStringList tileOrder;
    qint64 footageRevision = 0;
    bool ownSession = true;
    std::function<void(QStringList)> onTileOrderChanged;
    std::function<void()> onAddFootage;
    std::function<void(const QList<SessionVideoClip> &)> onClipsResolved;
    // The clips of a compared session, once resolved (failed or empty lists too).
    std::function<void(const SessionRecordingSummary &, const QList<SessionVideoClip> &)> onSessionClipsResolved;
    LapVideoOverlayBuilder overlayBuilder;
    // A control the band places beside a lone tile where there is room (it owns what this makes).
    std::function<QWidget *(QWidget *parent)> companion;
    // Live chase maps inside the tiles' overlays; none leaves chase-map elements out.
    std::function<QWidget *(QWidget *parent, const ChaseMapLayerSpec &spec)> chaseMapLayerBuilder;
};

struct LapVideoPairServices {
    TimerService *timers = nullptr;
    const Clock *clock = nullptr;
    LapVideoPlayerFactory players;
    // A tile stage for a role; none gives sides without stages.
    std::function<std::unique_ptr<LapTileStage>(QString role, SessionVideoDecoderLedger::MachineFacts facts)> stages;
    std::function<QCoro::Task<QList<SessionVideoClip>>(SessionRecordingSummary)> clipsFor;
    DesktopFileIdentityOf fileIdentity;
    // What the tiles' live overlays draw with; none leaves the overlays out.
    const LocalizationService *localization = nullptr;
    RuntimeTrackCatalog *catalog = nullptr;
    // A session's video setup and overlay source for the page; none plays without them.
    std::function<std::unique_ptr<DesktopSessionVideoViewModel>(const SessionRecordingSummary &,
                                                                const SessionVideoOverlayLabels &)>
        createVideoViewModel;
    // The installed session audio; none plays every clip as recorded and makes no audio binding.
    SessionAudioRuntime *audioRuntime = nullptr;
    // A clip's sound settings; none reads them through the audio runtime.
    std::function<QCoro::Task<SessionClipSound>(SessionRecordingSummary, SessionVideoClip)> clipSound;
    // The decoders the whole band may hold: tile players first, then voices, companions, standbys.
    int maxDecoders = 16;
};

// The lap video band's state: footage of each compared lap, one side per shown tile kept in step
// with the lap clock, the heard tile, camera-tile demands and the drag order. Notifies whenever
// the band must be drawn again.
class LapVideoPairState final : public ChangeNotifier {
public:
    static constexpr int kMaxTiles = 6;
    static constexpr qint64 kDeadBandMs = 40;
    static constexpr double kMaxTrim = 0.06;
    static constexpr qint64 kRelandBeyondMs = 600;
    static constexpr qint64 kCooldownMs = 3000;
    static constexpr qint64 kPollMs = 10;
    static constexpr qint64 kBarrierDeadlineMs = 600;
    static constexpr qint64 kSettleToleranceMs = 50;
    static constexpr qint64 kPrewarmAheadMs = 5000;

    // 0 within the dead band, else -drift/1000 clamped to ±6 % in 1 % steps.
    static double trimFor(qint64 driftMs);

    LapVideoPairState(LapVideoPairServices services, LapVideoPairInputs inputs);
    ~LapVideoPairState() override;

    // First shown: sides, the clock listener, the analysed clips.
    void show();
    void update(LapVideoPairInputs inputs);
    void setActive(bool active);
    // The band leaves the page: every player closes; late results are dropped.
    void remove();

    void syncToCursor(bool force = false);
    void retry(const QString &entryId);
    void listenTo(const QString &entryId);
    void togglePlaybackFromTile(const QString &entryId);
    void addFootage(const std::optional<QString> &entryId);

    // Drag reordering.
    void setGrid(LapTileGrid grid) { m_grid = grid; }
    void startDrag(const QString &id);
    void dragOver(QPointF localPoint);
    void dragLeft();
    void endDrag(bool dropped);
    void moveSettled();

    const LapVideoPairInputs &inputs() const { return m_inputs; }
    const LapVideoPairServices &services() const { return m_services; }
    QList<LapVideoEntry> shown() const;
    QList<LapVideoEntry> arranged() const;
    QStringList arrangedIds() const;
    // The ids in slot order: the provisional order during a drag.
    QStringList slotIds() const;
    std::shared_ptr<LapVideoSide> sideFor(const QString &entryId) const;
    std::optional<QString> audibleEntryId() const;
    bool isLoading() const { return m_loading; }
    bool hasFailed() const { return m_failed; }
    const QList<SessionVideoClip> &analysedClips() const { return m_clips; }
    // The analysed session's clips where the player places them.
    QList<SessionVideoClip> analysedClipsAsPlayed() const;
    bool hasOtherSessionFootage() const;
    bool isUnaligned(const QString &entryId) const { return m_unaligned.contains(entryId); }
    // The tile's player could not be admitted in the band's decoder budget.
    bool isHeldForMemory(const QString &entryId) const;
    const std::optional<QString> &draggedId() const { return m_draggedId; }
    bool isSettling() const { return m_settling; }
    bool isRunning() const;
    qint64 syncEpoch() const { return m_epoch; }
    bool hasStartBarrier() const { return m_barrier != nullptr; }
    std::optional<LapVideoComposition> compositionOf(const LapVideoEntry &entry) const;
    // The tile waits, black, for the video setup its picture is drawn with.
    bool awaitingComposition(const LapVideoSide &side, const LapVideoEntry &entry) const;
    // How a clip of the entry is drawn: the framing and transform its session's setup gives it.
    LapVideoPicture pictureOf(const LapVideoEntry &entry, const std::optional<SessionVideoClip> &clip) const;
    // Every cut of a stitched lap of this session comes from its stage camera.
    bool cutsAllFromBackground(const LapVideoEntry &entry) const;
    qint64 phoneClockLagOf(const SessionRecordingSummary &session) const;
    // The telemetry time of a frame of the side's current clip, for its overlay.
    std::optional<qint64> telemetryMsForFrame(const LapVideoSide &side, qint64 framePositionMs) const;
    int decodersInUse() const;
    // Re-landings begun in the playing run; none outside a run.
    std::optional<qint64> runResyncs() const { return m_run ? std::optional<qint64>(m_run->resyncs) : std::nullopt; }

private:
    using SidePtr = std::shared_ptr<LapVideoSide>;
    struct Plan {
        SessionVideoClip clip;
        qint64 fileMs = 0;
    };
    struct Source {
        QList<SessionVideoClip> clips;
        SessionRecordingSummary session;
    };
    struct StartBarrier {
        std::optional<SessionPlaybackClockHold> hold;
        TimerHandle poll;
        std::shared_ptr<SharedPromise<>> pollWait;
        TimerHandle deadline;
        bool timedOut = false;
        void cancel();
    };
    struct RunStats {
        qint64 tiles = 0;
        qint64 samples = 0;
        qint64 resyncs = 0;
        qint64 maxDriftMs = 0;
        qint64 sumDriftMs = 0;
        void record(qint64 driftMs);
    };

    void requestRebuild() { notifyListeners(); }
    void listenToClock();
    void syncSides();
    void disposeSides();
    QString roleFor(const LapVideoEntry &entry) const;
    SessionVideoDecoderLedger::MachineFacts companionFactsFor(const QString &entryId);
    bool admitStandby() const;

    // Engine.
    QCoro::Task<> syncSide(SidePtr side, bool playChanged, bool seeked, bool freshPlayer = false);
    QCoro::Task<> startTogether();
    QCoro::Task<> park(SidePtr side);
    QCoro::Task<std::vector<SidePtr>> unsettledSides();
    QCoro::Task<bool> isSettled(SidePtr side, qint64 fileMs);
    QCoro::Task<> rendezvous(SidePtr side, qint64 errorMs);
    bool recoverUnresponsive(const SidePtr &side, const SessionVideoClip &clip, qint64 errorMs);
    bool inResyncCooldown(const LapVideoSide &side) const;
    double rateFor(const LapVideoSide &side) const;
    QCoro::Task<> applyPace(SidePtr side);
    void cancelBarrier();
    void endRun();
    void playDetached(const SidePtr &side);

    // Time mapping.
    QString analyzedId() const { return lapVideoDefaultId(m_inputs.lap); }
    bool isPrimary(const LapVideoSide &side) const;
    qint64 cursorMs() const;
    qint64 liveMs() const;
    std::optional<LapVideoEntry> entryForSide(const LapVideoSide &side) const;
    std::optional<qint64> targetTelemetryMsFor(const LapVideoSide &side, std::optional<qint64> cursorPositionMs = std::nullopt);
    std::optional<double> paceDemandFor(const LapVideoSide &side) const;
    std::optional<Plan> plan(const LapVideoSide &side, std::optional<qint64> cursorPositionMs = std::nullopt);
    std::optional<SessionVideoClip> clipFor(const LapVideoSide &side, const LapVideoEntry &entry, const Source &source,
                                            qint64 sourceMs) const;
    LapTileStage::Mapping mappingFor(const SessionVideoClip &clip, const SessionRecordingSummary &session) const;
    void prewarmNextCut(const SidePtr &side, const LapVideoEntry &entry, qint64 targetMs);
    void prewarmNextChapter(const SidePtr &side, const LapVideoEntry &entry, qint64 targetMs);

    // Footage.
    QList<SessionVideoClip> clipsOf(const LapVideoEntry &entry) const;
    std::optional<Source> footageSource(const LapVideoEntry &entry, const std::optional<QString> &key);
    QCoro::Task<> loadClips();
    QCoro::Task<> loadSessionClips(SessionRecordingSummary session);
    QCoro::Task<> refreshClips();
    static bool sameLapList(const QList<LapVideoEntry> &a, const QList<LapVideoEntry> &b);

    // Sound and camera tiles.
    void applyAudibility();
    QCoro::Task<> applyClipSound(SidePtr side);
    // Starts reading the sound of a clip a stage-less side is about to cut to; the cut takes it.
    void readClipSoundAhead(const SessionRecordingSummary &session, const SessionVideoClip &clip);
    QCoro::Task<SessionClipSound> readClipSound(SessionRecordingSummary session, SessionVideoClip clip);
    static QString clipSoundKey(const SessionRecordingSummary &session, const SessionVideoClip &clip);
    void syncTileDemands();
    std::optional<QString> keyOf(const LapVideoSide &side) const;

    LapVideoPairServices m_services;
    LapVideoPairInputs m_inputs;
    std::vector<std::pair<QString, SidePtr>> m_sides;
    bool m_shown = false;
    bool m_active = true;
    Subscription m_clockListening;
    qint64 m_lastSeekGeneration = -1;
    bool m_lastPlaying = false;
    qint64 m_epoch = 0;
    std::shared_ptr<StartBarrier> m_barrier;
    std::optional<RunStats> m_run;
    QSet<QString> m_unaligned;

    QList<SessionVideoClip> m_clips;
    bool m_loading = true;
    bool m_failed = false;
    QHash<QString, QList<SessionVideoClip>> m_sessionClips;
    QSet<QString> m_inFlight;
    qint64 m_loadGeneration = 0;

    std::optional<QString> m_listenChoice;
    QHash<QString, SharedFuture<std::optional<SessionVideoFileIdentity>>> m_identities;
    std::shared_ptr<DesktopCameraTileFrames> m_tileFrames;
    // Sounds read ahead of a cut, each used once; a read's token tells a dropped read apart.
    QHash<QString, SessionClipSound> m_clipSounds;
    QHash<QString, quint64> m_clipSoundReads;
    quint64 m_clipSoundReadTokens = 0;

    std::optional<QString> m_draggedId;
    std::optional<QStringList> m_provisional;
    bool m_settling = false;
    std::optional<LapTileGrid> m_grid;

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
