#pragma once

#include "apps/desktop/features/session_video/presentation/desktop_session_video_services.h"
#include "apps/desktop/features/session_video/presentation/session_video_stage_host.h"
#include "apps/desktop/features/session_video/session_video_alignment_traces.h"
#include "apps/desktop/features/track_map/desktop_track_map.h"
#include "apps/desktop/features/video_sync/presentation/session_video_alignment_ribbon.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/video_sync/domain/video_auto_sync_breakdown.h"
#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QLabel;

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class DesktopSessionVideoSectionController;
class DesktopSessionVideoViewModel;
class SessionAudioController;
class SessionRouteMap;
class SessionVideoAlignmentRibbon;
class SessionVideoClipSelector;
class SessionVideoSyncControls;
struct SessionVideoSyncControlsState;
class SessionVideoSyncNotice;
class SessionVideoSyncEnvelopes;

// The sync tab of a session's video page: the card strip of clips and recordings, the sync
// controls and the alignment ribbon of the chosen one, the route map of the session, and the
// sync details dialog with the automatic sync run from here.
class SessionVideoSyncWorkspace final : public QWidget {
public:
    // offsetSaved runs after the selected clip's offset was saved, with the page's footage to take on.
    SessionVideoSyncWorkspace(const DesktopSessionVideoServices &services, DesktopSessionVideoSectionController &controller,
        DesktopSessionVideoViewModel *model, SessionVideoStageHost &stage, const SessionVideoSectionFootage &footage,
        std::function<void()> offsetSaved, QWidget *parent = nullptr);
    ~SessionVideoSyncWorkspace() override;

    // The session audio, once the page made it; none aligns clips only.
    void setAudio(SessionAudioController *audio);
    // Builds the tab again from the model, the audio and the stage; nothing while it is not shown.
    void refresh();
    // The route map from the session's data.
    void refreshRoute();
    // The car on the route map follows the stage's playhead while the tab is shown.
    void followPlayhead();
    QCoro::Task<> openSyncDetails(bool runOnOpen);
    // Runs automatic sync of the selected clip and tells how it went.
    QCoro::Task<> runVideoAutoSync(std::optional<VideoAutoSyncMethod> only);
    void cancelGesture();
    // The recording chosen in the card strip, if any.
    std::optional<SessionAudioTrack> syncAudioTrack() const;
    // An offset is being saved: the page holds its other edits meanwhile.
    bool savingOffset() const { return m_savingOffset; }
    // The ribbon's traces, made once per playback data.
    const SessionVideoAlignmentTraces &alignmentTraces() const { return m_traces; }
    void retranslate();

private:
    bool shown() const;
    void refreshAlignmentTraces();
    QList<SessionVideoSegment> syncableClips() const;
    SessionVideoSyncControlsState audioSyncControls(const SessionAudioTrack &track);
    // The ribbon's inputs: the telemetry traces and marks, and the chosen clip's or recording's offset.
    SessionVideoAlignmentRibbonInputs ribbonInputs();
    void addClipRibbonInputs(SessionVideoAlignmentRibbonInputs &ribbon);
    void addTrackRibbonInputs(SessionVideoAlignmentRibbonInputs &ribbon, const SessionAudioTrack &track);
    // Where the clip's source time stands against the telemetry on the ribbon's media strip.
    int clipSourceRebaseMs() const;
    // Loads the sound of what is aligned around the ribbon's centre, under the given offset.
    void ensureEnvelopes(std::optional<int> offsetMs = std::nullopt);
    void startAlignment(SessionVideoAlignmentBand band);
    void endAlignmentPreview();
    // The telemetry time the ribbon stands on: the held one while the frame is held, else the stage's.
    qint64 alignmentPlayheadMs() const;
    void addHeldTelemetryDrift(Json &fields) const;

    const DesktopSessionVideoServices &m_services;
    DesktopSessionVideoSectionController &m_controller;
    DesktopSessionVideoViewModel *m_model;
    SessionVideoStageHost &m_stage;
    const SessionVideoSectionFootage &m_footage;
    std::function<void()> m_offsetSaved;
    SessionAudioController *m_audio = nullptr;

    SessionVideoSyncControls *m_syncControls = nullptr;
    SessionVideoClipSelector *m_clipSelector = nullptr;
    SessionVideoAlignmentRibbon *m_ribbon = nullptr;
    SessionRouteMap *m_routeMap = nullptr;
    SessionVideoAlignmentTraces m_traces;
    std::unique_ptr<SessionVideoSyncEnvelopes> m_envelopes;
    // The clip group or recording whose sound the envelopes hold.
    QString m_envelopeOf;
    SessionPlaybackDataPtr m_tracedData;
    // The sync tab opens its route map over satellite imagery, as the lap map does.
    bool m_routeSatellite = true;
    // Where the car stood when its sample was last handed on.
    std::optional<TrackMapPosition> m_carAt;
    bool m_savingOffset = false;
    // While an offset is tried on the ribbon's telemetry band the frame stays and the overlay
    // shows this telemetry time, the one that offset would put under it.
    std::optional<qint64> m_heldTelemetryMs;
    // The band of the drag under way, and the telemetry time the stage stood at when it began.
    SessionVideoAlignmentBand m_band = SessionVideoAlignmentBand::video;
    std::optional<qint64> m_alignmentStartMs;
    QLabel *m_saveFailed = nullptr;
    // The hint the sync details dialog shows after a run that found something it did not apply.
    std::unique_ptr<SessionVideoSyncNotice> m_autoSyncMessage;
    QPointer<QWidget> m_syncDetails;
    // The recording chosen in the card strip, and its offset while edited.
    std::optional<QString> m_syncAudioTrackId;
    std::optional<qint64> m_audioWorkingOffsetUs;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
