/*
 * Lines a video clip or a separate audio recording up with a session's telemetry, and shows the
 * result on a clip strip, sync controls, an alignment ribbon and a route map. Handlers change the
 * view model, the audio controller or the workspace's own working values, and refresh() rebuilds
 * what the strip, controls and ribbon show from them. syncAudioTrack() decides which kind is being
 * edited: a chosen recording replaces the clip's controls and ribbon handlers. A drag runs through
 * startAlignment(), then previews, then a commit or a cancel, with m_band, m_heldTelemetryMs and
 * m_alignmentStartMs carrying its state between those calls. Nothing is rebuilt while another tab
 * is showing.
 */
#include "apps/desktop/features/session_video/presentation/session_video_sync_workspace.h"
#include "apps/desktop/app/first_paint_watcher.h"
#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/session_video/presentation/desktop_sync_nudge_keys.h"
#include "apps/desktop/features/session_video/presentation/session_audio_track_settings.h"
#include "apps/desktop/features/session_video/presentation/session_route_map.h"

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/session_audio_controller.h"
#include "apps/desktop/features/session_video/session_video_sync_envelopes.h"
#include "apps/desktop/features/video_sync/presentation/session_video_alignment_ribbon.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_controls.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_details_dialog.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_status.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"
#include "quintrel_core/features/video_sync/domain/camera_clock_brand.h"
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/session/presentation/session_video_clip_selector.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <climits>

namespace quintrel {

namespace {

AppLogger &syncLog()
{
    return AppLog::of("desktop.video.sync");
}

// The session's remembered GPS delivery lag rests on a calibration the recorder did not store.
bool sessionGpsLagInferred(const SessionPlaybackDataPtr &data)
{
    if (!data)
        return false;
    // No remembered lag, or a lag without a calibration, counts as not inferred, just as missing
    // data does.
    const std::optional<GpsDeliveryLagMeasurement> lag = rememberedGpsDeliveryLag(data->gpsSamples());
    return lag && lag->calibration && lag->calibration->calibrationInferred;
}

} // namespace

// The model may be null: the widgets are still built, and the methods that need a model check for
// one before they read it.
SessionVideoSyncWorkspace::SessionVideoSyncWorkspace(const DesktopSessionVideoServices &services,
    DesktopSessionVideoSectionController &controller, DesktopSessionVideoViewModel *model, SessionVideoStageHost &stage,
    const SessionVideoSectionFootage &footage, std::function<void()> offsetSaved, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_controller(controller)
    , m_model(model)
    , m_stage(stage)
    , m_footage(footage)
    , m_offsetSaved(std::move(offsetSaved))
    , m_autoSyncMessage(std::make_unique<SessionVideoSyncNotice>())
{
    // The sound envelopes report back through refresh(), which hands the ribbon whatever has been
    // read by then.
    m_envelopes = std::make_unique<SessionVideoSyncEnvelopes>(model ? model->audioExtractor() : nullptr, [this] { refresh(); });
    setObjectName(QStringLiteral("session-video-sync-workspace"));
    const AppLocalizations &l10n = m_services.localization->l10n();
    auto *syncColumn = new QVBoxLayout(this);
    m_clipSelector = new SessionVideoClipSelector({}, l10n, this);
    syncColumn->addWidget(m_clipSelector);
    auto *syncRow = new QHBoxLayout;
    syncColumn->addLayout(syncRow, 1);
    auto *syncEdit = new QVBoxLayout;
    m_syncControls = new SessionVideoSyncControls(l10n, this);
    m_syncControls->setObjectName(QStringLiteral("session-video-sync-controls"));
    syncEdit->addWidget(m_syncControls);
    // The offset could not be saved: it stays as edited, to be saved again.
    m_saveFailed = new QLabel(l10n.sessionDetailsSaveFailed(), this);
    m_saveFailed->setObjectName(QStringLiteral("session-video-sync-save-failed"));
    m_saveFailed->setTextFormat(Qt::PlainText);
    m_saveFailed->setWordWrap(true);
    m_saveFailed->hide();
    syncEdit->addWidget(m_saveFailed);
    m_ribbon = new SessionVideoAlignmentRibbon(l10n, this);
    m_ribbon->setObjectName(QStringLiteral("session-video-alignment-ribbon"));
    syncEdit->addWidget(m_ribbon, 1);
    syncRow->addLayout(syncEdit, 2);
    m_routeMap = new SessionRouteMap(m_services.trackMapTiles, *m_services.localization, this);
    m_routeMap->setMinimumSize(240, 180);
    syncRow->addWidget(m_routeMap, 1);
    // Frame nudges from the keyboard while a clip (not a recording) is being aligned.
    new DesktopSyncNudgeKeys(this,
        {.enabled =
                [this] {
                    // Both saving flags count: m_savingOffset stands from the press of save until
                    // the waiting coroutine has resumed, the model's flag for as long as the model
                    // itself reports a save.
                    return m_model && !m_syncAudioTrackId && m_model->selectedSyncGroup() && m_model->selectedVideoPath()
                        && !m_savingOffset && !m_model->isSavingVideoSyncOffset();
                },
            .earlier =
                [this] {
                    if (m_model)
                        m_model->nudgeVideoEarlier();
                },
            .later =
                [this] {
                    if (m_model)
                        m_model->nudgeVideoLater();
                }});
}

SessionVideoSyncWorkspace::~SessionVideoSyncWorkspace()
{
    *m_alive = false;
}

// Gates refresh() and followPlayhead(), so a hidden tab reads no sound and rebuilds no inputs.
bool SessionVideoSyncWorkspace::shown() const
{
    return m_controller.workspaceTab().value() == SessionVideoWorkspaceTab::sync;
}

// Stores the pointer and nothing more; the strip lists the recordings from the next refresh().
// With null, syncAudioTrack() finds nothing and the clip is what gets edited.
void SessionVideoSyncWorkspace::setAudio(SessionAudioController *audio)
{
    m_audio = audio;
}

// Keeps the sound window and the car's position in step with the playhead, without the cost of a
// full refresh().
void SessionVideoSyncWorkspace::followPlayhead()
{
    const SessionPlaybackDataPtr data = m_model ? m_model->playbackData() : nullptr;
    if (!data || !shown())
        return;
    // Comes before the GPS lookup so that the sound follows the playhead even where there is no
    // fix.
    ensureEnvelopes();
    // The playhead counts milliseconds and the lookup takes microseconds: 12500 ms is looked up as
    // 12500000.
    const auto fix = data->gpsAt(std::chrono::microseconds(m_stage.coordinator().playhead().value().telemetryMs * 1000));
    std::optional<TrackMapPosition> car;
    if (fix && fix->latitude() && fix->longitude())
        car = TrackMapPosition {*fix->latitude(), *fix->longitude()};
    // The route map and the detail page follow the sample; a new one only where the car moved.
    if (car != m_carAt) {
        // A lost position is published once as an empty sample; later calls find empty equal to
        // empty and stay quiet.
        m_carAt = car;
        m_controller.carSample().set(car ? fix : std::nullopt);
    }
}

void SessionVideoSyncWorkspace::cancelGesture()
{
    // Read before the ribbon drops the gesture, while the answer still describes the drag.
    const bool dragging = m_ribbon->isDragging();
    m_ribbon->cancelGesture();
    // Without a drag the cancel handler must not run: it would log a cancelled drag and, for a
    // recording, throw away the working offset.
    if (!dragging)
        return;
    // As a drag the user let go of: the held frame goes and a moved picture comes back.
    if (const auto cancel = m_ribbon->inputs().onOffsetCancel)
        cancel();
}

// Covers the widgets that were given the catalogue or a text from it. The route map was built with
// the localization service itself and is not touched here.
void SessionVideoSyncWorkspace::retranslate()
{
    const AppLocalizations &l10n = m_services.localization->l10n();
    m_clipSelector->setLocalizations(l10n);
    m_syncControls->setLocalizations(l10n);
    m_ribbon->setLocalizations(l10n);
    m_saveFailed->setText(l10n.sessionDetailsSaveFailed());
}

// Separate from refresh(), which never calls it: the samples are handed over again only through
// this method or the satellite switch.
void SessionVideoSyncWorkspace::refreshRoute()
{
    if (!m_model || !m_model->playbackData())
        return;
    SessionRouteMap::Inputs inputs;
    inputs.samples = m_model->playbackData()->gpsSamples();
    // The address of the same value that followPlayhead() sets, so the car can move without new
    // inputs.
    inputs.car = &m_controller.carSample();
    inputs.satellite = m_routeSatellite;
    // The choice is kept in the workspace and fed back in, so it outlasts the inputs that reported
    // it.
    inputs.satelliteChanged = [this](bool on) {
        m_routeSatellite = on;
        refreshRoute();
    };
    m_routeMap->setInputs(std::move(inputs));
}

// Builds the clip's state first and lets a chosen recording override it. The order near the end
// matters: the traces and envelopes must be brought up to date before ribbonInputs() copies them.
void SessionVideoSyncWorkspace::refresh()
{
    if (!m_model || !shown())
        return;
    DesktopSessionVideoViewModel *model = m_model;
    SessionVideoSyncControlsState state;
    state.status = desktopSessionVideoSyncStatus(*model);
    // The controls take microseconds, the model gives milliseconds: 250 ms is passed as 250000.
    state.offsetUs = model->videoSyncOffsetMs() * 1000;
    state.hasUnsavedChanges = model->hasUnsavedSyncOffset();
    state.isSaving = m_savingOffset || model->isSavingVideoSyncOffset();
    state.isAutoSyncRunning = model->isAutoSyncInProgress();
    state.onOpenDetails = [this] { startDetached(openSyncDetails(false)); };
    // An unsynced clip is searched as soon as the details show; any other only opens them.
    if (model->autoSyncController().canRun()) {
        // Taken from the status at this refresh and copied into the handler, so the button does
        // what the status on display promised.
        const bool unsynced = state.status == SessionVideoSyncStatus::unsynced;
        state.onAutoSync = [this, unsynced] { startDetached(openSyncDetails(unsynced)); };
    }
    state.onNudgeEarlier = [model] { model->nudgeVideoEarlier(); };
    state.onNudgeLater = [model] { model->nudgeVideoLater(); };
    state.onCancel = [this, model] {
        // The overlay goes back to the stage's own telemetry time before the offset does.
        endAlignmentPreview();
        model->discardVideoSyncOffset();
    };
    std::weak_ptr<bool> alive = m_alive;
    state.onSave = [this, model, alive] {
        // Set and shown before the save starts, so the controls, strip and ribbon are already
        // locked while it runs.
        m_savingOffset = true;
        refresh();
        // The lambda captures nothing and takes its values as parameters on purpose: parameters
        // are copied into the coroutine frame, while captures would die with this temporary lambda
        // at the first suspension.
        startDetached([](SessionVideoSyncWorkspace *self, DesktopSessionVideoViewModel *model,
                          std::weak_ptr<bool> alive) -> QCoro::Task<> {
            co_await model->saveVideoSyncOffset();
            // The workspace may have been destroyed during the wait; the weak pointer expires with
            // m_alive, and self must not be touched after that.
            if (alive.expired())
                co_return;
            self->m_savingOffset = false;
            if (self->m_offsetSaved)
                self->m_offsetSaved();
            // Unlocks the widgets again and, if the model reports a failed save, brings up the
            // failure label.
            self->refresh();
        }(this, model, alive));
    };
    if (const std::optional<SessionAudioTrack> track = syncAudioTrack())
        state = audioSyncControls(*track);
    // When a recording is chosen its state has replaced the clip's whole state, so the clip's
    // nudge, save and cancel handlers are gone as well.
    m_syncControls->setState(std::move(state));

    refreshAlignmentTraces();
    SessionVideoClipSelectorInputs picks;
    // Only clips that can be played here are offered, while allSegments still carries every
    // segment of the model.
    picks.clips = syncableClips();
    picks.allSegments = model->segments();
    picks.clipOrder = model->composition().clipOrder();
    picks.selectedClipGroupId = model->selectedSyncGroup();
    picks.statusOf = [model](const SessionVideoSegment &segment) { return model->videoSyncClipStatusFor(segment); };
    picks.offsetUnverifiedOf = [model](const SessionVideoSegment &segment) { return model->isVideoSyncOffsetUnverified(segment); };
    picks.onClipChosen = [this, model](const SessionVideoSegment &segment) {
        // The recording is let go first; otherwise syncAudioTrack() would still return it and the
        // refresh below would keep showing its controls.
        m_syncAudioTrackId.reset();
        m_audioWorkingOffsetUs.reset();
        startDetached(model->selectVideoSyncGroup(segment.groupId));
        m_controller.publishChange();
        refresh();
    };
    if (m_audio) {
        picks.audioTracks = m_audio->recordings();
        picks.missingAudioTrackIds = m_audio->missing();
        picks.selectedAudioTrackId = m_syncAudioTrackId;
        // Only one entry of the strip may be marked: a chosen recording takes the mark from the
        // clip, though the model keeps its selected group.
        if (m_syncAudioTrackId)
            picks.selectedClipGroupId.reset();
        picks.onAudioTrackChosen = [this](const SessionAudioTrack &track) {
            m_syncAudioTrackId = track.id();
            // The working offset belongs to the recording chosen before and would otherwise be
            // applied to this one.
            m_audioWorkingOffsetUs.reset();
            // The page's sync inspector shows the track now.
            m_controller.publishChange();
            refresh();
        };
    }
    picks.enabled = !m_savingOffset;
    picks.textScale = desktopTextScale(this);
    picks.colours = {DesktopColors::of(DesktopColors::primary), DesktopColors::of(DesktopColors::outlineVariant),
        DesktopColors::of(DesktopColors::onSurfaceVariant), DesktopColors::of(DesktopColors::tertiary),
        DesktopColors::of(DesktopColors::error)};
    picks.clipIcon = desktopIcon(QStringLiteral("videocam"), DesktopColors::of(DesktopColors::onSurfaceVariant), 24);
    picks.audioIcon = desktopIcon(QStringLiteral("equalizer"), DesktopColors::of(DesktopColors::onSurfaceVariant), 24);
    // The strip offers a choice only where there is one.
    const bool choice = picks.clips.size() >= 2 || !picks.audioTracks.isEmpty();
    // The inputs are moved away here, so the choice had to be worked out above. One clip alone
    // hides the strip; one clip and one recording show it.
    m_clipSelector->setInputs(std::move(picks));
    m_clipSelector->setVisible(choice);
    // The failure concerns the clip's offset, so it is hidden while a recording is being edited.
    m_saveFailed->setVisible(model->syncSaveFailed() && !syncAudioTrack());
    ensureEnvelopes();
    m_ribbon->setInputs(ribbonInputs());
}

// Asks for the sound around the playhead under the given offset, which a running drag passes
// before it is stored; without one the current offset is used. Callers must have checked m_model,
// since the clip path reads it unconditionally.
void SessionVideoSyncWorkspace::ensureEnvelopes(std::optional<int> offsetMs)
{
    const std::optional<SessionAudioTrack> track = syncAudioTrack();
    // The prefix keeps a recording and a clip with equal ids apart.
    const QString of = track ? QStringLiteral("track:") + track->id()
                             : QStringLiteral("clip:") + m_model->selectedSyncGroup().value_or(QString());
    // Another clip or recording: the sound of the last one goes at once.
    if (of != m_envelopeOf) {
        m_envelopes->clear();
        m_envelopeOf = of;
    }
    const qint64 telemetryMs = m_stage.coordinator().playhead().value().telemetryMs;
    if (track) {
        // An offset being dragged in wins over the working one, and that over the stored one. With
        // the playhead at 60000 ms, an offset of 1500 ms and a clock lag of 200 ms, the window is
        // asked for at 61300 ms of the recording.
        const qint64 offset = offsetMs ? qint64(*offsetMs) : m_audioWorkingOffsetUs.value_or(track->mapping().offsetUs) / 1000;
        if (const std::optional<QString> path = m_audio->boundPathFor(track->id()); path && !m_audio->missing().contains(track->id()))
            m_envelopes->ensureWindow(of, *path, telemetryMs + offset - m_stage.phoneClockLagMs());
        // The pointer and id are copied because the track is a local that is gone once this method
        // returns, while the envelopes may call the function later.
        SessionAudioController *audio = m_audio;
        const QString id = track->id();
        m_envelopes->ensureOverview(of, [audio, id] { return audio->waveform(id); });
        // Ends here even when no file is bound, so the clip's sound is never loaded under a
        // recording's key.
        return;
    }
    if (!m_model->selectedSyncGroup())
        return;
    if (const std::optional<QString> path = m_model->selectedVideoPath()) {
        const qint64 offset = offsetMs ? qint64(*offsetMs) : m_model->videoSyncOffsetMs();
        // The rebase is the one the ribbon gets as sourceRebaseMs, so the window and the media
        // strip agree on the clip's time.
        m_envelopes->ensureWindow(of, *path, telemetryMs + offset + clipSourceRebaseMs());
    }
}

// Fills in what clips and recordings share, then leaves the offset, envelopes and drag handlers to
// one of the two helpers. Needs a model and reads the traces and envelopes as they stand.
SessionVideoAlignmentRibbonInputs SessionVideoSyncWorkspace::ribbonInputs()
{
    SessionVideoAlignmentRibbonInputs ribbon;
    ribbon.speedPoints = m_traces.speed;
    ribbon.speedMax = m_traces.speedMax;
    ribbon.revsPoints = m_traces.engine;
    ribbon.revsMax = m_traces.engineMax;
    const SessionRecordingSummary &session = m_model->session();
    const qint64 lagMs = m_stage.phoneClockLagMs();
    // The session's slates and lap starts on the telemetry's own timeline.
    const QDateTime start = session.startedAtUtc();
    // Slates carry wall-clock times, so the session start is taken off and the lag added: a slate
    // 5000 ms after the start with a lag of 300 ms lands at 5300. Lap starts are used as stored,
    // without the lag.
    for (const SessionAudioSlate &slate : session.audioSlates)
        ribbon.slateTimesMs.push_back(int(start.msecsTo(slate.emittedAt) + lagMs));
    for (const SessionLapSummary &lap : session.laps)
        ribbon.lapStartsMs.push_back(int(lap.startedAtMs));
    // Puts the starts in ascending order whatever order the session lists its laps in.
    std::sort(ribbon.lapStartsMs.begin(), ribbon.lapStartsMs.end());
    SessionVideoPlaybackCoordinator *stage = &m_stage.coordinator();
    ribbon.playhead = &stage->playhead();
    // While the frame is held the ribbon stands on the telemetry under it, so the media strip stays
    // put and the telemetry strip moves with the drag.
    ribbon.telemetryPlayheadMs = [this] { return int(alignmentPlayheadMs()); };
    ribbon.onBandStart = [this](SessionVideoAlignmentBand band) { startAlignment(band); };
    // Preview and commit of a playhead move are the same seek, so letting go needs no extra step.
    const auto seek = [stage](int ms) { startDetached(stage->seekTelemetry(ms)); };
    ribbon.onPlayheadPreview = seek;
    ribbon.onPlayheadCommit = seek;
    if (const std::optional<SessionAudioTrack> track = syncAudioTrack())
        addTrackRibbonInputs(ribbon, *track);
    else
        addClipRibbonInputs(ribbon);
    return ribbon;
}

// Works out the shift between the session-based time and the time of the clip's source, or 0 with
// no clip selected. Both the ribbon and the sound window use it, so they must keep calling the
// same method.
int SessionVideoSyncWorkspace::clipSourceRebaseMs() const
{
    // The media strip runs on the clip source's own time.
    const std::optional<SessionVideoSegment> selected = m_model->syncSelectionController().selectedSegment();
    if (!selected)
        return 0;
    const std::optional<SessionVideoSegment> reference = m_model->referenceSegment();
    // Finds the earliest start in the clip's group: if its segments start at 0 and 60000 ms and
    // the second is selected, the source starts at 0.
    qint64 sourceStartMs = selected->sessionStartMs;
    for (const SessionVideoSegment &segment : m_model->segments())
        if (segment.groupId == selected->groupId)
            sourceStartMs = std::min(sourceStartMs, segment.sessionStartMs);
    // A clip is independent when no reference segment exists or the reference belongs to another
    // group; with no reference, the clip's own start stands in for it.
    const bool independent = !reference || reference->groupId != selected->groupId;
    return int(sourceVideoRebaseMs(independent, selected->sessionStartMs, sourceStartMs, m_stage.phoneClockLagMs(),
        reference ? reference->sessionStartMs : selected->sessionStartMs));
}

// Supplies the clip's offset and drag handlers. Previews leave the model's offset alone; only the
// commit sets it, so a cancel has just the display to put back.
void SessionVideoSyncWorkspace::addClipRibbonInputs(SessionVideoAlignmentRibbonInputs &ribbon)
{
    DesktopSessionVideoViewModel *model = m_model;
    SessionVideoPlaybackCoordinator *stage = &m_stage.coordinator();
    ribbon.enabled = model->selectedVideoAvailable() && !m_savingOffset && !model->isSavingVideoSyncOffset();
    ribbon.offsetMs = int(model->videoSyncOffsetMs());
    ribbon.nudgeStepMs = int(model->nudgeStepMs());
    // The model answers in 64 bits and the ribbon takes an int, so the value is clamped instead of
    // wrapping round.
    ribbon.frameNudgedOffsetMs = [model](int offsetMs, int frames) {
        return int(std::clamp<qint64>(model->frameNudgedSyncOffsetMs(offsetMs, frames), INT_MIN, INT_MAX));
    };
    if (const std::optional<qint64> detected = model->autoSyncController().detectedOffsetMs())
        ribbon.autoOffsetMs = int(*detected);
    // A 1000 pixel strip spans at most 40 seconds at this limit; recordings get a far wider one.
    ribbon.maxMsPerPx = 40;
    ribbon.sourceRebaseMs = clipSourceRebaseMs();
    ribbon.clipEnvelope = m_envelopes->window();
    ribbon.onOffsetPreview = [this, model, stage](int ms) {
        // Telemetry time plus offset stays constant for the held frame. At 60000 ms with a stored
        // offset of 1500, dragging to 1700 holds 59800, as both sums are 61500.
        if (m_band == SessionVideoAlignmentBand::telemetry) {
            // The frame's telemetry time moves against the offset: a later offset shows earlier data.
            m_heldTelemetryMs = stage->playhead().value().telemetryMs + model->videoSyncOffsetMs() - ms;
            m_stage.previewTelemetry(m_heldTelemetryMs);
            return;
        }
        // The telemetry stays; the picture shows where the clip would stand under that offset.
        ensureEnvelopes(ms);
        // Only the change from the stored offset moves the picture: at file position 61500, going
        // from 1500 to 1700 shows 61700. A result before the start of the file becomes 0.
        const qint64 fileMs = stage->playhead().value().filePositionMs + ms - model->videoSyncOffsetMs();
        startDetached(stage->previewSeekFilePosition(std::max<qint64>(fileMs, 0)));
    };
    ribbon.onOffsetCommit = [this, model](int ms) {
        Json fields {{"session", model->session().id}, {"group", model->selectedSyncGroup().value_or(QString())},
            {"band", sessionVideoAlignmentBandText(m_band)}, {"offsetMs", ms}};
        // Must run before endAlignmentPreview(), which clears the held time that the drift is
        // reckoned from.
        addHeldTelemetryDrift(fields);
        syncLog().info(QStringLiteral("Alignment ribbon commit."), fields);
        // The telemetry band moves the data under the frame on screen: that frame stays.
        const bool keepFrame
            = m_band == SessionVideoAlignmentBand::telemetry && m_heldTelemetryMs && ms != model->videoSyncOffsetMs();
        // The decision to keep the frame is already made, because it too depends on the held time
        // cleared here. A drag that ends on the stored offset counts as no change and takes the
        // plain path.
        endAlignmentPreview();
        m_alignmentStartMs.reset();
        if (keepFrame)
            m_stage.keepCurrentFrameThrough([model, ms] { model->setVideoSyncOffset(ms); });
        else
            model->setVideoSyncOffset(ms);
    };
    ribbon.onOffsetCancel = [this, model, stage] {
        Json fields {{"session", model->session().id}, {"band", sessionVideoAlignmentBandText(m_band)}};
        addHeldTelemetryDrift(fields);
        syncLog().info(QStringLiteral("Alignment ribbon drag cancelled."), fields);
        // A telemetry-band drag never moved the picture, so dropping the held time is all it
        // needs; the seek below is for the video band.
        endAlignmentPreview();
        // A video-band drag moved the picture: it goes back to where the drag began.
        if (m_band == SessionVideoAlignmentBand::video && m_alignmentStartMs)
            startDetached(stage->seekTelemetry(*m_alignmentStartMs));
        // Forgotten so that a later cancel cannot seek to the start of this drag.
        m_alignmentStartMs.reset();
    };
}

// Supplies a recording's offset and drag handlers. Until the commit, the dragged value lives in
// m_audioWorkingOffsetUs only. The handlers that need the track copy it, since the reference is
// valid just for this call.
void SessionVideoSyncWorkspace::addTrackRibbonInputs(SessionVideoAlignmentRibbonInputs &ribbon, const SessionAudioTrack &track)
{
    SessionAudioController *controller = m_audio;
    ribbon.enabled = !controller->isBusy();
    ribbon.offsetMs = int(m_audioWorkingOffsetUs.value_or(track.mapping().offsetUs) / 1000);
    if (const std::optional<qint64> automatic = track.autoOffsetUs())
        ribbon.autoOffsetMs = int(*automatic / 1000);
    // Wide enough for a 1000 pixel strip to span about 33 minutes, where the overview envelope
    // serves better than the window.
    ribbon.maxMsPerPx = 2000;
    // The same subtraction of the lag that ensureEnvelopes() makes when it places the recording's
    // window.
    ribbon.sourceRebaseMs = int(-m_stage.phoneClockLagMs());
    ribbon.clipEnvelope = m_envelopes->window();
    ribbon.overviewEnvelope = m_envelopes->overview();
    // A drag on the ribbon moves the recording, never the clip.
    ribbon.onOffsetPreview = [this](int ms) {
        // Kept in microseconds like the stored mapping; the refresh then carries it to the
        // controls, the sound window and the ribbon.
        m_audioWorkingOffsetUs = qint64(ms) * 1000;
        refresh();
    };
    ribbon.onOffsetCommit = [this, controller, track](int ms) {
        syncLog().info(QStringLiteral("Alignment ribbon commit."),
            Json {{"session", m_model->session().id}, {"track", track.id()}, {"band", sessionVideoAlignmentBandText(m_band)},
                {"offsetMs", ms}});
        // Sets the mapping and marks the source as manual, so a placement by hand is not taken for
        // an automatic one.
        SessionAudioTrackChanges changes;
        changes.mapping = AudioTimeMapping {qint64(ms) * 1000};
        changes.syncSource = SessionVideoSyncSources::manual.toString();
        // The recording is about to hold this value itself; a leftover working offset would hide
        // any later change to its mapping.
        m_audioWorkingOffsetUs.reset();
        startDetached(controller->update(track.copyWith(changes)));
    };
    ribbon.onOffsetCancel = [this, track] {
        syncLog().info(QStringLiteral("Alignment ribbon drag cancelled."),
            Json {{"session", m_model->session().id}, {"track", track.id()}, {"band", sessionVideoAlignmentBandText(m_band)}});
        // With the working value gone, the refresh falls back to the recording's stored mapping.
        m_audioWorkingOffsetUs.reset();
        refresh();
    };
}

void SessionVideoSyncWorkspace::startAlignment(SessionVideoAlignmentBand band)
{
    // Recorded before the early return because the preview, commit and cancel handlers and their
    // log lines read it for recordings too.
    m_band = band;
    // A ruler scrub only moves the playhead: the clip's alignment is not begun and playback goes on.
    if (band == SessionVideoAlignmentBand::both || syncAudioTrack() || !m_model)
        return;
    m_model->beginManualAlignment();
    ensureEnvelopes();
    // Remembered before any preview moves the picture; cancelling a video-band drag seeks back to
    // it.
    m_alignmentStartMs = alignmentPlayheadMs();
    SessionVideoPlaybackCoordinator &stage = m_stage.coordinator();
    // The previews reckon from the stage's current playhead, which would run on under the drag if
    // playback continued.
    if (stage.lifecycle().value().playing)
        startDetached(stage.pause());
}

void SessionVideoSyncWorkspace::endAlignmentPreview()
{
    // Tests and clears in one step, so a second call does nothing and the stage is told only if a
    // time was held. A held time of 0 counts, as the optional is tested and not its value.
    if (std::exchange(m_heldTelemetryMs, std::nullopt))
        m_stage.previewTelemetry(std::nullopt);
}

// The held time during a telemetry-band drag, otherwise the stage's own: with 59800 held over a
// playhead at 60000 this gives 59800.
qint64 SessionVideoSyncWorkspace::alignmentPlayheadMs() const
{
    return m_heldTelemetryMs.value_or(m_stage.coordinator().playhead().value().telemetryMs);
}

// Adds no field unless a time is held. Holding 59800 against a stage at 60000 logs -200.
void SessionVideoSyncWorkspace::addHeldTelemetryDrift(Json &fields) const
{
    // How far the telemetry under the held frame moved from where the stage stands.
    if (m_heldTelemetryMs)
        fields["heldTelemetryDriftMs"] = *m_heldTelemetryMs - m_stage.coordinator().playhead().value().telemetryMs;
}


// Shows the details dialog, one at a time. If it is already open it is only brought to the front,
// and runOnOpen starts no search.
QCoro::Task<> SessionVideoSyncWorkspace::openSyncDetails(bool runOnOpen)
{
    if (!m_model || m_stage.closed())
        co_return;
    if (m_syncDetails) {
        m_syncDetails->raise();
        m_syncDetails->activateWindow();
        co_return;
    }
    DesktopSessionVideoViewModel *model = m_model;
    const std::optional<SessionVideoSegment> selected = model->syncSelectionController().selectedSegment();
    SessionVideoSyncDetailsInputs inputs;
    inputs.controller = &model->autoSyncController();
    // With no clip selected the list of methods keeps its default.
    if (selected)
        inputs.methods = videoAutoSyncMethodsForClip(selected->sourceId);
    inputs.statusOf = [model] { return desktopSessionVideoSyncStatus(*model); };
    // An empty value leaves the choice of method to the model; onRunMethod below limits the run to
    // one.
    inputs.onRunAutoSync = [this] { return runVideoAutoSync(std::nullopt); };
    inputs.onRunMethod = [this](VideoAutoSyncMethod method) { return runVideoAutoSync(method); };
    inputs.notice = m_autoSyncMessage.get();
    inputs.onApplyOutcome = [model](VideoAutoSyncMethodOutcome outcome) -> QCoro::Task<> {
        co_await model->useVideoAutoSyncMethod(std::move(outcome));
    };
    // The handlers are built before the dialog exists, so they share this holder, which is filled
    // in after construction. The QPointer inside turns null once the dialog is deleted.
    auto dialogOf = std::make_shared<QPointer<QWidget>>();
    inputs.onRestoreAuto = [model, dialogOf] {
        model->restoreVideoAutoSyncOffset();
        if (*dialogOf)
            (*dialogOf)->close();
    };
    // The selected group is looked up at each call, so the answer follows a change of clip while
    // the dialog is open.
    inputs.clockErrorOf = [model]() -> std::optional<SessionVideoClockError> {
        const std::optional<QString> &group = model->selectedSyncGroup();
        return group ? model->cameraClockErrorForClip(*group) : std::nullopt;
    };
    inputs.cameraBrandOf = [model]() -> std::optional<CameraClockBrand> {
        const std::optional<SessionVideoSegment> segment = model->syncSelectionController().selectedSegment();
        return segment ? std::optional(cameraClockBrandOf(*segment)) : std::nullopt;
    };
    // Read once as the dialog opens, unlike the handlers around it; without playback data it is 0.
    inputs.gpsDeliveryLagMs = model->playbackData() ? int(model->playbackData()->phoneClockLagMs()) : 0;
    // An inferred calibration may have moved the GPS since the clip was lined up against it.
    if (sessionGpsLagInferred(model->playbackData()))
        inputs.syncSourceOf = [model] { return model->autoSyncController().workingSource(); };
    inputs.wakeLock = m_services.wakeLock;
    auto *dialog = new SessionVideoSyncDetailsDialog(std::move(inputs), m_services.localization->l10n(), this);
    dialog->setObjectName(QStringLiteral("session-video-sync-details"));
    // Closing deletes the dialog, so the next request builds a new one with fresh inputs.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    *dialogOf = dialog;
    m_syncDetails = dialog;
    dialog->show();
    // The search starts once the dialog stands drawn on screen, so it never opens on a blank frame.
    if (runOnOpen)
        callAfterFirstPaint(*dialog, [this] { startDetached(runVideoAutoSync(std::nullopt)); });
    co_return;
}

// Runs the search, limited to one method if given, and reports the result. A closed stage or a
// missing model ends it without a message.
QCoro::Task<> SessionVideoSyncWorkspace::runVideoAutoSync(std::optional<VideoAutoSyncMethod> only)
{
    if (!m_model || m_stage.closed())
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    // The hint of an earlier run must not stand beside the new search.
    m_autoSyncMessage->setText(std::nullopt);
    auto running = m_model->runVideoAutoSync(only);
    const SessionVideoAutoSyncRunResult result = co_await std::move(running);
    // Nothing of the workspace may be read after the wait until this check has passed.
    if (alive.expired())
        co_return;
    const AppLocalizations &l10n = m_services.localization->l10n();
    std::optional<QString> message;
    // A match that was found but not applied goes to the dialog's notice, where the user can still
    // act on it; applied, not found and failed go out as a message. The remaining results say
    // nothing.
    switch (result) {
    case SessionVideoAutoSyncRunResult::applied: message = l10n.videoSyncAutoDetected(); break;
    case SessionVideoAutoSyncRunResult::found: m_autoSyncMessage->setText(l10n.videoSyncMethodFoundApplyHint()); break;
    case SessionVideoAutoSyncRunResult::notFound: message = l10n.videoSyncAutoNotFound(); break;
    case SessionVideoAutoSyncRunResult::failed: message = l10n.videoSyncAutoFailed(); break;
    case SessionVideoAutoSyncRunResult::confirmed:
    case SessionVideoAutoSyncRunResult::superseded:
    case SessionVideoAutoSyncRunResult::unavailable: break;
    }
    if (message && m_services.showMessage)
        m_services.showMessage(*message);
    // The status, offset and automatic marker may all have changed, whichever way the search
    // ended.
    refresh();
}

// Looks the recording up by id each time and returns a copy, so callers see its latest stored
// mapping. An id that is no longer listed gives nothing, and callers then treat the clip as the
// one being edited.
std::optional<SessionAudioTrack> SessionVideoSyncWorkspace::syncAudioTrack() const
{
    if (!m_audio || !m_syncAudioTrackId)
        return std::nullopt;
    for (const SessionAudioTrack &track : m_audio->recordings())
        if (track.id() == *m_syncAudioTrackId)
            return track;
    return std::nullopt;
}

SessionVideoSyncControlsState SessionVideoSyncWorkspace::audioSyncControls(const SessionAudioTrack &track)
{
    // A recording is placed on the ribbon, which stores each drag at once: nothing waits to be
    // saved here and there are no frame nudges.
    SessionVideoSyncControlsState state;
    state.status = sessionAudioSyncStatus(track.syncSource());
    // Already in microseconds, so it needs none of the conversion that the clip's offset gets.
    state.offsetUs = m_audioWorkingOffsetUs.value_or(track.mapping().offsetUs);
    state.isSaving = m_audio->isBusy();
    // The handlers are handed to other widgets, so they hold a guarded pointer: once the workspace
    // is gone, pressing them opens nothing.
    QPointer<QWidget> page = this;
    SessionAudioController *controller = m_audio;
    HeldCatalogue text = m_services.localization->l10n();
    // The id is kept instead of the track, whose copy would go stale when the recording is
    // updated.
    const QString id = track.id();
    ScreenWakeLock *wakeLock = m_services.wakeLock;
    const auto openAutoSync = [page, controller, id, text, wakeLock](bool runOnOpen) {
        if (page)
            showSessionAudioAutoSyncDialog(page, *controller, id, *text, runOnOpen, wakeLock);
    };
    state.onOpenDetails = [openAutoSync] { openAutoSync(false); };
    state.onAutoSync = [openAutoSync] { openAutoSync(true); };
    return state;
}

// Derives the speed and engine curves once per playback data object. The pointers are compared,
// not the contents, so repeated refreshes cost nothing and a newly loaded object triggers the work
// again.
void SessionVideoSyncWorkspace::refreshAlignmentTraces()
{
    if (!m_model || !m_model->playbackData() || m_model->playbackData() == m_tracedData)
        return;
    m_tracedData = m_model->playbackData();
    m_traces = sessionVideoAlignmentTraces(*m_tracedData);
}

QList<SessionVideoSegment> SessionVideoSyncWorkspace::syncableClips() const
{
    // One segment per clip group that plays on this computer, in the composition's order.
    QList<SessionVideoSegment> clips;
    // Groups already taken: with segments A1, B1, A2 and both groups playable, the result is A1,
    // B1.
    QStringList seen;
    for (const SessionVideoSegment &segment :
        sessionVideoSegmentsInArrivalOrder(m_model->composition().clipOrder(), m_model->segments())) {
        if (seen.contains(segment.groupId))
            continue;
        // A group counts as playable when at least one clip of the footage carries its id;
        // segments of other groups are left out.
        const bool playable = std::any_of(m_footage.clips.cbegin(), m_footage.clips.cend(),
            [&](const SessionVideoClip &clip) { return clip.groupId == segment.groupId; });
        if (!playable)
            continue;
        seen.append(segment.groupId);
        clips.append(segment);
    }
    return clips;
}

} // namespace quintrel
