#include "apps/desktop/features/export/desktop_video_export.h"

#include "apps/desktop/features/export/desktop_save_destination.h"
#include "apps/desktop/features/export/video_export_labels.h"
#include "apps/desktop/features/settings/presentation/desktop_video_export_codec_section.h"
#include "quintrel_core/features/chase_map/data/chase_frame_store.h"
#include "quintrel_core/features/session/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session/data/file_session_video_link_store.h"
#include "quintrel_core/features/session/data/session_storage_export_activity_loader.h"
#include "quintrel_core/features/session/domain/session_track_layout.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_export_queue.h"
#include "quintrel_core/features/session_playback/domain/corner_speed_markers_for_playback.h"
#include "quintrel_core/features/settings/data/preferences_settings_repository.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/video_export/data/day_optimal_video_export_preparer.h"
#include "quintrel_core/features/video_export/data/day_optimal_video_export_spec_builder.h"
#include "quintrel_core/features/video_export/data/default_video_export_preparer.h"
#include "quintrel_core/features/video_export/data/default_video_export_request_hydrator.h"
#include "quintrel_core/features/video_export/data/file_video_export_queue_store.h"
#include "quintrel_core/features/video_export/data/session_video_overlay_timeline_builder.h"
#include "quintrel_core/features/video_export/data/video_export_playback_loader.h"
#include "quintrel_core/features/video_export/domain/session_video_export_service.h"
#include "quintrel_core/features/video_export/domain/session_video_layout_choices.h"
#include "quintrel_core/features/video_export/domain/video_export_session_repository.h"
#include "quintrel_core/features/video_export/presentation/video_export_queue_coordinator.h"
#include "quintrel_core/features/video_export/presentation/video_export_request_builder.h"
#include "quintrel_core/features/video_overlay/domain/overlay_wire_name.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_overlay/features/chase_map/data/desktop_chase_frame_prerenderer.h"
#include "quintrel_overlay/features/chase_map/data/mapbox_chase_pre_pass.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <exception>
#include <utility>

namespace quintrel {

namespace detail {

// The chase-frame store as the coordinator keeps it: frames stay for the sessions it names.
class DesktopExportChaseFrames final : public VideoExportChaseFrameStore {
public:
    explicit DesktopExportChaseFrames(ChaseFrameStore &store)
        : m_store(store)
    {
    }
    void setActiveSessionProvider(std::function<QSet<QString>()> provider) override
    {
        m_store.setActiveSessionIds([provider = std::move(provider)] {
            const QSet<QString> ids = provider ? provider() : QSet<QString>();
            return QStringList(ids.cbegin(), ids.cend());
        });
    }
    QCoro::Task<> releaseIdle() override { return m_store.releaseIdle(); }

private:
    ChaseFrameStore &m_store;
};

// The coordinator's restore and entries as session audio's export holds read them.
class DesktopExportAudioQueue final : public SessionAudioExportQueue {
public:
    explicit DesktopExportAudioQueue(VideoExportQueueCoordinator &coordinator)
        : m_coordinator(coordinator)
    {
    }
    QCoro::Task<> restored() override
    {
        const SharedFuture<> restore = m_coordinator.rehydration();
        co_await restore;
    }
    QList<SessionAudioExportQueueEntry> audioEntries() const override
    {
        QList<SessionAudioExportQueueEntry> entries;
        for (const VideoExportQueueEntry &entry : m_coordinator.entries())
            entries.append({isTerminal(entry.phase), entry.descriptor.audioSnapshots, {}});
        return entries;
    }

private:
    VideoExportQueueCoordinator &m_coordinator;
};

} // namespace detail

namespace {

AppLogger &videoExportRootLog()
{
    static AppLogger log(QStringLiteral("desktop.video_export"));
    return log;
}

ChaseFrameExportJobState chaseJobStateOf(SessionVideoExportJobState state)
{
    switch (state) {
    case SessionVideoExportJobState::queued:
        return ChaseFrameExportJobState::queued;
    case SessionVideoExportJobState::running:
        return ChaseFrameExportJobState::running;
    case SessionVideoExportJobState::paused:
        return ChaseFrameExportJobState::paused;
    case SessionVideoExportJobState::completed:
        return ChaseFrameExportJobState::completed;
    case SessionVideoExportJobState::failed:
        return ChaseFrameExportJobState::failed;
    case SessionVideoExportJobState::cancelled:
        return ChaseFrameExportJobState::cancelled;
    }
    return ChaseFrameExportJobState::queued;
}

std::optional<DesktopExportCheckBlocker> checkBlockerOf(const std::optional<DesktopVideoExportBlocker> &blocker)
{
    if (!blocker)
        return std::nullopt;
    switch (*blocker) {
    case DesktopVideoExportBlocker::noLinkedFootage:
        return DesktopExportCheckBlocker::noLinkedFootage;
    case DesktopVideoExportBlocker::sourceFileMissing:
        return DesktopExportCheckBlocker::sourceFileMissing;
    case DesktopVideoExportBlocker::targetNotCovered:
        return DesktopExportCheckBlocker::targetNotCovered;
    case DesktopVideoExportBlocker::optimalLapUnavailable:
        return DesktopExportCheckBlocker::optimalLapUnavailable;
    }
    return std::nullopt;
}

std::optional<DesktopVideoExportBlocker> preflightBlockerOf(const std::optional<DesktopExportCheckBlocker> &blocker)
{
    if (!blocker)
        return std::nullopt;
    switch (*blocker) {
    case DesktopExportCheckBlocker::noLinkedFootage:
        return DesktopVideoExportBlocker::noLinkedFootage;
    case DesktopExportCheckBlocker::sourceFileMissing:
        return DesktopVideoExportBlocker::sourceFileMissing;
    case DesktopExportCheckBlocker::targetNotCovered:
        return DesktopVideoExportBlocker::targetNotCovered;
    case DesktopExportCheckBlocker::optimalLapUnavailable:
        return DesktopVideoExportBlocker::optimalLapUnavailable;
    }
    return std::nullopt;
}

std::optional<DesktopExportFootageUnavailability> footageUnavailabilityOf(
    const std::optional<LinkedFootageUnavailability> &unavailability)
{
    if (!unavailability)
        return std::nullopt;
    DesktopExportFootageUnavailability out;
    switch (unavailability->reason) {
    case LinkedFootageUnavailableReason::volumeMissing:
        out.reason = DesktopExportFootageUnavailability::Reason::volumeMissing;
        break;
    case LinkedFootageUnavailableReason::permissionDenied:
        out.reason = DesktopExportFootageUnavailability::Reason::permissionDenied;
        break;
    case LinkedFootageUnavailableReason::fileMissing:
        out.reason = DesktopExportFootageUnavailability::Reason::fileMissing;
        break;
    }
    out.volumeLabel = unavailability->volumeLabel;
    return out;
}

} // namespace

DesktopExportFootageCheck desktopExportFootageCheckOf(const DesktopVideoExportPreflightResult &result)
{
    DesktopExportFootageCheck check;
    check.blocker = checkBlockerOf(result.blocker);
    check.failureReason = result.failureReason;
    check.missingSources = static_cast<int>(result.missingSources.size());
    check.missingClips = result.missingSources;
    return check;
}

DesktopVideoExportPreflightResult desktopVideoExportPreflightResultOf(const DesktopExportFootageCheck &check)
{
    DesktopVideoExportPreflightResult result;
    result.blocker = preflightBlockerOf(check.blocker);
    result.failureReason = check.failureReason;
    result.missingSources = check.missingClips;
    return result;
}

DesktopVideoExportPreflight::FootageExplainer desktopUnavailableFootageExplainer(LinkedFootageClassifier classifier)
{
    return [classifier = std::move(classifier)](
               QList<SessionVideoSegment> clips) -> QCoro::Task<QMap<QString, LinkedFootageUnavailability>> {
        QList<std::pair<QString, QString>> grouped;
        for (const SessionVideoSegment &clip : std::as_const(clips))
            grouped.append({clip.groupId.isEmpty() ? clip.localPath : clip.groupId, clip.localPath});
        co_return classifier.explainUnavailableFootage(grouped);
    };
}

// What the root owns that nobody reads from outside.
struct DesktopVideoExport::Parts {
    NoChaseFramePrerenderer noPrerenderer;
    std::unique_ptr<ChaseFrameStore> chaseFrameStore;
    std::unique_ptr<detail::DesktopExportChaseFrames> chaseFrames;
    std::unique_ptr<MapboxChasePrePass> chasePrePass;
    std::unique_ptr<SessionVideoOverlayTimelineBuilder> timeline;
    std::unique_ptr<DayOptimalVideoExportSpecBuilder> dayOptimalSpecs;
    std::unique_ptr<DefaultVideoExportPreparer> preparer;
    const DefaultVideoOverlayLayouts *defaults = nullptr;
    const RuntimeTrackCatalog *catalog = nullptr;
};

std::unique_ptr<DesktopVideoExport> DesktopVideoExport::resolve(Inputs inputs)
{
    const bool service = inputs.exportService != nullptr;
    const bool telemetry = inputs.playbackDataSource != nullptr;
    videoExportRootLog().info(QStringLiteral("Desktop video export resolved."),
        {{"configured", service && telemetry}, {"native_service", service}, {"telemetry_source", telemetry},
            {"chase_map", inputs.chasePrerenderer != nullptr}, {"layouts", true}, {"codec_preference", true}});
    if (!service || !telemetry)
        return nullptr;
    if (!inputs.cleanupGuard || !inputs.codecStore || !inputs.compositionStore || !inputs.layoutRepository
        || !inputs.builtInLayouts || !inputs.defaultLayouts || !inputs.linkStore || !inputs.settings || !inputs.units
        || !inputs.clock || !inputs.timers || !inputs.loadSessions)
        throw std::logic_error("DesktopVideoExport::resolve needs every collaborator but the optional ones");

    auto parts = std::make_unique<Parts>();
    parts->defaults = inputs.defaultLayouts;
    parts->catalog = inputs.trackCatalog ? inputs.trackCatalog : &RuntimeTrackCatalog::shared();
    return std::unique_ptr<DesktopVideoExport>(new DesktopVideoExport(inputs, std::move(parts)));
}

DesktopVideoExport::DesktopVideoExport(Inputs &in, std::unique_ptr<Parts> parts)
    : m_exportService(*in.exportService)
    , m_linkStore(*in.linkStore)
    , m_units(*in.units)
    , m_settings(*in.settings)
    , m_codecStore(*in.codecStore)
    , m_compositionStore(*in.compositionStore)
    , m_layoutRepository(*in.layoutRepository)
    , m_sectorHistory(in.sectorHistory)
    , m_timers(*in.timers)
    , m_parts(std::move(parts))
    , m_layoutResolver(*in.builtInLayouts, *in.defaultLayouts)
{
    Parts &p = *m_parts;
    FileSessionVideoLinkStore *links = in.linkStore;
    m_loadClips = [links](SessionRecordingSummary session) { return links->loadSegments(std::move(session)); };
    const VideoExportSegmentLoader loadClips = m_loadClips;
    // 1. The read-only sessions.
    m_sessionRepository = std::make_unique<DesktopExportSessionRepository>(in.loadSessions, *in.playbackDataSource);
    m_exportSessions = std::make_unique<DesktopExportVideoSessions>(*m_sessionRepository);
    // 2. The queue file in the support folder.
    const QString support = in.supportFolder;
    m_queueStore
        = std::make_unique<FileVideoExportQueueStore>([support]() -> QCoro::Task<QString> { co_return support; });
    // 3. The hydrator.
    PreferencesSettingsRepository *settings = in.settings;
    m_hydrator = std::make_unique<DefaultVideoExportRequestHydrator>(DefaultVideoExportRequestHydrator::Collaborators {
        .sessions = *m_exportSessions,
        .defaultDeltaReference = [settings] { return settings->loadDefaultDeltaReference(); },
        .units = *in.units,
        .videoSegments = loadClips,
    });
    // 4. The chase frames, below the temporary folder.
    SessionVideoExportService *service = in.exportService;
    const QString chaseBase = in.chaseFrameFolder.isEmpty() ? QDir::tempPath() : in.chaseFrameFolder;
    p.chaseFrameStore = std::make_unique<ChaseFrameStore>(
        chaseBase,
        [service]() -> QCoro::Task<std::vector<ChaseFrameExportJob>> {
            const SessionVideoExportJobList listed = co_await service->listVideoExportJobs();
            std::vector<ChaseFrameExportJob> jobs;
            for (const SessionVideoExportJobSnapshot &job : listed)
                jobs.push_back({job.metadata.sessionId, chaseJobStateOf(job.state), job.errorCode});
            co_return jobs;
        },
        *in.clock);
    p.chaseFrames = std::make_unique<detail::DesktopExportChaseFrames>(*p.chaseFrameStore);
    // 5. The pre-pass; the no-op pre-renderer when there is no map.
    ChaseFramePrerenderer &prerenderer = in.chasePrerenderer ? *in.chasePrerenderer : p.noPrerenderer;
    auto probe = in.probeVideo;
    p.chasePrePass = std::make_unique<MapboxChasePrePass>(
        prerenderer, *p.chaseFrameStore, [probe](QString path) -> QCoro::Task<VideoFileMetadata> {
            if (!probe)
                co_return VideoFileMetadata {};
            auto probing = probe(std::move(path));
            auto metadata = co_await std::move(probing);
            co_return metadata;
        });
    // 6. The preparer over a timeline builder.
    SessionVideoOverlayTimelineBuilder::Collaborators timeline {};
    timeline.runtimeCatalog = p.catalog;
    p.timeline = std::make_unique<SessionVideoOverlayTimelineBuilder>(timeline);
    p.dayOptimalSpecs = std::make_unique<DayOptimalVideoExportSpecBuilder>(
        DayOptimalVideoExportSpecBuilder::Collaborators {timeline});
    MapboxChasePrePass *prePass = p.chasePrePass.get();
    PreferencesVideoExportCodecStore *codecs = in.codecStore;
    p.preparer = std::make_unique<DefaultVideoExportPreparer>(DefaultVideoExportPreparer::Collaborators {
        .builder = *p.timeline,
        .chasePrePass
        = [prePass](VideoExportChasePassInput input) -> QCoro::Task<std::vector<SessionVideoMapboxChaseFrame>> {
            ChasePrePassInput pass;
            pass.cornerMarkers = std::move(input.cornerMarkers);
            pass.textDirection = input.textDirection;
            pass.isCancelled = std::move(input.isCancelled);
            if (input.layout)
                pass.layout = *input.layout;
            pass.minimumSpeedLabel = std::move(input.minimumSpeedLabel);
            pass.progress = std::move(input.progress);
            pass.route = std::move(input.route);
            pass.sessionId = std::move(input.sessionId);
            pass.sourceVideoPath = std::move(input.sourceVideoPath);
            pass.overlayFrameTelemetryMs = std::move(input.overlayFrameTelemetryMs);
            pass.speedUnit = input.speedUnit;
            pass.vehicleType = input.vehicleType;
            std::vector<SessionVideoMapboxChaseFrame> frames;
            try {
                auto running = prePass->run(std::move(pass));
                frames = co_await std::move(running);
            } catch (const MapboxChaseFramePrerenderCancelled &) {
                throw VideoExportPreparationCancelled();
            }
            co_return frames;
        },
        .loadPreferHevc = [codecs] { return codecs->loadPreferHevc(); },
        .audio = in.audioPreparer,
        .dayOptimalBuilder = p.dayOptimalSpecs.get(),
    });
    // 7. The coordinator; it subscribes to the service's jobs.
    m_coordinator = std::make_unique<VideoExportQueueCoordinator>(VideoExportQueueCoordinator::Collaborators {
        .chaseFrames = *p.chaseFrames,
        .hydrator = *m_hydrator,
        .preparer = *p.preparer,
        .queueStore = *m_queueStore,
        .cleanupGuard = *in.cleanupGuard,
        .service = *in.exportService,
        .clock = *in.clock,
        .timers = *in.timers,
    });
    // 8. The request builder; chase-map elements only when frames can be rendered.
    m_requestBuilder = std::make_shared<VideoExportRequestBuilder>(in.chasePrerenderer != nullptr);
    // 9. The preflight.
    m_preflight = std::make_unique<DesktopVideoExportPreflight>(
        *in.linkStore, in.explainUnavailableFootage, DesktopVideoExportPreflight::localFileExists);
    // 10. The day-optimal preparer.
    DesktopExportSessionRepository *sessions = m_sessionRepository.get();
    DayOptimalVideoExportPreparer::Sources sources;
    sources.loadSessions = [sessions] { return sessions->loadSessions(); };
    sources.loadClips = loadClips;
    m_dayOptimalPreparer
        = std::make_unique<DayOptimalVideoExportPreparer>(std::move(sources), *p.catalog, *in.clock, *in.timers);
    // 11. The destinations.
    m_destinationStore = std::make_unique<DesktopExportDestinationStore>(in.supportFolder);
    // 12. The delivery follows the coordinator's display jobs.
    VideoExportQueueCoordinator *coordinator = m_coordinator.get();
    m_delivery = std::make_unique<DesktopExportDestinationDelivery>(
        [coordinator](DesktopExportDestinationDelivery::JobListener listener) {
            return coordinator->watchDisplayJobs(std::move(listener));
        },
        *m_destinationStore);
}

DesktopVideoExport::~DesktopVideoExport()
{
    m_delivery.reset();
    if (m_coordinator)
        m_coordinator->dispose();
}

SessionStorageExportActivityLoader &DesktopVideoExport::exportActivity()
{
    if (!m_exportActivity)
        m_exportActivity = videoExportQueueActivity(*m_coordinator, *m_queueStore, m_exportService, m_timers);
    return *m_exportActivity;
}

std::shared_ptr<SessionAudioExportQueue> DesktopVideoExport::audioExportQueue()
{
    return std::make_shared<detail::DesktopExportAudioQueue>(*m_coordinator);
}

QCoro::Task<std::optional<QString>> DesktopVideoExport::retry(
    VideoExportRequestDescriptor descriptor, std::optional<QString> destinationPath)
{
    const QString sessionId = descriptor.sessionId;
    auto hydrating = m_hydrator->hydrate(std::move(descriptor));
    std::optional<VideoExportPrepareRequest> request = co_await std::move(hydrating);
    if (!request) {
        videoExportRootLog().warning(QStringLiteral("Retry could not rebuild the export."), {{"session", sessionId}});
        co_return std::nullopt;
    }
    QSet<QString> activeIds;
    for (const VideoExportQueueEntry &entry : m_coordinator->entries()) {
        if (!isTerminal(entry.phase))
            activeIds.insert(entry.id);
    }
    const QString entryId = m_coordinator->enqueue(std::move(*request));
    if (entryId.isEmpty())
        co_return std::nullopt;
    const bool joined = activeIds.contains(entryId);
    if (destinationPath && !joined) {
        auto recording = m_destinationStore->record(entryId, *destinationPath);
        co_await std::move(recording);
    }
    videoExportRootLog().info(QStringLiteral("Export retried."),
        {{"entry", entryId}, {"session", sessionId}, {"joined_existing", joined},
            {"has_destination", destinationPath.has_value()}});
    co_return entryId;
}

QCoro::Task<bool> DesktopVideoExport::fastExportAvailable()
{
    try {
        auto reading = m_exportService.videoExportCapabilities();
        const SessionVideoExportCapabilities capabilities = co_await std::move(reading);
        co_return capabilities.fastExport;
    } catch (...) {
        const ErrorInfo error = ErrorInfo::current();
        videoExportRootLog().debug(
            QStringLiteral("Fast export capability unavailable; no badge."), {{"error", error.typeName}});
    }
    co_return false;
}

QCoro::Task<QList<std::shared_ptr<const SessionVideoLayoutDocument>>> DesktopVideoExport::layoutChoices()
{
    auto loading = m_layoutRepository.loadLibrary();
    const SessionVideoLayoutLibrary library = co_await std::move(loading);
    const SessionVideoLayoutDocument effective
        = m_layoutResolver.resolve(library, VideoOverlayLayoutOrientation::landscape).layout;
    const QList<BuiltInVideoOverlayLayout> &catalog = m_layoutResolver.catalog();
    QList<SessionVideoLayoutDocument> ordered {effective};
    ordered.append(sessionVideoLayoutChoices(catalog, effective, library));

    // One entry per id: a later document with a listed id takes the earlier one's place.
    QList<std::shared_ptr<const SessionVideoLayoutDocument>> choices;
    QHash<QString, qsizetype> positions;
    for (const SessionVideoLayoutDocument &document : std::as_const(ordered)) {
        auto shared = std::make_shared<const SessionVideoLayoutDocument>(document);
        if (const auto at = positions.constFind(document.id); at != positions.cend()) {
            choices[*at] = std::move(shared);
        } else {
            positions.insert(document.id, choices.size());
            choices.append(std::move(shared));
        }
    }
    co_return choices;
}

QCoro::Task<DesktopVideoExportLayoutSnapshot> DesktopVideoExport::layoutSnapshotFor(SessionRecordingSummary session)
{
    // Started together; each is awaited in turn.
    auto compositionLoad = m_compositionStore.load(session);
    auto libraryLoad = m_layoutRepository.loadLibrary();
    auto clipsLoad = m_linkStore.loadSegments(session);
    QList<SessionVideoSegment> clips;
    try {
        clips = co_await std::move(clipsLoad);
    } catch (...) {
        const ErrorInfo error = ErrorInfo::current();
        videoExportRootLog().warning(
            QStringLiteral("Could not read the session's clips to orient its export layout; using landscape."),
            {{"session", session.id}, {"type", error.typeName}});
    }
    SessionVideoComposition composition = co_await std::move(compositionLoad);
    const SessionVideoLayoutLibrary library = co_await std::move(libraryLoad);

    const VideoOverlayLayoutOrientation orientation = desktopVideoLayoutOrientationFor(composition, clips);
    const SessionVideoLayoutDocument effective = m_layoutResolver.resolve(library, orientation).layout;
    const QList<BuiltInVideoOverlayLayout> &catalog = m_layoutResolver.catalog();
    auto layout = std::make_shared<const SessionVideoLayoutDocument>(
        sessionEffectiveVideoLayout(catalog, composition, effective, library));
    videoExportRootLog().debug(QStringLiteral("Resolved the layout for an export started off its session page."),
        {{"session", session.id}, {"orientation", overlayWireName(orientation).toString()}, {"layout", layout->id}});
    co_return DesktopVideoExportLayoutSnapshot {std::move(composition), std::move(layout)};
}

QCoro::Task<DesktopExportHandOver> DesktopVideoExport::prepareHandOver(SessionRecordingSummary session,
    SessionVideoExportTarget target, bool dayOptimal, std::shared_ptr<const SessionVideoLayoutDocument> layout)
{
    DesktopExportHandOver handOver;
    if (dayOptimal) {
        // Day-optimal exports are not offered while no sector timing resolves them.
        handOver.check.blocker = DesktopExportCheckBlocker::optimalLapUnavailable;
        co_return handOver;
    }
    auto loadingPlayback = loadVideoExportPlaybackData(*m_exportSessions, session, m_units, m_loadClips);
    SessionPlaybackDataPtr playback = co_await std::move(loadingPlayback);
    auto loadingComposition = m_compositionStore.load(session);
    const SessionVideoComposition composition = co_await std::move(loadingComposition);
    if (!layout) {
        auto snapshotting = layoutSnapshotFor(session);
        const DesktopVideoExportLayoutSnapshot snapshot = co_await std::move(snapshotting);
        layout = snapshot.layout;
    }
    auto exportLayout = std::make_shared<const SessionVideoLayoutDocument>(
        m_requestBuilder->resolveExportLayout(composition, *layout, *playback, target.startWithIntroTitle));

    DesktopVideoExportPreflight::CheckOptions options;
    options.mainCameraSourceId = exportLayout->mainCameraSourceId;
    options.playbackData = playback;
    auto checking = m_preflight->check(session, target, options);
    const DesktopVideoExportPreflightResult result = co_await std::move(checking);
    handOver.check = desktopExportFootageCheckOf(result);
    if (handOver.check.blocker)
        co_return handOver;

    std::shared_ptr<VideoExportRequestBuilder> builder = m_requestBuilder;
    VideoExportQueueCoordinator *coordinator = m_coordinator.get();
    DesktopExportDestinationStore *destinations = m_destinationStore.get();
    handOver.queue = [builder, coordinator, destinations, playback, exportLayout, session, target](QString path,
                         SessionVideoOverlayLabels labels,
                         SessionVideoExportJobText texts) -> QCoro::Task<std::optional<QString>> {
        const VideoExportRequestBuilder::CornerMarkerProvider markers = [playback] {
            const GpsSampleList &rows = playback->positionedGpsSamples();
            return rows.size() > 2 ? detectCornerSpeedMarkersForPlayback(playback, rows, false)
                                   : std::vector<CornerSpeedMarker>();
        };
        VideoExportPrepareRequest request
            = builder->buildRequest(markers, exportLayout, labels, playback, std::nullopt, session, target, texts);
        const QString entryId = coordinator->enqueue(std::move(request));
        if (entryId.isEmpty())
            co_return std::nullopt;
        auto recording = destinations->record(entryId, path);
        co_await std::move(recording);
        co_return entryId;
    };
    co_return handOver;
}

DesktopSessionExportServices DesktopVideoExport::sessionExportServices()
{
    DesktopSessionExportServices s;
    DesktopVideoExportPreflight *preflight = m_preflight.get();
    s.check = [preflight](SessionRecordingSummary session,
                  SessionVideoExportTarget target) -> QCoro::Task<DesktopExportFootageCheck> {
        auto checking = preflight->check(std::move(session), std::move(target));
        const DesktopVideoExportPreflightResult result = co_await std::move(checking);
        co_return desktopExportFootageCheckOf(result);
    };
    s.checkDayOptimal = [](SessionRecordingSummary) -> QCoro::Task<DesktopExportFootageCheck> {
        // Never offered yet: the sector timing that offers the day-optimal lap is not resolved here.
        DesktopExportFootageCheck check;
        check.blocker = DesktopExportCheckBlocker::optimalLapUnavailable;
        co_return check;
    };
    s.explainMissingSources =
        [preflight](DesktopExportFootageCheck check) -> QCoro::Task<std::optional<DesktopExportFootageUnavailability>> {
        auto explaining = preflight->explainMissingSources(desktopVideoExportPreflightResultOf(check));
        const std::optional<LinkedFootageUnavailability> leading = co_await std::move(explaining);
        co_return footageUnavailabilityOf(leading);
    };
    DayOptimalVideoExportPreparer *dayOptimal = m_dayOptimalPreparer.get();
    s.resolveOptimalLaps = [dayOptimal](SessionRecordingSummary session) -> QCoro::Task<DesktopSessionOptimalLaps> {
        DesktopSessionOptimalLaps found;
        auto loading = dayOptimal->loadCandidates(std::move(session));
        found.dayOptimalCandidates = co_await std::move(loading);
        // Without sector timing there is no optimal lap to plan and no day-optimal lap on offer.
        found.hasSectorSplitLines = false;
        co_return found;
    };
    s.prepareHandOver = [this](SessionRecordingSummary session, SessionVideoExportTarget target, bool dayOptimal,
                            std::shared_ptr<const SessionVideoLayoutDocument> layout) {
        return prepareHandOver(std::move(session), std::move(target), dayOptimal, std::move(layout));
    };
    s.exportFileName
        = [](const SessionRecordingSummary &session, const SessionVideoExportTarget &target, bool dayOptimal) {
              return SessionVideoOverlayTimelineBuilder::exportFileName(session.id, target, dayOptimal);
          };
    return s;
}

DesktopDayExportServices DesktopVideoExport::dayExportServices()
{
    DesktopDayExportServices s;
    s.check = sessionExportServices().check;
    const RuntimeTrackCatalog *catalog = m_parts->catalog;
    s.dayScopeKey = [catalog](const SessionRecordingSummary &session) {
        return DayOptimalLapScope::forSession(session, *catalog).cacheKey();
    };
    s.layoutDisplayName = [catalog](const SessionRecordingSummary &session) {
        return sessionLayoutDisplayName(session.trackId, session.layoutId, session.layoutName, *catalog);
    };
    s.layoutChoices = [this] { return layoutChoices(); };
    s.layoutSnapshotFor = [this](SessionRecordingSummary session) -> QCoro::Task<DesktopExportLayoutPtr> {
        auto loading = layoutSnapshotFor(std::move(session));
        const DesktopVideoExportLayoutSnapshot snapshot = co_await std::move(loading);
        co_return snapshot.layout;
    };
    const DefaultVideoOverlayLayouts *defaults = m_parts->defaults;
    s.defaultLandscapeLayout = [defaults] {
        return std::make_shared<const SessionVideoLayoutDocument>(
            defaults->defaultFor(VideoOverlayLayoutOrientation::landscape));
    };
    s.createSessionModel = [this](SessionRecordingSummary session, DesktopExportLayoutSnapshot snapshot,
                               DesktopSessionExportOptions options) {
        return std::make_shared<DesktopSessionExportViewModel>(
            sessionExportServices(), std::move(snapshot), std::move(session), options);
    };
    s.claimIn = [](const QString &folder, const QString &fileName) {
        return claimDesktopSaveDestinationNow(folder, fileName);
    };
    return s;
}

DesktopVideoExportDialogServices DesktopVideoExport::dialogServices()
{
    DesktopVideoExportDialogServices s;
    s.fastExportAvailable = [this] { return fastExportAvailable(); };
    s.chooseSaveDestination = [](QString title, QString suggestedName) {
        return chooseDesktopSaveDestination(
            DesktopFilePanels::system(nullptr), std::move(title), std::move(suggestedName));
    };
    s.chooseSaveFolder
        = [](QString title) { return chooseDesktopSaveFolder(DesktopFilePanels::system(nullptr), std::move(title)); };
    s.jobTexts = [](const AppLocalizations &l10n) { return buildVideoExportJobText(l10n); };
    return s;
}

} // namespace quintrel
