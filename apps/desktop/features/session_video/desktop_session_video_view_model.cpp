// The model's life: the load of the page's clips, layout and telemetry, the overlay frame source made
// from them, a refreshed summary and the stage's measured shape.
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/desktop_session_video_sync_page.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model_log.h"

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/features/session/data/gps_stream_load.h"
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/video_sync/presentation/session_video_sync_page_callbacks.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

// The order of the members matters: the summary is in place before the sync controller reads its
// offset, and the sync page exists before the selection controller's save callback is made from
// it. Nothing is loaded here; that waits for load().
DesktopSessionVideoViewModel::DesktopSessionVideoViewModel(
    DesktopSessionVideoViewModelServices services, SessionRecordingSummary session)
    : m_services(std::move(services))
    , m_session(std::move(session))
    , m_syncPage(std::make_unique<SyncPage>(*this))
    , m_sync(std::make_unique<SessionVideoSyncController>(std::chrono::milliseconds(m_session.videoTelemetryOffsetMs)))
    , m_selection(std::make_unique<SessionVideoSyncSelectionController>(sessionSecondaryVideoSyncSave(*m_syncPage)))
{
    // Made first because the detect callback takes it as well as the controller.
    const SessionVideoAutoSyncController::Apply apply = sessionVideoAutoSyncApply(*m_syncPage);
    m_autoSync = std::make_unique<SessionVideoAutoSyncController>(apply, sessionVideoAutoSyncDetect(*m_syncPage, apply));
    m_syncChanges = m_sync->addListener([this] { notify(); });
    m_selectionChanges = m_selection->addListener([this] { notify(); });
    m_autoSyncChanges = m_autoSync->addListener([this] { notify(); });
    if (m_services.watchLayouts) {
        m_layoutLibraryChanges = m_services.watchLayouts([this] {
            // Before the composition is loaded a change needs no reload: load() sets this flag
            // first and reads the layouts after it.
            if (!m_disposed && m_compositionLoaded)
                startDetached(reloadLayouts());
        });
    }
}

DesktopSessionVideoViewModel::~DesktopSessionVideoViewModel()
{
    // Covers a model destroyed without dispose(); after a dispose the list is empty and nothing
    // happens here.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
}

void DesktopSessionVideoViewModel::keepConnection(QMetaObject::Connection connection)
{
    m_connections.append(std::move(connection));
}

void DesktopSessionVideoViewModel::setOverlayLabels(SessionVideoOverlayLabels labels)
{
    if (m_disposed)
        return;
    m_services.labels = std::move(labels);
    // the frame source bakes the labels into every frame it makes
    if (m_frameSource) {
        rebuildFrameSource();
        notify();
    }
}

void DesktopSessionVideoViewModel::dispose()
{
    if (m_disposed)
        return;
    // Set before anything is torn down, so notify() is silent from here on.
    m_disposed = true;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
    // A load that waits now finds a newer generation when it resumes and ends without writing its
    // result.
    ++m_loadGeneration;
    ++m_segmentsGeneration;
    m_importSyncPending = false;
    ++m_importSyncGeneration;
    m_supersedeUnattended = nullptr;
    m_unattendedOvertaken = nullptr;
    // The subscriptions end before the controllers do, so a change sent while a controller is
    // disposed no longer calls back here.
    m_syncChanges.cancel();
    m_selectionChanges.cancel();
    m_autoSyncChanges.cancel();
    m_layoutLibraryChanges.cancel();
    m_sync->dispose();
    m_autoSync->dispose();
    m_selection->dispose();
    m_frameSource.reset();
    ChangeNotifier::dispose();
}

void DesktopSessionVideoViewModel::notify()
{
    // Work that finishes after dispose may still call this; it then does nothing.
    if (!m_disposed)
        notifyListeners();
}

// Reads one thing after another: segments, composition, layout, layout choices, then telemetry and
// the frame source. A service that is not set skips its step. Each wait is followed by a check
// that the model lives and that no newer load began.
QCoro::Task<> DesktopSessionVideoViewModel::load()
{
    if (m_disposed)
        co_return;
    // A page closed while a load waits takes the model with it: the load ends unseen.
    const std::weak_ptr<bool> alive = m_alive;
    const quint64 generation = ++m_loadGeneration;
    // Segments have a counter of their own. If it has moved by the time the manifest is read, the
    // segments already held are kept and the list read here is dropped.
    const quint64 segmentsGeneration = ++m_segmentsGeneration;
    m_loading = true;
    m_loadFailed = false;
    notify();
    // A copy, because updateSession() can replace m_session during a wait; every service called by
    // this load gets the same summary.
    const SessionRecordingSummary session = m_session;
    bool loadingTelemetry = false;
    try {
        QList<SessionVideoSegment> segments;
        if (m_services.links) {
            auto loading = m_services.links->loadManifestSegments(session);
            segments = co_await std::move(loading);
        }
        // The weak pointer is tested first, since m_loadGeneration may not be read once the model
        // is gone. If this load took generation 1 and a second call raised it to 2, this one ends
        // here and leaves the loading flag to the second.
        if (alive.expired() || generation != m_loadGeneration)
            co_return;
        SessionVideoComposition composition;
        if (m_services.compositions) {
            auto loading = m_services.compositions->load(session);
            composition = co_await std::move(loading);
        }
        if (alive.expired() || generation != m_loadGeneration)
            co_return;
        if (segmentsGeneration == m_segmentsGeneration)
            m_segments = segments;
        // Built from m_segments and not from the local list, which may just have been passed over
        // as outdated.
        m_composition = sessionVideoCompositionWithArrivals(composition, m_segments);
        m_compositionLoaded = true;
        // A library change that is read meanwhile is newer than what this load reads.
        const quint64 layoutsGeneration = ++m_layoutsGeneration;
        if (m_services.resolveLayout) {
            auto resolving = m_services.resolveLayout(session, m_composition);
            SessionVideoLayoutPtr layout = co_await std::move(resolving);
            if (alive.expired() || generation != m_loadGeneration)
                co_return;
            if (layoutsGeneration == m_layoutsGeneration)
                m_layout = std::move(layout);
        }
        if (m_services.loadLayoutChoices) {
            auto loading = m_services.loadLayoutChoices();
            QList<SessionVideoLayoutPtr> choices = co_await std::move(loading);
            if (alive.expired() || generation != m_loadGeneration)
                co_return;
            if (layoutsGeneration == m_layoutsGeneration)
                m_layoutChoices = std::move(choices);
        }
        // Clips and layout can be shown now, while the telemetry is still on its way; m_loading
        // stays true.
        notify();
        if (m_services.loadPlayback) {
            loadingTelemetry = true;
            auto loading = m_services.loadPlayback(session);
            SessionPlaybackDataPtr playback = co_await std::move(loading);
            // Cleared as soon as the telemetry is there, so a failure while the frame source is
            // made is not taken for a cloud failure.
            loadingTelemetry = false;
            if (alive.expired() || generation != m_loadGeneration)
                co_return;
            m_playback = std::move(playback);
            // How the opened session's GPS was placed and timed, once per session the page opens.
            if (m_playback && m_gpsLoggedFor != session.id) {
                // Remembered by session id, so loading the same session again does not log it
                // twice.
                m_gpsLoggedFor = session.id;
                const GpsSampleList &gps = m_playback->gpsSamples();
                logGpsDeliveryLagForOpenedSession(rememberedGpsDeliveryLag(gps), session.id);
                logGpsSpeedAlignmentForOpenedSession(gpsSpeedAlignmentOf(gps), session.id);
            }
            // The source is made and prepared on a worker: an hour of samples would hold the
            // page's first frames and seeks on the UI thread. It is shown once it is ready.
            const quint64 build = ++m_frameSourceBuilds;
            // Stays null when no source can be made, and then also clears the source of an earlier
            // load. If this build is number 5 and rebuildFrameSource() raises the counter to 6
            // during the wait, the check below drops number 5.
            std::shared_ptr<SessionVideoOverlayFrameSource> source;
            if (auto make = frameSourceMaker()) {
                // The maker is created on this side and moved to the worker. It holds copies and
                // shared pointers, so the worker never reads the model, which may go away
                // meanwhile.
                auto preparing = runOnWorker([make = std::move(make)] {
                    std::shared_ptr<SessionVideoOverlayFrameSource> made = make();
                    made->prepare();
                    return made;
                });
                source = co_await std::move(preparing);
                if (alive.expired() || generation != m_loadGeneration)
                    co_return;
            }
            // A source made since (new sector timing, another layout) is newer.
            if (build == m_frameSourceBuilds && !m_disposed)
                m_frameSource = std::move(source);
        }
    } catch (...) {
        // The failure of an outdated load is neither shown nor logged.
        if (alive.expired() || generation != m_loadGeneration)
            co_return;
        m_loadFailed = true;
        // The language allows no co_await inside a handler, so the cloud failure is recorded by a
        // detached task that carries the error along.
        const std::exception_ptr error = std::current_exception();
        // Telemetry pulled from the cloud fails offline or when refused: those are expected.
        if (loadingTelemetry && cloudFailureCode(error))
            startDetached(recordCloudSyncFailure(error, QString(), Json {{"session", m_session.id}},
                QStringLiteral("session_telemetry_load_failed"), QStringLiteral("desktop_session_video")));
        else
            logbridge::recordNonFatal(error, QStringLiteral("desktop_session_video_load_failed"), kSessionVideoViewModelScope,
                Json {{"session", m_session.id}});
    }
    if (alive.expired() || generation != m_loadGeneration)
        co_return;
    // Reached after a failure too: what was read before the throw stays. When only the telemetry
    // fails, clips and layout remain beside the failed flag.
    configureVideoSyncReference(true);
    m_loading = false;
    sessionVideoViewModelLog().info(QStringLiteral("Desktop session video loaded."),
        Json {{"session", m_session.id}, {"segments", m_segments.size()}, {"telemetry", m_playback != nullptr},
            {"layout", m_layout ? m_layout->id : QString()}, {"failed", m_loadFailed}});
    logUnrecordedChannels(QStringLiteral("loaded"));
    notify();
    // Comes last because the timing is computed from the playback set above.
    ensureSectorTiming();
}

void DesktopSessionVideoViewModel::rebuildFrameSource()
{
    // Counted even when no source results, so one still being prepared on a worker is dropped.
    // Unlike load(), this makes the source on the calling thread and does not call prepare().
    ++m_frameSourceBuilds;
    const auto make = frameSourceMaker();
    m_frameSource = make ? make() : nullptr;
}

std::function<std::shared_ptr<SessionVideoOverlayFrameSource>()> DesktopSessionVideoViewModel::frameSourceMaker() const
{
    // An empty function tells the caller that no source can be made: the model is disposed, or
    // there is no telemetry, or it has no GPS samples.
    if (m_disposed || !m_playback || m_playback->gpsSamples().empty())
        return {};
    SessionVideoOverlayFrameSource::Options options;
    options.sectorTimingSnapshot = m_sectorTiming;
    // Labels, summary and sector timing are fixed at this moment; a later change of them reaches
    // the overlay only through a new source.
    return [labels = m_services.labels, playback = m_playback,
               summary = std::make_shared<const SessionRecordingSummary>(m_session), options = std::move(options)] {
        return std::make_shared<SessionVideoOverlayFrameSource>(labels, playback, summary, SessionVideoExportTarget {}, options);
    };
}

QStringList DesktopSessionVideoViewModel::unrecordedOverlayChannelIds() const
{
    // Empty here means not known yet, not that every channel was recorded.
    if (!m_frameSource || !m_layout)
        return {};
    QStringList channels;
    for (const SessionVideoLayoutWidget &widget : m_layout->widgets) {
        // Hidden elements do not count and a channel is asked for once: two visible elements on
        // one channel and a hidden one on another give a list of one.
        if (widget.visible && widget.channelId && !channels.contains(*widget.channelId))
            channels.append(*widget.channelId);
    }
    QStringList unrecorded = m_frameSource->unrecordedOverlayChannelIds(channels);
    // the export leaves a heart-rate element out of a session without heart rate; the preview
    // still draws it ("--"), so the notice names it
    if (m_playback && m_playback->heartRateSamples().empty()
        && std::any_of(m_layout->widgets.cbegin(), m_layout->widgets.cend(), [](const SessionVideoLayoutWidget &widget) {
               return widget.visible && widget.type == OverlayWidgetType::heartRateGraph;
           }))
        unrecorded.append(kOverlayHeartRateChannelId.toString());
    return unrecorded;
}

void DesktopSessionVideoViewModel::updateResolvedVideoClips(QList<SessionVideoClip> clips, bool resolved)
{
    if (m_disposed)
        return;
    // Replaces the whole list, so a clip that is not in the new one also drops out of
    // playableSegments(). The reference is configured after this, from the new clips.
    m_clips = std::move(clips);
    m_clipsResolved = resolved;
    configureVideoSyncReference();
    ensureFrameStep();
    notify();
}

QList<SessionVideoSegment> DesktopSessionVideoViewModel::playableSegments() const
{
    QList<SessionVideoSegment> playable;
    for (const SessionVideoSegment &segment : m_segments) {
        // Group and chapter must both match. With chapters 0 and 1 linked and only chapter 1
        // resolved, just the segment of chapter 1 is playable. The order of m_segments is kept.
        const bool found = std::any_of(m_clips.begin(), m_clips.end(), [&segment](const SessionVideoClip &clip) {
            return clip.groupId == segment.groupId && clip.chapterIndex == segment.chapterIndex;
        });
        if (found)
            playable.append(segment);
    }
    return playable;
}

QCoro::Task<> DesktopSessionVideoViewModel::updateSession(SessionRecordingSummary summary)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed || summary.id != m_session.id)
        co_return;
    // Compared before the move below overwrites the old summary. Only these three fields count as
    // a new alignment.
    const bool changed = summary.videoTelemetryOffsetMs != m_session.videoTelemetryOffsetMs
        || summary.videoAlignmentId != m_session.videoAlignmentId
        || summary.videoAlignmentFootageId != m_session.videoAlignmentFootageId;
    m_session = std::move(summary);
    if (changed) {
        // Logged before the reference is configured again, so the unsaved edit it names is the
        // state found on arrival.
        sessionVideoViewModelLog().info(QStringLiteral("Desktop session summary refreshed with a new video alignment."),
            Json {{"session", m_session.id}, {"offsetMs", m_session.videoTelemetryOffsetMs},
                {"footage", m_session.videoAlignmentFootageId.value_or(QString())}, {"unsavedEdit", hasUnsavedVideoSyncOffset()}});
        configureVideoSyncReference(true);
        // With an unsaved edit nothing is reconciled and the frame source stays as it is.
        if (!hasUnsavedVideoSyncOffset()) {
            auto reconciling = reconcileReferenceCopy();
            co_await std::move(reconciling);
            if (goneAfterWait(alive, this))
                co_return;
            // Reconciling may have changed the saved offsets, so they are taken over again. An
            // edit can also have begun during the wait, which is why the question is asked a
            // second time.
            configureVideoSyncReference(true);
            if (!hasUnsavedVideoSyncOffset())
                rebuildFrameSource();
        }
    }
    // Sent without an alignment change too, since other fields of the summary may differ.
    notify();
}

void DesktopSessionVideoViewModel::noteFrameSize(int width, int height)
{
    // Converted before dividing: 1920 by 1080 gives about 1.78, where whole numbers would give 1.
    // A size of zero or less is ignored.
    if (width > 0 && height > 0)
        noteFrameAspectRatio(double(width) / double(height));
}

void DesktopSessionVideoViewModel::noteFrameAspectRatio(double ratio)
{
    if (m_disposed || !std::isfinite(ratio) || ratio <= 0)
        return;
    // The flag is part of the test because the first measurement can equal the default: 1920 by
    // 1080 is exactly 16:9, and listeners must still learn that the shape is now measured.
    if (m_frameMeasured && ratio == m_frameAspectRatio)
        return;
    m_frameAspectRatio = ratio;
    m_frameMeasured = true;
    notify();
}

} // namespace quintrel
