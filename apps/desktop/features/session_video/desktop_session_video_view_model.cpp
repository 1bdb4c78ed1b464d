#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/features/session/data/gps_stream_load.h"
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/domain/session_video_link.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"
#include "quintrel_core/features/video_sync/presentation/session_video_sync_page_callbacks.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"

#include <QtCore/QSet>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace quintrel {

namespace {

const QString kViewModelScope = QStringLiteral("desktop_session_video");

AppLogger &viewModelLog()
{
    return AppLog::of(kViewModelScope);
}

qint64 wholeMs(std::chrono::microseconds offset)
{
    return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(offset).count());
}

// The status a just-applied automatic source gives the clip being synchronised; none keeps the
// clip's own.
std::optional<SessionVideoClipSyncStatus> statusOfAppliedSource(const QString &source)
{
    if (source == u"chirp" || source == u"goproGps" || source == u"rpm")
        return SessionVideoClipSyncStatus::autoMeasured;
    if (source == u"captureWindow")
        return SessionVideoClipSyncStatus::estimated;
    if (source == u"manual")
        return SessionVideoClipSyncStatus::manual;
    if (source == u"phoneClock")
        return SessionVideoClipSyncStatus::nativelyAligned;
    return std::nullopt;
}

// The segments with the changes made on every segment of the group; none when it has none.
std::optional<QList<SessionVideoSegment>> withGroupChanged(
    QList<SessionVideoSegment> segments, const QString &groupId, const SessionVideoSegment::Changes &changes)
{
    bool found = false;
    for (SessionVideoSegment &segment : segments) {
        if (segment.groupId != groupId)
            continue;
        found = true;
        segment = segment.copyWith(changes);
    }
    return found ? std::optional(std::move(segments)) : std::nullopt;
}

} // namespace

// What the sync callbacks of the auto-sync and selection controllers ask of this model.
class DesktopSessionVideoViewModel::SyncPage final : public SessionVideoSyncPage {
public:
    explicit SyncPage(DesktopSessionVideoViewModel &model) : m_model(model) {}

    bool isDisposed() const override { return m_model.m_disposed; }
    std::optional<QString> selectedGroupId() const override { return m_model.selectedSyncGroup(); }
    bool canDetect(const QString &groupId) const override
    {
        return m_model.m_services.detectAutoSync && m_model.m_playback && !m_model.clipsOfGroup(groupId).isEmpty();
    }
    QCoro::Task<VideoAutoSyncBreakdown> resolveSelectedClip(QString groupId, SessionVideoAutoSyncProgress progress,
        VideoAutoSyncMode mode, std::optional<VideoAutoSyncMethod> only) override
    {
        DesktopVideoAutoSyncRun run {.session = m_model.m_session,
            .playback = m_model.m_playback,
            .clips = m_model.clipsOfGroup(groupId),
            .segments = m_model.m_segments,
            .reference = m_model.m_selection->referenceGroupId() == groupId,
            .currentOffsetMs = m_model.selectedSyncGroup() == groupId ? std::optional(m_model.videoSyncOffsetMs()) : std::nullopt,
            .progress = std::move(progress),
            .mode = mode,
            .only = only};
        auto detecting = m_model.m_services.detectAutoSync(std::move(run));
        co_return co_await std::move(detecting);
    }
    bool importedAutoSyncOvertaken(const QString &) const override { return m_model.importSyncOvertaken(); }
    QCoro::Task<> saveAutoSyncOffset(QString groupId, qint64 offsetMs, QString source) override
    {
        DesktopSessionVideoViewModel &model = m_model;
        const std::weak_ptr<bool> alive = model.m_alive;
        const bool reference = groupId == model.m_selection->referenceGroupId();
        bool saved = false;
        if (reference) {
            auto saving = model.saveReferenceOffset(offsetMs, source);
            saved = co_await std::move(saving);
        } else {
            auto saving = model.saveGroupSyncOffset(groupId, offsetMs, source);
            saved = co_await std::move(saving);
        }
        if (!saved)
            throw std::runtime_error("The automatic sync offset was not saved.");
        if (DesktopSessionVideoViewModel::goneAfterWait(alive, &model))
            co_return;
        // The found offset is now the one in effect, saved.
        if (reference)
            model.m_sync->setPersistedReferenceOffset(std::chrono::milliseconds(offsetMs));
        else if (model.selectedSyncGroup() == groupId)
            model.m_selection->setPersistedSelectedOffset(offsetMs);
        model.logCameraClockError(groupId, QStringLiteral("auto_sync"));
    }
    QCoro::Task<> saveGroupOffset(QString groupId, qint64 syncOffsetMs) override
    {
        auto saving = m_model.saveGroupSyncOffset(std::move(groupId), syncOffsetMs, QStringLiteral("manual"));
        if (!co_await std::move(saving))
            throw std::runtime_error("The clip's sync offset was not saved.");
    }
    void rebuildSyncConfiguration() override
    {
        m_model.configureVideoSyncReference();
        m_model.rebuildFrameSource();
        m_model.notify();
    }

private:
    DesktopSessionVideoViewModel &m_model;
};

DesktopSessionVideoViewModel::DesktopSessionVideoViewModel(
    DesktopSessionVideoViewModelServices services, SessionRecordingSummary session)
    : m_services(std::move(services))
    , m_session(std::move(session))
    , m_syncPage(std::make_unique<SyncPage>(*this))
    , m_sync(std::make_unique<SessionVideoSyncController>(std::chrono::milliseconds(m_session.videoTelemetryOffsetMs)))
    , m_selection(std::make_unique<SessionVideoSyncSelectionController>(sessionSecondaryVideoSyncSave(*m_syncPage)))
{
    const SessionVideoAutoSyncController::Apply apply = sessionVideoAutoSyncApply(*m_syncPage);
    m_autoSync = std::make_unique<SessionVideoAutoSyncController>(apply, sessionVideoAutoSyncDetect(*m_syncPage, apply));
    m_syncChanges = m_sync->addListener([this] { notify(); });
    m_selectionChanges = m_selection->addListener([this] { notify(); });
    m_autoSyncChanges = m_autoSync->addListener([this] { notify(); });
    if (m_services.watchLayouts) {
        m_layoutLibraryChanges = m_services.watchLayouts([this] {
            if (!m_disposed && m_compositionLoaded)
                startDetached(reloadLayouts());
        });
    }
}

DesktopSessionVideoViewModel::~DesktopSessionVideoViewModel()
{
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
    m_disposed = true;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
    ++m_loadGeneration;
    ++m_segmentsGeneration;
    m_importSyncPending = false;
    ++m_importSyncGeneration;
    m_supersedeUnattended = nullptr;
    m_unattendedOvertaken = nullptr;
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
    if (!m_disposed)
        notifyListeners();
}

QCoro::Task<> DesktopSessionVideoViewModel::load()
{
    if (m_disposed)
        co_return;
    // A page closed while a load waits takes the model with it: the load ends unseen.
    const std::weak_ptr<bool> alive = m_alive;
    const quint64 generation = ++m_loadGeneration;
    const quint64 segmentsGeneration = ++m_segmentsGeneration;
    m_loading = true;
    m_loadFailed = false;
    notify();
    const SessionRecordingSummary session = m_session;
    bool loadingTelemetry = false;
    try {
        QList<SessionVideoSegment> segments;
        if (m_services.links) {
            auto loading = m_services.links->loadManifestSegments(session);
            segments = co_await std::move(loading);
        }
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
        notify();
        if (m_services.loadPlayback) {
            loadingTelemetry = true;
            auto loading = m_services.loadPlayback(session);
            SessionPlaybackDataPtr playback = co_await std::move(loading);
            loadingTelemetry = false;
            if (alive.expired() || generation != m_loadGeneration)
                co_return;
            m_playback = std::move(playback);
            // How the opened session's GPS was placed and timed, once per session the page opens.
            if (m_playback && m_gpsLoggedFor != session.id) {
                m_gpsLoggedFor = session.id;
                const GpsSampleList &gps = m_playback->gpsSamples();
                logGpsDeliveryLagForOpenedSession(rememberedGpsDeliveryLag(gps), session.id);
                logGpsSpeedAlignmentForOpenedSession(gpsSpeedAlignmentOf(gps), session.id);
            }
            // The source is made and prepared on a worker: an hour of samples would hold the
            // page's first frames and seeks on the UI thread. It is shown once it is ready.
            const quint64 build = ++m_frameSourceBuilds;
            std::shared_ptr<SessionVideoOverlayFrameSource> source;
            if (auto make = frameSourceMaker()) {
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
        if (alive.expired() || generation != m_loadGeneration)
            co_return;
        m_loadFailed = true;
        const std::exception_ptr error = std::current_exception();
        // Telemetry pulled from the cloud fails offline or when refused: those are expected.
        if (loadingTelemetry && cloudFailureCode(error))
            startDetached(recordCloudSyncFailure(error, QString(), Json {{"session", m_session.id}},
                QStringLiteral("session_telemetry_load_failed"), QStringLiteral("desktop_session_video")));
        else
            logbridge::recordNonFatal(error, QStringLiteral("desktop_session_video_load_failed"), kViewModelScope,
                Json {{"session", m_session.id}});
    }
    if (alive.expired() || generation != m_loadGeneration)
        co_return;
    configureVideoSyncReference(true);
    m_loading = false;
    viewModelLog().info(QStringLiteral("Desktop session video loaded."),
        Json {{"session", m_session.id}, {"segments", m_segments.size()}, {"telemetry", m_playback != nullptr},
            {"layout", m_layout ? m_layout->id : QString()}, {"failed", m_loadFailed}});
    logUnrecordedChannels(QStringLiteral("loaded"));
    notify();
    ensureSectorTiming();
}

void DesktopSessionVideoViewModel::rebuildFrameSource()
{
    ++m_frameSourceBuilds;
    const auto make = frameSourceMaker();
    m_frameSource = make ? make() : nullptr;
}

std::function<std::shared_ptr<SessionVideoOverlayFrameSource>()> DesktopSessionVideoViewModel::frameSourceMaker() const
{
    if (m_disposed || !m_playback || m_playback->gpsSamples().empty())
        return {};
    SessionVideoOverlayFrameSource::Options options;
    options.sectorTimingSnapshot = m_sectorTiming;
    return [labels = m_services.labels, playback = m_playback,
               summary = std::make_shared<const SessionRecordingSummary>(m_session), options = std::move(options)] {
        return std::make_shared<SessionVideoOverlayFrameSource>(labels, playback, summary, SessionVideoExportTarget {}, options);
    };
}

QStringList DesktopSessionVideoViewModel::unrecordedOverlayChannelIds() const
{
    if (!m_frameSource || !m_layout)
        return {};
    QStringList channels;
    for (const SessionVideoLayoutWidget &widget : m_layout->widgets) {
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
        const bool found = std::any_of(m_clips.begin(), m_clips.end(), [&segment](const SessionVideoClip &clip) {
            return clip.groupId == segment.groupId && clip.chapterIndex == segment.chapterIndex;
        });
        if (found)
            playable.append(segment);
    }
    return playable;
}

void DesktopSessionVideoViewModel::noteUnattendedAutoSync(std::optional<quint64> sync)
{
    // A new import queued while a superseded run still ends counts as a sync of its own.
    if (m_disposed || m_unattendedSync == sync)
        return;
    m_unattendedSync = sync;
    m_unattended = sync.has_value();
    m_unattendedSuperseded = false;
    notify();
}

QCoro::Task<bool> DesktopSessionVideoViewModel::chooseLayout(SessionVideoLayoutDocument layout)
{
    const std::weak_ptr<bool> alive = m_alive;
    const QString sessionId = m_session.id;
    if (m_disposed)
        co_return false;
    if (!m_compositionLoaded || !m_services.compositions) {
        viewModelLog().warning(QStringLiteral("Layout change ignored before the composition loaded."),
            Json {{"session", m_session.id}, {"layout", layout.id}});
        co_return false;
    }
    m_layoutSaveFailed = false;
    if (hasUnsavedVideoSyncOffset()) {
        auto saving = saveVideoSyncOffset();
        const bool saved = co_await std::move(saving);
        if (!saved || goneAfterWait(alive, this)) {
            viewModelLog().warning(
                QStringLiteral("Layout change stopped because video sync could not be saved."), Json {{"session", sessionId}});
            co_return false;
        }
    }
    ++m_layoutChoicesMade;
    const QString layoutId = layout.id;
    // "default" follows the default layout: no id is stored.
    m_composition = layoutId == u"default" ? m_composition.copyWith({.clearLayoutId = true})
                                           : m_composition.copyWith({.layoutId = layoutId});
    const std::optional<SessionVideoSegment> outgoing = referenceSegment();
    m_layout = std::make_shared<const SessionVideoLayoutDocument>(std::move(layout));
    const std::optional<SessionVideoSegment> incoming = referenceSegment();
    if (outgoing && incoming && outgoing->groupId != incoming->groupId) {
        auto migrating = migrateReferenceAlignment(*incoming, *outgoing);
        co_await std::move(migrating);
        if (goneAfterWait(alive, this))
            co_return false;
    }
    configureVideoSyncReference();
    rebuildFrameSource();
    ensureSectorTiming();
    notify();
    logUnrecordedChannels(QStringLiteral("chosen"));
    try {
        auto saving = m_services.compositions->save(m_session, m_composition);
        co_await std::move(saving);
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("session_layout_choice_save_failed"), kViewModelScope,
            Json {{"session", sessionId}, {"layout", layoutId}});
        if (!goneAfterWait(alive, this)) {
            m_layoutSaveFailed = true;
            notify();
        }
        co_return false;
    }
    if (goneAfterWait(alive, this))
        co_return false;
    viewModelLog().info(QStringLiteral("Session layout chosen."), Json {{"session", m_session.id}, {"layout", layoutId}});
    co_return true;
}

QCoro::Task<> DesktopSessionVideoViewModel::migrateReferenceAlignment(
    SessionVideoSegment incoming, SessionVideoSegment outgoing)
{
    const std::weak_ptr<bool> alive = m_alive;
    const bool calibrates = sessionVideoSummaryCalibrates(outgoing, m_session.videoAlignmentFootageId);
    const bool placed = m_session.videoTelemetryOffsetMs != 0 || outgoing.syncSource.has_value();
    if (!calibrates || !placed || outgoing.syncOffsetMs) {
        viewModelLog().debug(
            QStringLiteral("Desktop video reference changed; the outgoing clip keeps what it already carries."),
            Json {{"session", m_session.id}, {"from", outgoing.groupId}, {"to", incoming.groupId}});
        co_return;
    }
    // The summary's calibration follows the new reference; the outgoing clip keeps its place.
    const qint64 offset = savedReferenceVideoSyncOffsetMs();
    const QString group = outgoing.groupId;
    const std::optional<QString> source = outgoing.syncSource;
    const std::optional<QString> alignmentId = m_session.videoAlignmentId;
    auto saving = saveSegments(QStringLiteral("referenceMigration"), group,
        [group, offset, source, alignmentId](QList<SessionVideoSegment> segments) {
            return withGroupChanged(std::move(segments), group,
                {.clearSummaryAlignmentId = !alignmentId, .summaryAlignmentId = alignmentId, .syncOffsetMs = offset,
                    .syncSource = source.value_or(QStringLiteral("manual"))});
        });
    const bool saved = co_await std::move(saving);
    if (goneAfterWait(alive, this))
        co_return;
    if (!saved) {
        logbridge::recordNonFatal(std::make_exception_ptr(std::runtime_error("The outgoing reference clip was not saved.")),
            QStringLiteral("desktop_video_reference_migration_failed"), kViewModelScope,
            Json {{"session", m_session.id}, {"group", group}});
        co_return;
    }
    for (SessionVideoClip &clip : m_clips) {
        if (clip.groupId == group)
            clip.syncOffsetMs = offset;
    }
}

QCoro::Task<> DesktopSessionVideoViewModel::reconcileReferenceCopy()
{
    const std::weak_ptr<bool> alive = m_alive;
    const std::optional<SessionVideoSegment> reference = referenceSegment();
    if (m_disposed || !reference || !reference->syncOffsetMs
        || !sessionVideoSummaryCalibrates(*reference, m_session.videoAlignmentFootageId))
        co_return;
    const qint64 offset = m_session.videoTelemetryOffsetMs;
    const std::optional<QString> alignmentId = m_session.videoAlignmentId;
    if (*reference->syncOffsetMs == offset && reference->summaryAlignmentId == alignmentId)
        co_return;
    const QString group = reference->groupId;
    auto saving = saveSegments(QStringLiteral("referenceCopy"), group,
        [group, offset, alignmentId](QList<SessionVideoSegment> segments) {
            return withGroupChanged(std::move(segments), group,
                {.clearSummaryAlignmentId = !alignmentId, .summaryAlignmentId = alignmentId, .syncOffsetMs = offset});
        });
    if (co_await std::move(saving) && !goneAfterWait(alive, this)) {
        for (SessionVideoClip &clip : m_clips) {
            if (clip.groupId == group)
                clip.syncOffsetMs = offset;
        }
    }
}

QCoro::Task<> DesktopSessionVideoViewModel::updateSession(SessionRecordingSummary summary)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed || summary.id != m_session.id)
        co_return;
    const bool changed = summary.videoTelemetryOffsetMs != m_session.videoTelemetryOffsetMs
        || summary.videoAlignmentId != m_session.videoAlignmentId
        || summary.videoAlignmentFootageId != m_session.videoAlignmentFootageId;
    m_session = std::move(summary);
    if (changed) {
        viewModelLog().info(QStringLiteral("Desktop session summary refreshed with a new video alignment."),
            Json {{"session", m_session.id}, {"offsetMs", m_session.videoTelemetryOffsetMs},
                {"footage", m_session.videoAlignmentFootageId.value_or(QString())}, {"unsavedEdit", hasUnsavedVideoSyncOffset()}});
        configureVideoSyncReference(true);
        if (!hasUnsavedVideoSyncOffset()) {
            auto reconciling = reconcileReferenceCopy();
            co_await std::move(reconciling);
            if (goneAfterWait(alive, this))
                co_return;
            configureVideoSyncReference(true);
            if (!hasUnsavedVideoSyncOffset())
                rebuildFrameSource();
        }
    }
    notify();
}

QCoro::Task<> DesktopSessionVideoViewModel::reloadLayouts()
{
    std::weak_ptr<bool> alive = m_alive;
    const quint64 generation = ++m_layoutsGeneration;
    const quint64 choicesMade = m_layoutChoicesMade;
    const SessionRecordingSummary session = m_session;
    SessionVideoLayoutPtr layout = m_layout;
    QList<SessionVideoLayoutPtr> choices = m_layoutChoices;
    try {
        if (m_services.resolveLayout) {
            auto resolving = m_services.resolveLayout(session, m_composition);
            layout = co_await std::move(resolving);
            if (alive.expired() || generation != m_layoutsGeneration)
                co_return;
        }
        if (m_services.loadLayoutChoices) {
            auto loading = m_services.loadLayoutChoices();
            choices = co_await std::move(loading);
        }
    } catch (...) {
        if (alive.expired())
            co_return;
        // The layouts read before stay on offer.
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("desktop_session_video_layouts_reload_failed"),
            kViewModelScope, Json {{"session", m_session.id}});
        co_return;
    }
    if (alive.expired() || m_disposed || generation != m_layoutsGeneration)
        co_return;
    m_layoutChoices = std::move(choices);
    // A layout chosen meanwhile was read against the composition before it.
    const bool changed = choicesMade == m_layoutChoicesMade
        && ((layout == nullptr) != (m_layout == nullptr) || (layout && *layout != *m_layout));
    if (!changed) {
        notify();
        co_return;
    }
    const std::optional<SessionVideoSegment> outgoing = referenceSegment();
    m_layout = std::move(layout);
    const std::optional<SessionVideoSegment> incoming = referenceSegment();
    if (outgoing && incoming && outgoing->groupId != incoming->groupId) {
        auto migrating = migrateReferenceAlignment(*incoming, *outgoing);
        co_await std::move(migrating);
        if (alive.expired() || m_disposed)
            co_return;
    }
    configureVideoSyncReference();
    rebuildFrameSource();
    ensureSectorTiming();
    notify();
    viewModelLog().info(QStringLiteral("Session layout follows the layout library."),
        Json {{"session", m_session.id}, {"layout", m_layout ? m_layout->id : QString()}});
    logUnrecordedChannels(QStringLiteral("library"));
}

void DesktopSessionVideoViewModel::requestSectorTiming()
{
    if (m_disposed)
        return;
    m_sectorTimingRequested = true;
    ensureSectorTiming();
}

void DesktopSessionVideoViewModel::ensureSectorTiming()
{
    if (m_disposed || m_sectorTiming || m_sectorTimingRunning || !m_services.resolveSectorTiming || !m_playback)
        return;
    const bool showsSectors = m_layout
        && std::any_of(m_layout->widgets.cbegin(), m_layout->widgets.cend(), [](const SessionVideoLayoutWidget &widget) {
               return widget.visible && widget.type == OverlayWidgetType::sectorStatus;
           });
    if (!m_sectorTimingRequested && !showsSectors)
        return;
    m_sectorTimingRunning = true;
    startDetached(resolveSectorTiming());
}

QCoro::Task<> DesktopSessionVideoViewModel::resolveSectorTiming()
{
    std::weak_ptr<bool> alive = m_alive;
    const quint64 generation = m_loadGeneration;
    std::optional<SessionVideoSectorTimingSnapshot> snapshot;
    try {
        auto resolving = m_services.resolveSectorTiming(m_playback, m_session);
        snapshot = co_await std::move(resolving);
    } catch (...) {
        if (alive.expired())
            co_return;
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("desktop_video_sector_timing_failed"),
            kViewModelScope, Json {{"session", m_session.id}});
    }
    if (alive.expired())
        co_return;
    m_sectorTimingRunning = false;
    if (m_disposed)
        co_return;
    if (generation != m_loadGeneration) {
        // A reload began meanwhile and found this run busy: time what it loaded, or let its end
        // start the timing while it still loads.
        if (!m_loading)
            ensureSectorTiming();
        co_return;
    }
    if (!snapshot)
        co_return;
    m_sectorTiming = std::move(snapshot);
    rebuildFrameSource();
    notify();
}

void DesktopSessionVideoViewModel::logUnrecordedChannels(const QString &reason)
{
    const QStringList channels = unrecordedOverlayChannelIds();
    if (channels.isEmpty() || !m_layout)
        return;
    viewModelLog().info(QStringLiteral("Layout shows channels this session did not record."),
        Json {{"session", m_session.id}, {"layout", m_layout->id}, {"channels", channels.join(QLatin1Char(','))},
            {"reason", reason}});
}

QStringList DesktopSessionVideoViewModel::groups() const
{
    QStringList ids;
    for (const SessionVideoClip &clip : m_clips) {
        if (!ids.contains(clip.groupId))
            ids.append(clip.groupId);
    }
    const QStringList order = m_composition.clipOrder();
    std::stable_sort(ids.begin(), ids.end(), [&order](const QString &a, const QString &b) {
        const qsizetype ia = order.contains(a) ? order.indexOf(a) : order.size();
        const qsizetype ib = order.contains(b) ? order.indexOf(b) : order.size();
        return ia < ib;
    });
    return ids;
}

std::optional<QString> DesktopSessionVideoViewModel::backgroundGroup() const
{
    const QStringList ids = groups();
    if (ids.isEmpty())
        return std::nullopt;
    // The composition's rule over the playable segments in clip order: a pinned group, else the
    // first one no camera element of the layout takes.
    QList<SessionVideoSegment> playable;
    for (const QString &id : ids) {
        for (const SessionVideoSegment &segment : m_segments) {
            if (segment.groupId == id)
                playable.append(segment);
        }
    }
    if (const std::optional<SessionVideoSegment> background
        = resolveCompositionBackgroundSegment(m_composition, playable, cameraSlots()))
        return background->groupId;
    const std::optional<QString> pinned = m_composition.backgroundClipGroupId();
    if (pinned && ids.contains(*pinned))
        return pinned;
    return ids.front();
}

bool DesktopSessionVideoViewModel::isEffectiveBackgroundVideoClip(const QString &groupId) const
{
    return backgroundGroup() == groupId;
}

bool DesktopSessionVideoViewModel::selectedVideoAvailable() const
{
    const std::optional<QString> &group = selectedSyncGroup();
    return group && groups().contains(*group);
}

std::optional<QString> DesktopSessionVideoViewModel::selectedVideoPath() const
{
    const std::optional<QString> &group = selectedSyncGroup();
    if (!group)
        return std::nullopt;
    const QList<SessionVideoClip> clips = clipsOfGroup(*group);
    if (clips.isEmpty())
        return std::nullopt;
    return clips.front().path;
}

QList<SessionVideoClip> DesktopSessionVideoViewModel::clipsOfGroup(const QString &groupId) const
{
    QList<SessionVideoClip> clips;
    for (const SessionVideoClip &clip : m_clips) {
        if (clip.groupId == groupId)
            clips.append(clip);
    }
    std::stable_sort(clips.begin(), clips.end(),
        [](const SessionVideoClip &a, const SessionVideoClip &b) { return a.chapterIndex < b.chapterIndex; });
    return clips;
}

std::optional<SessionVideoSegment> DesktopSessionVideoViewModel::referenceSegment() const
{
    const std::optional<QString> background = backgroundGroup();
    if (!background)
        return std::nullopt;
    const SessionVideoSegment *first = nullptr;
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == *background && (!first || segment.chapterIndex < first->chapterIndex))
            first = &segment;
    }
    return first ? std::optional(*first) : std::nullopt;
}

SessionVideoAlignment DesktopSessionVideoViewModel::savedVideoAlignment() const
{
    return SessionVideoAlignment::resolve(referenceSegment(), m_segments, m_session.videoAlignmentFootageId,
        m_session.videoAlignmentId, m_session.videoTelemetryOffsetMs);
}

qint64 DesktopSessionVideoViewModel::savedReferenceVideoSyncOffsetMs() const
{
    return wholeMs(m_sync->state().savedReferenceOffset);
}

std::optional<qint64> DesktopSessionVideoViewModel::clipGroupSyncOffsetMs(const QString &groupId) const
{
    const SessionVideoSegment *first = nullptr;
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == groupId && (!first || segment.chapterIndex < first->chapterIndex))
            first = &segment;
    }
    if (!first)
        return std::nullopt;
    if (selectedSyncGroup() == groupId && !m_selection->isReferenceSelected())
        return m_selection->selectedOffsetMs();
    return savedVideoAlignment().withReferenceOffset(wholeMs(m_sync->state().referenceOffset)).clipOffsetMs(*first);
}

QMap<QString, std::optional<qint64>> DesktopSessionVideoViewModel::cameraTileSyncOffsets() const
{
    QMap<QString, std::optional<qint64>> offsets;
    for (const QString &group : cameraSlotClips()) {
        if (offsets.contains(group))
            continue;
        if (const std::optional<qint64> offset = clipGroupSyncOffsetMs(group))
            offsets.insert(group, offset);
    }
    return offsets;
}

void DesktopSessionVideoViewModel::noteFrameSize(int width, int height)
{
    if (width > 0 && height > 0)
        noteFrameAspectRatio(double(width) / double(height));
}

void DesktopSessionVideoViewModel::noteFrameAspectRatio(double ratio)
{
    if (m_disposed || !std::isfinite(ratio) || ratio <= 0)
        return;
    if (m_frameMeasured && ratio == m_frameAspectRatio)
        return;
    m_frameAspectRatio = ratio;
    m_frameMeasured = true;
    notify();
}

void DesktopSessionVideoViewModel::configureVideoSyncReference(bool reloadPersisted)
{
    if (m_disposed)
        return;
    const std::optional<SessionVideoSegment> reference = referenceSegment();
    const std::optional<QString> group = reference ? std::optional(reference->groupId) : std::nullopt;
    const SessionVideoAlignment alignment = savedVideoAlignment();
    const bool changed = group != m_referenceGroup;
    if (changed || (reloadPersisted && !hasUnsavedVideoSyncOffset())) {
        // A new reference starts over; the same one takes the stored offset under an edit it
        // still holds while another clip is selected.
        const std::chrono::milliseconds persisted(alignment.referenceOffsetMs());
        if (changed)
            m_sync->setPersistedReferenceOffset(persisted);
        else
            m_sync->refreshPersistedReferenceOffset(persisted);
        viewModelLog().debug(QStringLiteral("Desktop video sync reference offset resolved."),
            Json {{"session", m_session.id}, {"group", group.value_or(QString())}, {"offsetMs", alignment.referenceOffsetMs()}});
    }
    m_referenceGroup = group;
    m_selection->configure(SessionVideoSyncAlignmentOf::of(alignment), group, wholeMs(m_sync->state().referenceOffset),
        m_segments, false, selectedSyncGroup());
    configureAutoSync();
}

qint64 DesktopSessionVideoViewModel::nudgeStepMs() const
{
    const std::optional<QString> path = selectedVideoPath();
    if (!path || *path != m_frameStepPath || !m_frameStepUs)
        return kNudgeMs;
    return std::max<qint64>(1, (*m_frameStepUs + 500) / 1000);
}

// Asks once per clip file how long its frames are, so a nudge moves one of them.
void DesktopSessionVideoViewModel::ensureFrameStep()
{
    if (const std::optional<QString> path = selectedVideoPath();
        path && *path != m_frameStepPath && m_services.loadFrameDurationUs) {
        m_frameStepPath = *path;
        m_frameStepUs.reset();
        const std::weak_ptr<bool> alive = m_alive;
        auto loading = m_services.loadFrameDurationUs(*path);
        startDetached([](auto self, std::weak_ptr<bool> alive, QString path,
                          QCoro::Task<std::optional<qint64>> loading) -> QCoro::Task<> {
            std::optional<qint64> frameUs;
            try {
                frameUs = co_await std::move(loading);
            } catch (...) {
                frameUs.reset();
            }
            if (goneAfterWait(alive, self) || self->m_frameStepPath != path)
                co_return;
            self->m_frameStepUs = frameUs;
            self->notify();
        }(this, alive, *path, std::move(loading)));
    }
}

void DesktopSessionVideoViewModel::configureAutoSync()
{
    if (m_disposed)
        return;
    ensureFrameStep();
    SessionVideoAutoSyncSelection selection;
    if (const std::optional<SessionVideoSegment> segment = m_selection->selectedSegment()) {
        selection.groupId = segment->groupId;
        if (m_services.detectAutoSync) {
            // Engine sound is matched only where the resolver can listen to the clip.
            const bool rpm = !m_services.syncResolver || m_services.syncResolver->hasRpmDetector();
            for (const VideoAutoSyncMethod method : videoAutoSyncMethodsForClip(segment->sourceId)) {
                if (rpm || method != VideoAutoSyncMethod::rpm)
                    selection.availableMethods.insert(method);
            }
        }
        selection.storedSource = segment->syncSource;
        selection.workingOffsetMs = savedVideoSyncOffsetMs();
        // What automatic sync found stays known while the group stays selected; a group saved
        // from a detector starts from that find.
        if (m_autoSync->groupId() == segment->groupId) {
            selection.detectedOffsetMs = m_autoSync->detectedOffsetMs();
            selection.detectedSource = m_autoSync->detectedSource();
        } else if (segment->syncSourceIsAutomatic() && segment->syncOffsetMs
            && sessionVideoAutoSyncResultOffered(segment->syncSource, selection.availableMethods)) {
            // A capture-window placement this clip cannot be searched for is no find to restore.
            selection.detectedOffsetMs = selection.workingOffsetMs;
            selection.detectedSource = segment->syncSource;
        }
    }
    if (!selection.groupId && !m_autoSync->groupId())
        return;
    m_autoSync->configureSelection(selection);
    if (hasUnsavedVideoSyncOffset())
        m_autoSync->updateWorkingOffset(videoSyncOffsetMs());
}

void DesktopSessionVideoViewModel::followWorkingOffset()
{
    // Back at the saved offset the clip's stored source holds again, not a hand edit.
    if (hasUnsavedVideoSyncOffset())
        m_autoSync->updateWorkingOffset(videoSyncOffsetMs());
    else
        configureAutoSync();
}

bool DesktopSessionVideoViewModel::importSyncOvertaken() const
{
    return !m_importSyncPending || (m_unattendedOvertaken && m_unattendedOvertaken());
}

void DesktopSessionVideoViewModel::supersedeImportAutoSync(const QString &reason)
{
    if (m_importSyncPending) {
        m_importSyncPending = false;
        ++m_importSyncGeneration;
    } else if (m_unattended && !m_unattendedSuperseded && m_supersedeUnattended) {
        // The queue's sync of this session runs on a model of its own: it gives way to this one.
        m_unattendedSuperseded = true;
        m_supersedeUnattended();
    } else {
        return;
    }
    viewModelLog().debug(QStringLiteral("Automatic sync of imported video superseded."),
        Json {{"session", m_session.id}, {"reason", reason}, {"started", m_unattended}});
}

QCoro::Task<> DesktopSessionVideoViewModel::selectVideoSyncGroup(QString groupId)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed)
        co_return;
    supersedeImportAutoSync(QStringLiteral("clipSelected"));
    m_syncSaveFailed = false;
    auto selecting = m_selection->selectGroup(groupId);
    const SessionVideoSyncSelectionResult result = co_await std::move(selecting);
    if (goneAfterWait(alive, this))
        co_return;
    if (result == SessionVideoSyncSelectionResult::saveFailed)
        m_syncSaveFailed = true;
    configureAutoSync();
    notify();
}

qint64 DesktopSessionVideoViewModel::savedVideoSyncOffsetMs() const
{
    if (m_selection->isReferenceSelected())
        return savedReferenceVideoSyncOffsetMs();
    const std::optional<SessionVideoSegment> selected = m_selection->selectedSegment();
    if (!selected)
        return 0;
    return savedVideoAlignment().withReferenceOffset(savedReferenceVideoSyncOffsetMs()).clipOffsetMs(*selected);
}

qint64 DesktopSessionVideoViewModel::videoSyncOffsetMs() const
{
    if (m_selection->isReferenceSelected())
        return wholeMs(m_sync->state().referenceOffset);
    return m_selection->selectedOffsetMs();
}

bool DesktopSessionVideoViewModel::hasUnsavedVideoSyncOffset() const
{
    if (m_selection->isReferenceSelected())
        return m_sync->hasUnsavedReferenceOffset();
    return m_selection->hasUnsavedSecondaryOffset();
}

void DesktopSessionVideoViewModel::setVideoSyncOffset(qint64 offsetMs)
{
    if (m_disposed || !selectedSyncGroup())
        return;
    supersedeImportAutoSync(QStringLiteral("manualEdit"));
    m_syncSaveFailed = false;
    if (m_selection->isReferenceSelected()) {
        m_sync->setReferenceOffset(std::chrono::milliseconds(offsetMs));
        m_selection->setReferenceOffsetMs(offsetMs);
    } else {
        m_selection->setSelectedOffsetMs(offsetMs);
    }
    followWorkingOffset();
    notify();
}

void DesktopSessionVideoViewModel::discardVideoSyncOffset()
{
    if (m_disposed)
        return;
    m_syncSaveFailed = false;
    if (m_selection->isReferenceSelected()) {
        m_sync->discardReferenceOffset();
        m_selection->setReferenceOffsetMs(savedReferenceVideoSyncOffsetMs());
    } else {
        m_selection->discardSelectedOffset();
    }
    followWorkingOffset();
    notify();
}

QCoro::Task<bool> DesktopSessionVideoViewModel::saveGroupSyncOffset(QString groupId, qint64 offsetMs, QString source)
{
    const std::weak_ptr<bool> alive = m_alive;
    auto saving = saveSegments(QStringLiteral("syncOffset"), groupId,
        [groupId, offsetMs, source](QList<SessionVideoSegment> segments) {
            return withGroupChanged(std::move(segments), groupId, {.syncOffsetMs = offsetMs, .syncSource = source});
        });
    const bool saved = co_await std::move(saving);
    if (!saved || goneAfterWait(alive, this))
        co_return false;
    for (SessionVideoClip &clip : m_clips) {
        if (clip.groupId == groupId)
            clip.syncOffsetMs = offsetMs;
    }
    co_return true;
}

QCoro::Task<bool> DesktopSessionVideoViewModel::saveReferenceOffset(qint64 offsetMs, QString source)
{
    const std::weak_ptr<bool> alive = m_alive;
    const QString sessionId = m_session.id;
    const std::optional<QString> group = m_selection->referenceGroupId();
    if (m_disposed || !group)
        co_return false;
    // The session's own calibration takes the offset where it holds the reference's placement;
    // otherwise, or without a store for it, the clip carries it.
    if (!m_services.saveSessionVideoOffset || !savedVideoAlignment().savesReferenceOnSummary()) {
        auto saving = saveGroupSyncOffset(*group, offsetMs, source);
        co_return co_await std::move(saving);
    }
    try {
        auto saving = m_services.saveSessionVideoOffset(m_session, offsetMs);
        SessionRecordingSummary updated = co_await std::move(saving);
        if (goneAfterWait(alive, this))
            co_return false;
        if (updated.id == m_session.id)
            m_session = std::move(updated);
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("desktop_video_reference_offset_save_failed"),
            kViewModelScope, Json {{"session", sessionId}, {"group", *group}});
        co_return false;
    }
    auto reconciling = reconcileReferenceCopy();
    co_await std::move(reconciling);
    if (goneAfterWait(alive, this))
        co_return false;
    // The clip keeps how it was placed, as one carrying its own offset does, so its card and
    // the page's status name the same state; the offset itself stays the session's.
    const QString placed = *group;
    auto marking = saveSegments(QStringLiteral("syncSource"), placed, [placed, source](QList<SessionVideoSegment> segments) {
        return withGroupChanged(std::move(segments), placed, {.syncSource = source});
    });
    co_await std::move(marking);
    co_return !goneAfterWait(alive, this);
}

QCoro::Task<bool> DesktopSessionVideoViewModel::saveVideoSyncOffset()
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed || !selectedSyncGroup() || !hasUnsavedVideoSyncOffset() || isSavingVideoSyncOffset())
        co_return false;
    m_syncSaveFailed = false;
    m_savingOffset = true;
    bool saved = false;
    if (m_selection->isReferenceSelected()) {
        if (!m_sync->beginReferenceOffsetSave()) {
            m_savingOffset = false;
            co_return false;
        }
        auto saving = saveReferenceOffset(wholeMs(m_sync->referenceSaveTarget()), QStringLiteral("manual"));
        saved = co_await std::move(saving);
        if (goneAfterWait(alive, this))
            co_return false;
        m_sync->completeReferenceOffsetSave(saved);
    } else {
        notify();
        auto saving = m_selection->saveSelectedSecondaryOffset();
        saved = co_await std::move(saving);
        if (goneAfterWait(alive, this))
            co_return false;
    }
    m_savingOffset = false;
    if (!saved) {
        m_syncSaveFailed = true;
        notify();
        co_return false;
    }
    configureVideoSyncReference();
    if (const std::optional<QString> &group = selectedSyncGroup())
        logCameraClockError(*group, QStringLiteral("manual_save"));
    notify();
    co_return true;
}

void DesktopSessionVideoViewModel::logCameraClockError(const QString &groupId, const QString &trigger) const
{
    const SessionVideoSyncAlignmentOf alignment(savedVideoAlignment());
    logSessionVideoClockError(alignment, groupId, m_segments, m_session, trigger);
}

QCoro::Task<SessionVideoAutoSyncRunResult> DesktopSessionVideoViewModel::runVideoAutoSync(
    std::optional<VideoAutoSyncMethod> only)
{
    if (m_disposed)
        co_return SessionVideoAutoSyncRunResult::unavailable;
    supersedeImportAutoSync(only ? QStringLiteral("methodRun") : QStringLiteral("autoPressed"));
    auto running = m_autoSync->run(only);
    co_return co_await std::move(running);
}

QCoro::Task<bool> DesktopSessionVideoViewModel::useVideoAutoSyncMethod(VideoAutoSyncMethodOutcome outcome)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed)
        co_return false;
    supersedeImportAutoSync(QStringLiteral("methodChosen"));
    auto applying = m_autoSync->applyMethod(std::move(outcome));
    const bool applied = co_await std::move(applying);
    if (!applied || goneAfterWait(alive, this))
        co_return applied;
    if (m_autoSync->workingOffsetMs() != videoSyncOffsetMs())
        followWorkingOffset();
    rebuildFrameSource();
    notify();
    co_return true;
}

void DesktopSessionVideoViewModel::restoreVideoAutoSyncOffset()
{
    if (m_disposed)
        return;
    if (const std::optional<qint64> offset = m_autoSync->restoreAutoOffset())
        setVideoSyncOffset(*offset);
}

std::optional<SessionVideoClockError> DesktopSessionVideoViewModel::cameraClockErrorForClip(const QString &groupId) const
{
    const SessionVideoSyncAlignmentOf alignment(savedVideoAlignment());
    std::optional<SessionVideoClockError> error = SessionVideoClockError::measure(alignment, groupId, m_segments, m_session);
    if (!error || error->isKeptBy(m_session))
        return std::nullopt;
    return error;
}

SessionVideoClipSyncStatus DesktopSessionVideoViewModel::videoSyncClipStatusFor(const SessionVideoSegment &segment) const
{
    if (selectedSyncGroup() == segment.groupId) {
        if (hasUnsavedVideoSyncOffset())
            return SessionVideoClipSyncStatus::manual;
        if (m_autoSync->groupId() == segment.groupId && m_autoSync->workingSource()) {
            if (const auto status = statusOfAppliedSource(*m_autoSync->workingSource()))
                return *status;
        }
    }
    // One chapter of a recording reads as the whole recording was placed.
    QList<SessionVideoSegment> group;
    for (const SessionVideoSegment &chapter : m_segments) {
        if (chapter.groupId == segment.groupId)
            group.append(chapter);
    }
    if (group.isEmpty())
        group.append(segment);
    return resolveSessionVideoGroupSyncProvenance(group).clipSyncStatusForSource(segment.sourceId);
}

bool DesktopSessionVideoViewModel::isVideoSyncOffsetUnverified(const SessionVideoSegment &segment) const
{
    if (videoSyncClipStatusFor(segment) != SessionVideoClipSyncStatus::unsynced)
        return false;
    const std::optional<qint64> offset = clipGroupSyncOffsetMs(segment.groupId);
    return offset && *offset != 0;
}

QString DesktopSessionVideoViewModel::framingText(const SessionVideoClipFraming &framing)
{
    return QStringLiteral("zoom %1 pan %2,%3")
        .arg(framing.zoomScale, 0, 'f', 2)
        .arg(framing.panX, 0, 'f', 3)
        .arg(framing.panY, 0, 'f', 3);
}

QCoro::Task<bool> DesktopSessionVideoViewModel::saveVideoClipFraming(QString groupId, SessionVideoClipFraming framing)
{
    auto updating = updateVideoClipFraming(std::move(groupId), [framing](SessionVideoClipFraming) { return framing; });
    co_return co_await std::move(updating);
}

QCoro::Task<bool> DesktopSessionVideoViewModel::updateVideoClipFraming(
    QString groupId, std::function<SessionVideoClipFraming(SessionVideoClipFraming)> update)
{
    const QString sessionId = m_session.id;
    std::optional<SessionVideoClipFraming> applied;
    auto saving = saveSegments(QStringLiteral("framing"), groupId,
        [groupId, update, &applied](QList<SessionVideoSegment> segments) -> std::optional<QList<SessionVideoSegment>> {
            const auto first = std::find_if(
                segments.cbegin(), segments.cend(), [&](const SessionVideoSegment &s) { return s.groupId == groupId; });
            if (first == segments.cend())
                return std::nullopt;
            const SessionVideoClipFraming current {first->panX, first->panY, std::clamp(first->zoomScale, 1.0, 8.0)};
            auto framed = frameSessionVideoClip(update(current), groupId, segments);
            if (!framed)
                return std::nullopt;
            applied = framed->first;
            return framed->second;
        });
    const bool saved = co_await std::move(saving);
    if (saved && applied)
        viewModelLog().info(QStringLiteral("Desktop video clip transform changed."),
            Json {{"session", sessionId}, {"group", groupId}, {"transform", "framing"}, {"value", framingText(*applied)}});
    co_return saved;
}

QList<SessionVideoCameraSlot> DesktopSessionVideoViewModel::cameraSlots() const
{
    QList<SessionVideoCameraSlot> slots;
    if (!m_layout)
        return slots;
    for (int i = 0; i < m_layout->widgets.size(); ++i) {
        const SessionVideoLayoutWidget &widget = m_layout->widgets[i];
        if (widget.type == OverlayWidgetType::camera && widget.visible)
            slots.append({widget.cameraConfig.sourceId, i});
    }
    return slots;
}

QMap<int, QString> DesktopSessionVideoViewModel::cameraSlotClips() const
{
    const QList<SessionVideoCameraSlot> slots = cameraSlots();
    if (slots.isEmpty() || m_segments.isEmpty())
        return {};
    std::optional<SessionVideoSegment> background = referenceSegment();
    if (!background)
        background = resolveCompositionBackgroundSegment(m_composition, m_segments, slots);
    return resolveCameraSlotClips(background, slots, m_composition, m_segments);
}

std::optional<QString> DesktopSessionVideoViewModel::cameraClipGroupIdForSlot(int slot) const
{
    const QMap<int, QString> slotClips = cameraSlotClips();
    if (const auto found = slotClips.constFind(slot); found != slotClips.cend())
        return *found;
    return std::nullopt;
}

int DesktopSessionVideoViewModel::videoClipRotationQuarterTurns(const QString &groupId) const
{
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == groupId)
            return ((segment.rotationQuarterTurns % 4) + 4) % 4;
    }
    return 0;
}

SessionVideoClipFraming DesktopSessionVideoViewModel::videoClipFraming(const QString &groupId) const
{
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == groupId)
            return {segment.panX, segment.panY, std::clamp(segment.zoomScale, 1.0, 8.0)};
    }
    return {};
}

SessionVideoClipAssignment DesktopSessionVideoViewModel::assignmentFor(const QString &groupId) const
{
    if (m_composition.backgroundClipGroupId() == groupId)
        return SessionVideoClipAssignment::background();
    if (const std::optional<int> slot
        = resolveSlotForCameraClip(cameraSlots(), groupId, m_composition, cameraSlotClips()))
        return SessionVideoClipAssignment::camera(*slot);
    if (isEffectiveBackgroundVideoClip(groupId))
        return SessionVideoClipAssignment::automaticBackground();
    return SessionVideoClipAssignment::off();
}

QCoro::Task<bool> DesktopSessionVideoViewModel::assignClipGroup(QString groupId, SessionVideoClipAssignment assignment)
{
    const std::weak_ptr<bool> alive = m_alive;
    const QString sessionId = m_session.id;
    // One change of the clips at a time: a second one would save over the first.
    if (m_disposed || !m_compositionLoaded || !m_services.compositions || m_pendingManageWork > 0)
        co_return false;
    const bool asBackground = assignment.kind == SessionVideoClipAssignmentKind::background;
    const std::optional<int> slot
        = assignment.kind == SessionVideoClipAssignmentKind::camera ? assignment.cameraSlot : std::nullopt;
    const SessionVideoComposition previous = m_composition;
    const SessionVideoComposition next = assignSessionVideoClip(asBackground, groupId, m_composition, slot);
    if (next.isSameValueAs(previous))
        co_return true;
    ++m_pendingManageWork;
    m_composition = next;
    notify();
    bool saved = true;
    try {
        auto saving = m_services.compositions->save(m_session, next);
        co_await std::move(saving);
    } catch (...) {
        saved = false;
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("desktop_video_clip_assignment_failed"),
            kViewModelScope, Json {{"session", sessionId}, {"group", groupId}});
    }
    if (goneAfterWait(alive, this))
        co_return false;
    --m_pendingManageWork;
    if (!saved && m_composition.isSameValueAs(next))
        m_composition = previous;
    if (saved)
        viewModelLog().info(QStringLiteral("Desktop video clip assignment changed."),
            Json {{"session", m_session.id}, {"group", groupId},
                {"assignment", sessionVideoClipAssignmentKindText(assignment.kind)}, {"slot", slot.value_or(-1)}});
    notify();
    co_return saved;
}

QCoro::Task<bool> DesktopSessionVideoViewModel::saveClipTransform(QString groupId, QString name,
    std::function<std::optional<std::pair<Json, QList<SessionVideoSegment>>>(const QList<SessionVideoSegment> &)> transform)
{
    const std::weak_ptr<bool> alive = m_alive;
    std::optional<Json> value;
    ++m_pendingManageWork;
    auto saving = saveSegments(name, groupId,
        [&value, transform](QList<SessionVideoSegment> segments) -> std::optional<QList<SessionVideoSegment>> {
            auto changed = transform(segments);
            if (!changed)
                return std::nullopt;
            value = std::move(changed->first);
            return std::move(changed->second);
        });
    const bool saved = co_await std::move(saving);
    if (goneAfterWait(alive, this))
        co_return false;
    --m_pendingManageWork;
    if (saved && value)
        viewModelLog().info(QStringLiteral("Desktop video clip transform changed."),
            Json {{"session", m_session.id}, {"group", groupId}, {"transform", name}, {"value", *value}});
    notify();
    co_return saved;
}

QCoro::Task<bool> DesktopSessionVideoViewModel::rotateClipGroup(QString groupId)
{
    auto saving = saveClipTransform(groupId, QStringLiteral("rotation"),
        [groupId](const QList<SessionVideoSegment> &segments) -> std::optional<std::pair<Json, QList<SessionVideoSegment>>> {
            auto rotated = rotateSessionVideoClip(groupId, segments);
            if (!rotated)
                return std::nullopt;
            return std::pair {Json(rotated->first), std::move(rotated->second)};
        });
    co_return co_await std::move(saving);
}

QCoro::Task<bool> DesktopSessionVideoViewModel::mirrorClipGroup(QString groupId)
{
    auto saving = saveClipTransform(groupId, QStringLiteral("mirror"),
        [groupId](const QList<SessionVideoSegment> &segments) -> std::optional<std::pair<Json, QList<SessionVideoSegment>>> {
            auto toggled = toggleSessionVideoClipMirror(groupId, segments);
            if (!toggled)
                return std::nullopt;
            return std::pair {Json(toggled->first), std::move(toggled->second)};
        });
    co_return co_await std::move(saving);
}

bool DesktopSessionVideoViewModel::hasManagedFootage(const QString &groupId) const
{
    if (!m_services.isManagedVideoPath)
        return false;
    return std::any_of(m_segments.cbegin(), m_segments.cend(), [&](const SessionVideoSegment &segment) {
        return segment.groupId == groupId && m_services.isManagedVideoPath(segment.localPath);
    });
}

bool DesktopSessionVideoViewModel::isManagedClipGroup(const QString &groupId) const
{
    if (!m_services.isManagedVideoPath)
        return false;
    bool any = false;
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId != groupId)
            continue;
        if (!m_services.isManagedVideoPath(segment.localPath))
            return false;
        any = true;
    }
    return any;
}

SessionVideoStageTransform DesktopSessionVideoViewModel::stageClipTransform(const QString &groupId, bool syncTabShown) const
{
    SessionVideoStageTransform transform;
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == groupId) {
            transform = {int(((segment.rotationQuarterTurns % 4) + 4) % 4), segment.mirrorImage};
            break;
        }
    }
    if (!syncTabShown && m_layout && m_layout->mainCameraMirrorImage && isEffectiveBackgroundVideoClip(groupId))
        transform.mirror = !transform.mirror;
    return transform;
}

SessionVideoClipFraming DesktopSessionVideoViewModel::stageClipFraming(bool syncTabShown) const
{
    const std::optional<QString> background = backgroundGroup();
    if (syncTabShown || !background)
        return {};
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == *background)
            return {segment.panX, segment.panY, std::clamp(segment.zoomScale, 1.0, 8.0)};
    }
    return {};
}

std::optional<QString> DesktopSessionVideoViewModel::videoFilePathForSource(const QString &id) const
{
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId != id && segment.sourceId != id)
            continue;
        for (const SessionVideoClip &clip : m_clips) {
            if (clip.groupId == segment.groupId && clip.chapterIndex == segment.chapterIndex)
                return clip.path;
        }
    }
    return std::nullopt;
}

QCoro::Task<bool> DesktopSessionVideoViewModel::saveSegments(QString action, QString groupId,
    std::function<std::optional<QList<SessionVideoSegment>>(QList<SessionVideoSegment>)> change)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed || !m_services.links)
        co_return false;
    const quint64 generation = ++m_segmentsGeneration;
    FileSessionVideoLinkStore &links = *m_services.links;
    const SessionRecordingSummary session = m_session;
    std::optional<SessionVideoMutationLease> lease;
    std::optional<QList<SessionVideoSegment>> changed;
    bool failed = false;
    try {
        auto leasing = links.beginMutationLease(session.storageKey());
        lease = co_await std::move(leasing);
        auto loading = links.loadManifestSegmentsWithToken(session, lease->token);
        const QList<SessionVideoSegment> current = co_await std::move(loading);
        changed = change(current);
        if (changed) {
            auto saving = links.saveSegmentsWithToken(session, *changed, lease->token);
            co_await std::move(saving);
        }
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("desktop_video_clip_transform_failed"),
            kViewModelScope, Json {{"session", session.id}, {"group", groupId}, {"transform", action}});
        failed = true;
    }
    if (lease) {
        auto releasing = links.releaseMutationLease(*lease);
        co_await std::move(releasing);
    }
    if (failed)
        co_return false;
    if (!changed) {
        viewModelLog().warning(
            QStringLiteral("Desktop video clip transform skipped: the clip is no longer in the manifest."),
            Json {{"session", session.id}, {"group", groupId}, {"transform", action}});
        co_return false;
    }
    if (goneAfterWait(alive, this))
        co_return false;
    if (generation != m_segmentsGeneration)
        co_return true;
    m_segments = *changed;
    notify();
    co_return true;
}

QCoro::Task<SessionVideoClipRemoval> DesktopSessionVideoViewModel::removeClipGroup(QString groupId)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed || !m_services.links)
        co_return SessionVideoClipRemoval::failed;
    QStringList removedPaths;
    std::exception_ptr failure;
    bool refused = false;
    FileSessionVideoLinkStore &links = *m_services.links;
    const SessionRecordingSummary session = m_session;
    // Read after the links are saved, when the page may have gone.
    const std::function<bool(const QString &)> isManagedVideoPath = m_services.isManagedVideoPath;
    const std::function<void(const QString &)> deleteFile = m_services.deleteFile;
    std::optional<SessionVideoMutationLease> lease;
    QList<SessionVideoSegment> kept;
    try {
        auto leasing = links.beginMutationLease(session.storageKey());
        lease = co_await std::move(leasing);
        auto loading = links.loadManifestSegmentsWithToken(session, lease->token);
        const QList<SessionVideoSegment> current = co_await std::move(loading);
        for (const SessionVideoSegment &segment : current) {
            if (segment.groupId == groupId)
                removedPaths.append(segment.localPath);
            else
                kept.append(segment);
        }
        auto saving = links.saveSegmentsWithToken(session, kept, lease->token);
        co_await std::move(saving);
    } catch (const SessionVideoDeletionPendingError &) {
        refused = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (lease) {
        auto releasing = links.releaseMutationLease(*lease);
        co_await std::move(releasing);
    }
    if (failure) {
        viewModelLog().warning(QStringLiteral("Desktop video clip removal refused; the clip stays."),
            Json {{"session", session.id}, {"group", groupId}, {"type", logbridge::failureTypeName(failure)}});
        co_return refused ? SessionVideoClipRemoval::refused : SessionVideoClipRemoval::failed;
    }
    // Files are deleted only after the links are gone, and only in the managed folder.
    QSet<QString> stillLinked;
    for (const SessionVideoSegment &segment : kept)
        stillLinked.insert(segment.localPath);
    int deleted = 0;
    for (const QString &path : removedPaths) {
        if (path.isEmpty() || stillLinked.contains(path) || !isManagedVideoPath || !isManagedVideoPath(path))
            continue;
        if (deleteFile) {
            deleteFile(path);
            ++deleted;
        }
    }
    viewModelLog().info(QStringLiteral("Desktop video clip removed."),
        Json {{"session", session.id}, {"group", groupId}, {"deletedFiles", deleted},
            {"keptLinkedFiles", removedPaths.size() - deleted}});
    if (goneAfterWait(alive, this))
        co_return SessionVideoClipRemoval::removed;
    m_segments = kept;
    ++m_segmentsGeneration;
    QList<SessionVideoClip> clips;
    for (const SessionVideoClip &clip : m_clips) {
        if (clip.groupId != groupId)
            clips.append(clip);
    }
    m_clips = clips;
    configureVideoSyncReference();
    notify();
    co_return SessionVideoClipRemoval::removed;
}

QCoro::Task<std::optional<SessionVideoUnattendedSyncResult>> DesktopSessionVideoViewModel::syncImportedVideoUnattended(
    QList<SessionVideoClip> clips, QStringList groupsBefore, std::function<bool()> superseded)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed)
        co_return std::nullopt;
    m_unattended = true;
    m_unattendedOvertaken = std::move(superseded);
    updateResolvedVideoClips(std::move(clips), true);
    auto loading = load();
    co_await std::move(loading);
    if (goneAfterWait(alive, this))
        co_return std::nullopt;
    SessionVideoUnattendedSyncResult result;
    QStringList added;
    for (const QString &group : groups()) {
        if (!groupsBefore.contains(group))
            added.append(group);
    }
    result.searched = !added.isEmpty();
    // Each new group in turn, automatic mode: the first method that applies puts its offset in
    // effect. A choice of the user meanwhile supersedes the rest.
    const quint64 generation = ++m_importSyncGeneration;
    m_importSyncPending = m_services.detectAutoSync && !added.isEmpty();
    for (const QString &group : added) {
        if (importSyncOvertaken() || generation != m_importSyncGeneration)
            break;
        auto selecting = m_selection->selectGroup(group);
        co_await std::move(selecting);
        if (goneAfterWait(alive, this))
            co_return std::nullopt;
        if (generation != m_importSyncGeneration || selectedSyncGroup() != group)
            break;
        configureAutoSync();
        auto running = m_autoSync->run(std::nullopt, VideoAutoSyncMode::automatic);
        const SessionVideoAutoSyncRunResult outcome = co_await std::move(running);
        if (goneAfterWait(alive, this))
            co_return std::nullopt;
        if (outcome == SessionVideoAutoSyncRunResult::applied && !result.appliedSource)
            result.appliedSource = m_autoSync->detectedSource();
    }
    if (generation == m_importSyncGeneration)
        m_importSyncPending = false;
    m_unattended = false;
    m_unattendedOvertaken = nullptr;
    viewModelLog().info(QStringLiteral("Automatic sync of imported video finished."),
        Json {{"session", m_session.id}, {"searched", result.searched}, {"applied", result.appliedSource.has_value()},
            {"source", result.appliedSource.value_or(QString())}});
    notify();
    co_return result;
}

} // namespace quintrel
