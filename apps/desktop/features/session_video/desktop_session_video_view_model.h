#pragma once

#include "apps/desktop/features/session_video/session_video_clip_assignment.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/session_video/domain/session_video_clip_transform.h"
#include "quintrel_core/features/session_video/domain/session_video_composition.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/session_video/domain/session_video_alignment.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/video_sync/domain/session_video_clock_error.h"
#include "quintrel_core/features/video_sync/presentation/session_video_auto_sync_controller.h"
#include "quintrel_core/features/video_sync/presentation/session_video_sync_controller.h"
#include "quintrel_core/features/video_sync/presentation/session_video_sync_selection_controller.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class FileSessionVideoCompositionStore;
class FileSessionVideoLinkStore;
class VideoAudioExtractor;
class VideoAutoSyncResolver;

using SessionVideoLayoutPtr = std::shared_ptr<const SessionVideoLayoutDocument>;

// One automatic sync run of a clip group's footage, as the detect service gets it.
struct DesktopVideoAutoSyncRun {
    SessionRecordingSummary session;
    SessionPlaybackDataPtr playback;
    QList<SessionVideoClip> clips; // the group's playable chapters, first first
    QList<SessionVideoSegment> segments; // every linked segment of the session
    bool reference = false; // the group is the stage's reference clip
    std::optional<qint64> currentOffsetMs;
    SessionVideoAutoSyncProgress progress;
    VideoAutoSyncMode mode = VideoAutoSyncMode::onDemand;
    std::optional<VideoAutoSyncMethod> only;
};

struct DesktopSessionVideoViewModelServices {
    FileSessionVideoLinkStore *links = nullptr;
    FileSessionVideoCompositionStore *compositions = nullptr;
    // Whether a path lies in this session's managed video folder: only such files are deleted.
    std::function<bool(const QString &path)> isManagedVideoPath;
    std::function<void(const QString &path)> deleteFile;
    // The session's telemetry; none when it has no samples.
    std::function<QCoro::Task<SessionPlaybackDataPtr>(SessionRecordingSummary)> loadPlayback;
    // The layouts offered, one per id, the default first.
    std::function<QCoro::Task<QList<SessionVideoLayoutPtr>>()> loadLayoutChoices;
    // The layout the session uses with a composition.
    std::function<QCoro::Task<SessionVideoLayoutPtr>(SessionRecordingSummary, SessionVideoComposition)> resolveLayout;
    // Calls back after every change of the layout library; none keeps the layouts read at load.
    std::function<Subscription(std::function<void()> changed)> watchLayouts;
    SessionVideoOverlayLabels labels;
    // What the automatic sync listens with; none without ffmpeg.
    const VideoAudioExtractor *audioExtractor = nullptr;
    VideoAutoSyncResolver *syncResolver = nullptr;
    // The automatic sync cascade over a clip group's files; none offers no automatic sync.
    std::function<QCoro::Task<VideoAutoSyncBreakdown>(DesktopVideoAutoSyncRun)> detectAutoSync;
    // Stores a reference offset as the session's own video calibration and gives the summary that
    // now holds it; none keeps every offset on the clips' links.
    std::function<QCoro::Task<SessionRecordingSummary>(SessionRecordingSummary, qint64 offsetMs)> saveSessionVideoOffset;
    // The session's sector timing for the overlay's sector element; none leaves it empty.
    std::function<QCoro::Task<std::optional<SessionVideoSectorTimingSnapshot>>(SessionPlaybackDataPtr, SessionRecordingSummary)>
        resolveSectorTiming;
    // How long one frame of a clip file shows, in microseconds; none (or no loader) nudges by
    // a 30 fps frame.
    std::function<QCoro::Task<std::optional<qint64>>(QString path)> loadFrameDurationUs;
};

// How removing a clip group ended.
enum class SessionVideoClipRemoval { removed, refused, failed };

// What an unattended sync of newly imported footage did.
struct SessionVideoUnattendedSyncResult {
    std::optional<QString> appliedSource;
    bool searched = false;
    bool operator==(const SessionVideoUnattendedSyncResult &) const = default;
};

// How a clip group's picture is turned and flipped on the stage.
struct SessionVideoStageTransform {
    int quarterTurns = 0;
    bool mirror = false;
    bool operator==(const SessionVideoStageTransform &) const = default;
};

// The state of one session's video page: its telemetry and overlay, linked clips, layout, the
// working sync offset of the clip being aligned and clip framing. Every load and save takes a
// generation; results that come back after a newer one or after dispose are dropped.
class DesktopSessionVideoViewModel final : public ChangeNotifier {
public:
    static constexpr qint64 kNudgeMs = 33;

    DesktopSessionVideoViewModel(DesktopSessionVideoViewModelServices services, SessionRecordingSummary session);
    ~DesktopSessionVideoViewModel() override;

    // Telemetry, clips, composition and layouts; failures show as loadFailed.
    QCoro::Task<> load();
    void dispose() override;

    const SessionRecordingSummary &session() const { return m_session; }
    bool loading() const { return m_loading; }
    bool loadFailed() const { return m_loadFailed; }
    bool compositionLoaded() const { return m_compositionLoaded; }
    const SessionPlaybackDataPtr &playbackData() const { return m_playback; }
    const std::shared_ptr<SessionVideoOverlayFrameSource> &frameSource() const { return m_frameSource; }
    const QList<SessionVideoSegment> &segments() const { return m_segments; }
    // The segments whose file the resolver found on this computer.
    QList<SessionVideoSegment> playableSegments() const;
    const SessionVideoComposition &composition() const { return m_composition; }
    const SessionVideoLayoutPtr &layout() const { return m_layout; }
    const QList<SessionVideoLayoutPtr> &layoutChoices() const { return m_layoutChoices; }
    // The channels the layout shows that this session did not record.
    QStringList unrecordedOverlayChannelIds() const;
    // Labels in another language: the overlay frames take them from now on.
    void setOverlayLabels(SessionVideoOverlayLabels labels);
    // A connection that feeds this model (a catalogue's changes); it ends with the model.
    void keepConnection(QMetaObject::Connection connection);

    void updateResolvedVideoClips(QList<SessionVideoClip> clips, bool resolved);
    const QList<SessionVideoClip> &clips() const { return m_clips; }
    bool clipsResolved() const { return m_clipsResolved; }
    // The import queue's automatic sync that waits or runs for this session, if any; a choice
    // made here then calls supersede, once for each sync queued, and that sync applies nothing.
    void noteUnattendedAutoSync(std::optional<quint64> sync);
    void setUnattendedAutoSyncSupersede(std::function<void()> supersede) { m_supersedeUnattended = std::move(supersede); }
    bool unattendedAutoSyncRunning() const { return m_unattended && !m_unattendedSuperseded; }

    // Saves a pending sync edit first; the layout stays chosen here when its save fails.
    QCoro::Task<bool> chooseLayout(SessionVideoLayoutDocument layout);

    // The background clip group of the current placement, none without clips.
    std::optional<QString> backgroundGroup() const;
    bool isEffectiveBackgroundVideoClip(const QString &groupId) const;
    // Clip groups in arrival order.
    QStringList groups() const;
    // The visible camera elements of the current layout, in element order.
    QList<SessionVideoCameraSlot> cameraSlots() const;
    // The clip group each camera element shows (widgetIndex to group).
    QMap<int, QString> cameraSlotClips() const;
    std::optional<QString> cameraClipGroupIdForSlot(int slot) const;
    // The group's first chapter's quarter turns (0..3) and framing (zoom 1..8); neutral without one.
    int videoClipRotationQuarterTurns(const QString &groupId) const;
    SessionVideoClipFraming videoClipFraming(const QString &groupId) const;
    // Background (chosen or automatic), the camera element the group fills, or off.
    SessionVideoClipAssignment assignmentFor(const QString &groupId) const;
    // Puts the group in the background, on a camera element or switches it off; false when
    // another change of the clips is still being saved, or the save failed.
    QCoro::Task<bool> assignClipGroup(QString groupId, SessionVideoClipAssignment assignment);
    // A quarter turn further clockwise / the mirroring toggled, on every chapter of the group.
    QCoro::Task<bool> rotateClipGroup(QString groupId);
    QCoro::Task<bool> mirrorClipGroup(QString groupId);
    // The group's turn and mirroring on the stage; off the sync tab the background's mirroring
    // follows the layout's mirrored main camera too.
    SessionVideoStageTransform stageClipTransform(const QString &groupId, bool syncTabShown) const;
    // Every file of the group lies in the session's managed video folder.
    bool isManagedClipGroup(const QString &groupId) const;
    // Whether any chapter of the group was copied into managed storage.
    bool hasManagedFootage(const QString &groupId) const;
    // A save of the clips or of the composition is under way.
    bool hasPendingManageWork() const { return m_pendingManageWork > 0; }

    // Sync of one clip group at a time: the reference (background) group's offset through the
    // sync controller, any other group's through the selection controller.
    const std::optional<QString> &selectedSyncGroup() const { return m_selection->selectedGroupId(); }
    bool selectedVideoAvailable() const;
    // The resolved file of the clip selected for syncing; none without a local file.
    std::optional<QString> selectedVideoPath() const;
    QCoro::Task<> selectVideoSyncGroup(QString groupId);
    qint64 videoSyncOffsetMs() const;
    // The saved offset of the clip selected for syncing.
    qint64 savedVideoSyncOffsetMs() const;
    bool hasUnsavedVideoSyncOffset() const;
    bool hasUnsavedSyncOffset() const { return hasUnsavedVideoSyncOffset(); }
    bool isSavingVideoSyncOffset() const { return m_savingOffset || m_selection->isSaving(); }
    // An automatic sync of this page or of newly imported video runs for this session.
    bool isAutoSyncInProgress() const { return unattendedAutoSyncRunning() || m_autoSync->isRunning(); }
    // The user starts lining a clip up by hand: a pending automatic sync of imported video gives way.
    void beginManualAlignment() { supersedeImportAutoSync(QStringLiteral("alignmentDrag")); }
    void setVideoSyncOffset(qint64 offsetMs);
    // One frame of the clip being aligned, in whole milliseconds; kNudgeMs until its rate is known.
    qint64 nudgeStepMs() const;
    // The offset that many frames of the clip being aligned from the given one (earlier for a
    // positive count), on the clip's frames. Offsets are kept in whole milliseconds, so a nudge is
    // taken from the frame the offset stands on and a run of them never adds up its rounding;
    // kNudgeMs a frame until the clip's rate is known.
    qint64 frameNudgedSyncOffsetMs(qint64 offsetMs, int frames) const;
    void nudgeVideoEarlier() { setVideoSyncOffset(frameNudgedSyncOffsetMs(videoSyncOffsetMs(), 1)); }
    void nudgeVideoLater() { setVideoSyncOffset(frameNudgedSyncOffsetMs(videoSyncOffsetMs(), -1)); }
    void discardVideoSyncOffset();
    QCoro::Task<bool> saveVideoSyncOffset();
    bool syncSaveFailed() const { return m_syncSaveFailed; }
    SessionVideoClipSyncStatus videoSyncClipStatusFor(const SessionVideoSegment &segment) const;
    // An unsynced clip that still has an offset in effect: the page's header calls it not
    // verified, and so does every other place that names the clip's sync.
    bool isVideoSyncOffsetUnverified(const SessionVideoSegment &segment) const;

    SessionVideoSyncSelectionController &syncSelectionController() { return *m_selection; }
    SessionVideoAutoSyncController &autoSyncController() { return *m_autoSync; }
    const SessionVideoAutoSyncController &autoSyncController() const { return *m_autoSync; }
    // Runs automatic sync of the selected clip, with every method or only the given one.
    QCoro::Task<SessionVideoAutoSyncRunResult> runVideoAutoSync(std::optional<VideoAutoSyncMethod> only = std::nullopt);
    QCoro::Task<bool> useVideoAutoSyncMethod(VideoAutoSyncMethodOutcome outcome);
    void restoreVideoAutoSyncOffset();
    std::optional<SessionVideoClockError> cameraClockErrorForClip(const QString &groupId) const;
    // What clips are listened to with; none without ffmpeg.
    const VideoAudioExtractor *audioExtractor() const { return m_services.audioExtractor; }

    // Where the footage lies under the saved offsets (no phone clock lag applied).
    SessionVideoAlignment savedVideoAlignment() const;
    // The segment placed as the stage background: the background group's first chapter.
    std::optional<SessionVideoSegment> referenceSegment() const;
    qint64 savedReferenceVideoSyncOffsetMs() const;
    // A clip group's offset under the current (working) alignment: the session's calibration for
    // the reference clip where it holds it, the edited offset of the clip being aligned; none
    // before the group's links are loaded.
    std::optional<qint64> clipGroupSyncOffsetMs(const QString &groupId) const;
    // Each camera tile's clip group to its offset under the current (working) alignment.
    QMap<QString, std::optional<qint64>> cameraTileSyncOffsets() const;
    // The stage picture's width over height as the stage reported it; 16:9 until measured.
    double frameAspectRatio() const { return m_frameAspectRatio; }
    bool frameIsMeasured() const { return m_frameMeasured; }
    void noteFrameSize(int width, int height);
    // The shape the stage measured, width over height as shown (quarter turns applied).
    void noteFrameAspectRatio(double ratio);

    // A new summary of the same session: a changed video alignment is taken over.
    QCoro::Task<> updateSession(SessionRecordingSummary summary);

    const std::optional<SessionVideoSectorTimingSnapshot> &sectorTiming() const { return m_sectorTiming; }
    // Asks for the sector timing whatever the layout shows (the lap table needs it); it is
    // computed once telemetry is loaded.
    void requestSectorTiming();
    bool layoutSaveFailed() const { return m_layoutSaveFailed; }

    // Framing of a clip group: (pan, zoom 1..8) written on every chapter.
    QCoro::Task<bool> saveVideoClipFraming(QString groupId, SessionVideoClipFraming framing);
    QCoro::Task<bool> updateVideoClipFraming(
        QString groupId, std::function<SessionVideoClipFraming(SessionVideoClipFraming)> update);
    SessionVideoClipFraming stageClipFraming(bool syncTabShown) const;
    static QString framingText(const SessionVideoClipFraming &framing);

    // The resolved path of the first clip of that group or camera.
    std::optional<QString> videoFilePathForSource(const QString &id) const;

    // Removes the group's links; only files in the managed video folder are deleted, and only
    // once the links are saved. A refusal keeps the clip.
    QCoro::Task<SessionVideoClipRemoval> removeClipGroup(QString groupId);

    // Without a page: takes the clips, loads and answers whether there was footage to sync
    // among the groups the import added. Once superseded answers true (the session's page made
    // a choice), nothing more is applied. None once disposed.
    QCoro::Task<std::optional<SessionVideoUnattendedSyncResult>> syncImportedVideoUnattended(
        QList<SessionVideoClip> clips, QStringList groupsBefore, std::function<bool()> superseded = {});

private:
    class SyncPage;
    friend class SyncPage;

    // Logs how far the group's camera clock is off under the saved alignment.
    void logCameraClockError(const QString &groupId, const QString &trigger) const;

    QCoro::Task<bool> saveSegments(QString action, QString groupId,
        std::function<std::optional<QList<SessionVideoSegment>>(QList<SessionVideoSegment>)> change);
    // A rotation or mirroring of a group, saved and logged with the value it gives.
    QCoro::Task<bool> saveClipTransform(QString groupId, QString name,
        std::function<std::optional<std::pair<Json, QList<SessionVideoSegment>>>(const QList<SessionVideoSegment> &)>
            transform);
    void rebuildFrameSource();
    // Makes a frame source of the current playback and options from values only (a worker may
    // call it); none without positioned playback.
    std::function<std::shared_ptr<SessionVideoOverlayFrameSource>()> frameSourceMaker() const;
    void notify();
    // Resolves the reference again and hands the selection and auto-sync controllers their state.
    void configureVideoSyncReference(bool reloadPersisted = false);
    void configureAutoSync();
    void ensureFrameStep();
    // How long a frame of the clip being aligned shows, in microseconds, once its file told it.
    std::optional<qint64> selectedFrameUs() const;
    void followWorkingOffset();
    void supersedeImportAutoSync(const QString &reason);
    // The import's automatic sync may apply nothing more: this page or the session's page chose.
    bool importSyncOvertaken() const;
    // Writes an offset with its source on every segment of the group.
    QCoro::Task<bool> saveGroupSyncOffset(QString groupId, qint64 offsetMs, QString source);
    QCoro::Task<bool> saveReferenceOffset(qint64 offsetMs, QString source);
    QCoro::Task<> migrateReferenceAlignment(SessionVideoSegment incoming, SessionVideoSegment outgoing);
    QCoro::Task<> reconcileReferenceCopy();
    // Starts the timing when it is asked for or the layout shows a sector element.
    void ensureSectorTiming();
    QCoro::Task<> resolveSectorTiming();
    // Reads the layouts and the session's layout again after the library changed.
    QCoro::Task<> reloadLayouts();
    void logUnrecordedChannels(const QString &reason);
    QList<SessionVideoClip> clipsOfGroup(const QString &groupId) const;

    DesktopSessionVideoViewModelServices m_services;
    SessionRecordingSummary m_session;
    bool m_loading = false;
    bool m_loadFailed = false;
    bool m_compositionLoaded = false;
    bool m_disposed = false;
    QList<QMetaObject::Connection> m_connections;
    quint64 m_loadGeneration = 0;
    quint64 m_segmentsGeneration = 0;
    SessionPlaybackDataPtr m_playback;
    std::shared_ptr<SessionVideoOverlayFrameSource> m_frameSource;
    // Counts the sources made, so a source prepared on a worker gives way to a newer one.
    // The session whose GPS placement and timing were logged, once per opened session.
    QString m_gpsLoggedFor;
    quint64 m_frameSourceBuilds = 0;
    QList<SessionVideoSegment> m_segments;
    SessionVideoComposition m_composition;
    SessionVideoLayoutPtr m_layout;
    QList<SessionVideoLayoutPtr> m_layoutChoices;
    QList<SessionVideoClip> m_clips;
    bool m_clipsResolved = false;
    bool m_unattended = false;
    // The page's side of the queue's sync: how to make it give way, and whether it did.
    std::function<void()> m_supersedeUnattended;
    bool m_unattendedSuperseded = false;
    std::optional<quint64> m_unattendedSync;
    // The queue's side: whether the session's page superseded the run.
    std::function<bool()> m_unattendedOvertaken;
    quint64 m_importSyncGeneration = 0;
    bool m_importSyncPending = false;
    bool m_syncSaveFailed = false;
    bool m_savingOffset = false;
    bool m_layoutSaveFailed = false;
    int m_pendingManageWork = 0;
    std::optional<QString> m_referenceGroup;
    double m_frameAspectRatio = 16.0 / 9.0;
    bool m_frameMeasured = false;
    std::optional<SessionVideoSectorTimingSnapshot> m_sectorTiming;
    bool m_sectorTimingRunning = false;
    bool m_sectorTimingRequested = false;

    std::unique_ptr<SyncPage> m_syncPage;
    std::unique_ptr<SessionVideoSyncController> m_sync;
    std::unique_ptr<SessionVideoSyncSelectionController> m_selection;
    std::unique_ptr<SessionVideoAutoSyncController> m_autoSync;
    Subscription m_syncChanges;
    Subscription m_selectionChanges;
    Subscription m_autoSyncChanges;
    Subscription m_layoutLibraryChanges;
    // A newer read of the layouts makes an older one's result stale; a layout chosen since makes
    // its layout stale.
    quint64 m_layoutsGeneration = 0;
    quint64 m_layoutChoicesMade = 0;
    // Fire-and-forget work stops here once the model is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The clip file whose frame length was asked for, and the answer once it came.
    QString m_frameStepPath;
    std::optional<qint64> m_frameStepUs;

    // The page can close, and the model go, while one of its coroutines waits: after a wait the
    // model is read only while it exists and is not disposed.
    static bool goneAfterWait(const std::weak_ptr<bool> &alive, const DesktopSessionVideoViewModel *model)
    {
        return alive.expired() || model->m_disposed;
    }
};

} // namespace quintrel
