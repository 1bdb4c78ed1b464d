/*
 * Assembles the desktop video export from injected collaborators and gives the export screens
 * bundles of callbacks to drive it. resolve tests the inputs, and the constructor then wires the
 * stores, the pre-pass, the preparer, the queue coordinator and the delivery, each step using
 * objects made before it. A session screen goes from a footage check to prepareHandOver, whose
 * queue step builds the request, enqueues it and records the destination once a path is chosen.
 * The callbacks of one session bundle share a DesktopSessionExportState, so optimal-lap work, the
 * day-optimal preparation and the hand-over can reuse each other's results. Many callbacks hold
 * this or raw pointers to owned members, so they must not run after the DesktopVideoExport is
 * gone.
 */
#include "apps/desktop/features/export/desktop_video_export.h"

#include "apps/desktop/features/export/desktop_save_destination.h"
#include "quintrel_core/features/video_export/domain/video_export_timeline_rules.h"

#include "apps/desktop/features/export/desktop_sector_timing.h"
#include "apps/desktop/widgets/video_export_labels.h"
#include "apps/desktop/features/settings/presentation/desktop_video_export_codec_section.h"
#include "quintrel_core/features/chase_map/data/chase_frame_store.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/session_track_layout.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_export_queue.h"
#include "quintrel_core/features/session_playback/domain/corner_speed_markers_for_playback.h"
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/session_storage_export_activity_loader.h"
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
#include "quintrel_core/features/video_export/presentation/day_optimal_video_export_request.h"
#include "quintrel_core/features/video_export/presentation/video_export_queue_coordinator.h"
#include "quintrel_core/features/video_export/presentation/video_export_request_builder.h"
#include "quintrel_core/features/video_overlay/domain/overlay_wire_name.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_l10n/l10n/track_text_formats.h"
#include "quintrel_overlay/features/chase_map/data/desktop_chase_frame_prerenderer.h"
#include "quintrel_overlay/features/chase_map/data/mapbox_chase_pre_pass.h"
#include "quintrel_ui/features/session/presentation/day_optimal_info_dialog.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <exception>
#include <map>
#include <utility>

namespace quintrel {

namespace detail {

// The chase-frame store as the coordinator keeps it: frames stay for the sessions it names.
class DesktopExportChaseFrames final : public VideoExportChaseFrameStore {
public:
    // Keeps a reference, so the store must outlive this adapter. Parts declares the store before
    // the adapter, and members are destroyed in reverse order, which gives that.
    explicit DesktopExportChaseFrames(ChaseFrameStore &store)
        : m_store(store)
    {
    }
    void setActiveSessionProvider(std::function<QSet<QString>()> provider) override
    {
        // The provider is moved into the closure and asked anew on each call, so the store sees
        // the sessions active at that moment. An empty provider counts as no active sessions
        // instead of throwing on the call.
        m_store.setActiveSessionIds([provider = std::move(provider)] {
            const QSet<QString> ids = provider ? provider() : QSet<QString>();
            return QStringList(ids.cbegin(), ids.cend());
        });
    }
    QCoro::Task<> releaseIdle() override { return m_store.releaseIdle(); }

private:
    ChaseFrameStore &m_store;
};

// Remembers the frozen mix each prepared export names, by its audio snapshots, so that the
// sweep of stale mixes leaves those of unfinished exports alone.
class DesktopExportMixes final : public VideoExportPreparer {
public:
    explicit DesktopExportMixes(VideoExportPreparer &inner)
        : m_inner(inner)
    {
    }
    QCoro::Task<std::shared_ptr<const SessionVideoExportSpec>> prepare(VideoExportPrepareRequest request,
        std::function<bool()> isCancelled, std::function<void(const SessionVideoExportProgress &)> onProgress) override
    {
        // The key must be taken before the request is moved into the inner preparer, because the
        // snapshots go with it. The serialized text is what mixesFor later looks up, so both sides
        // have to use the same dump() form.
        const std::string key = request.audioSnapshots.dump();
        std::shared_ptr<const SessionVideoExportSpec> spec
            = co_await m_inner.prepare(std::move(request), std::move(isCancelled), std::move(onProgress));
        // A null spec, or one without a mix path, leaves the map untouched, and so does an
        // exception from the inner preparer. The list for a key grows only by paths not yet in it:
        // preparing the same snapshots twice with one mix gives one entry, with two different
        // mixes two entries.
        if (spec && spec->audioMixPath) {
            QStringList &mixes = m_mixes[key];
            if (!mixes.contains(*spec->audioMixPath))
                mixes.append(*spec->audioMixPath);
        }
        co_return spec;
    }
    QStringList mixesFor(const Json &snapshots) const
    {
        // Uses find because the method is const and a lookup must not add a key. Snapshots for
        // which no mix has been noted in this run give an empty list.
        const auto found = m_mixes.find(snapshots.dump());
        return found == m_mixes.end() ? QStringList() : found->second;
    }

private:
    VideoExportPreparer &m_inner;
    std::map<std::string, QStringList> m_mixes;
};

// The coordinator's restore and entries as session audio's export holds read them.
class DesktopExportAudioQueue final : public SessionAudioExportQueue {
public:
    DesktopExportAudioQueue(VideoExportQueueCoordinator &coordinator, const DesktopExportMixes &mixes)
        : m_coordinator(coordinator)
        , m_mixes(mixes)
    {
    }
    QCoro::Task<> restored() override
    {
        // The local copy holds the shared restore in this coroutine's frame for the whole wait.
        // Callers are expected to await this before they read audioEntries, since entries from the
        // queue file may not be there earlier.
        const SharedFuture<> restore = m_coordinator.rehydration();
        co_await restore;
    }
    QList<SessionAudioExportQueueEntry> audioEntries() const override
    {
        QList<SessionAudioExportQueueEntry> entries;
        // Finished entries are listed too, with the first field true, and the reader decides what
        // they still hold. An entry whose preparation has not yet yielded a mix appears with an
        // empty mix list.
        for (const VideoExportQueueEntry &entry : m_coordinator.entries())
            entries.append({isTerminal(entry.phase), entry.descriptor.audioSnapshots,
                m_mixes.mixesFor(entry.descriptor.audioSnapshots)});
        return entries;
    }

private:
    VideoExportQueueCoordinator &m_coordinator;
    const DesktopExportMixes &m_mixes;
};

// What one export screen's bindings share: the session's playback data, its sector timing
// and the day-optimal preparation, each worked out once.
struct DesktopSessionExportState {
    // Shared by the optimal-lap work and the day-optimal preparation. sharedExportPlayback
    // replaces it once it has failed, so one bad load does not block later attempts.
    std::optional<SharedFuture<SessionPlaybackDataPtr>> playback;
    // Written by resolveOptimalLaps. prepareDayOptimal takes the split lines from it, and the
    // queue step of a hand-over takes the sector snapshot; both cope when it is empty.
    std::optional<DesktopSectorTimingResolution> timing; // kept unless it failed
    QList<SessionRecordingSummary> candidates;
    // A flag of its own because an empty candidate list can be a real answer. Testing the list for
    // emptiness would load it again each time.
    bool candidatesLoaded = false;
    // Started by dayOptimalPreparation, which clears it again when the outcome is worth another
    // try. prepareHandOver never starts it and needs it to be finished.
    std::optional<SharedFuture<DayOptimalVideoExportPreparation>> preparation;
    bool closed = false; // its screen went: long work stops
};

} // namespace detail

namespace {

const QString &sectorTimingExportScope()
{
    static const QString scope = QStringLiteral("desktop.video_export");
    return scope;
}

// A missing reason becomes "none", the same word DesktopSessionOptimalLaps starts with, so a lap
// without a reason and a session without any optimal-lap result read alike.
QString exportOptimalLapReasonName(const std::optional<OptimalLapUnavailableReason> &reason)
{
    return reason ? optimalLapUnavailableReasonName(*reason) : QStringLiteral("none");
}

// The anchor's streams from its already loaded playback data.
DayOptimalSessionStreams dayOptimalStreamsOf(const SessionPlaybackDataPtr &playback)
{
    // The fields are filled by position: coast profile, then the GPS table, then the OBD table. A
    // change of order in DayOptimalSessionStreams has to be followed here.
    return DayOptimalSessionStreams {playback->coastProfile(), sharedGpsSampleTableOf(playback->gpsSamples()),
        sharedObdSampleTableOf(playback->obdSamples())};
}

// Takes the time from the strongest source there is. A composite wins; without one, an available
// analysis is planned afresh and that plan's length is used, so a preparation that stopped on an
// issue can still show a time. With neither the result is none. For example, no composite but a
// plan of 83450 ms gives 83450.
std::optional<qint64> headlineDayOptimalLapMs(const DayOptimalVideoExportPreparation &preparation)
{
    if (const auto composite = preparation.composite())
        return composite->headlineLapDurationMs();
    if (preparation.analysis && preparation.analysis->optimal.isAvailable) {
        if (const auto planned = buildDayOptimalLapVideoPlan(*preparation.analysis))
            return planned->plan.lapDurationMs();
    }
    return std::nullopt;
}

DesktopDayOptimalExportSummary dayOptimalSummaryOf(const DayOptimalVideoExportPreparation &preparation)
{
    DesktopDayOptimalExportSummary summary;
    summary.hasIssue = preparation.issue.has_value();
    summary.hasPlan = preparation.plan.has_value();
    summary.substitutedSectors = static_cast<int>(preparation.substitutions.size());
    // duration_cast truncates toward zero, so a loss of 412.9 ms is shown as 412. An unknown loss
    // leaves the field empty, which is different from a loss of 0.
    if (const auto lost = preparation.lostToUnfilmedSectors())
        summary.lostTimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(*lost).count();
    summary.headlineLapMs = headlineDayOptimalLapMs(preparation);
    summary.dayOptimalLapMs = preparation.dayOptimalLapTimeMs;
    summary.contributors = preparation.contributingSessionCount();
    summary.substitutions = preparation.substitutions;
    summary.sessionStartTimes = preparation.sessionStartTimes;
    summary.optimalLapMs = preparation.optimalLapTimeMs();
    // The target exists only with a plan. The view gets an empty optional otherwise, in step with
    // hasPlan.
    if (preparation.plan)
        summary.exportTarget = preparation.plan->exportTarget();
    return summary;
}

std::optional<DayOptimalExplanation> dayOptimalExplanationOf(const std::optional<DesktopDayOptimalExportSummary> &prepared)
{
    // A composite without substitutions has nothing to explain: the plain hint shows.
    if (!prepared || prepared->substitutions.isEmpty())
        return std::nullopt;
    DayOptimalExplanation explanation;
    explanation.substitutions = prepared->substitutions;
    // The total is summed from the substitutions themselves and not read from lostTimeMs, so the
    // explanation agrees with the passes it lists.
    explanation.lostTime = totalDayOptimalLostTime(prepared->substitutions);
    // The explanation has a plain number here, so an unknown day-optimal time goes in as 0.
    explanation.dayOptimalLapTimeMs = prepared->dayOptimalLapMs.value_or(0);
    explanation.sessionStartTimes = prepared->sessionStartTimes;
    return explanation;
}

} // namespace

// The parent and the localizations are taken by reference and must stay valid until the task ends.
// The prepared summary is taken by value; one that is absent, or has no substitutions, makes the
// dialog show its plain hint.
QCoro::Task<> showDesktopDayOptimalInfo(QWidget *parent, const AppLocalizations &l10n,
                                        std::optional<DesktopDayOptimalExportSummary> prepared)
{
    auto showing = showDayOptimalInfoDialog(parent, l10n, dayOptimalExplanationOf(prepared));
    co_await showing;
}

namespace {

AppLogger &videoExportRootLog()
{
    static AppLogger log(QStringLiteral("desktop.video_export"));
    return log;
}

// Maps by name and not by numeric value, so the two enums may order their members differently.
// There is no default label, which lets the compiler warn when a state is added.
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
    // Reached only by a value outside the named states. Queued is an unfinished state, so such a
    // job is not reported as completed, failed or cancelled.
    return ChaseFrameExportJobState::queued;
}

// No unavailability stays none, which the screen must tell apart from a known reason. The label is
// copied whatever the reason is, and may itself be empty.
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

// Carries both the number of missing clips and the clips themselves; the clips are what
// desktopVideoExportPreflightResultOf needs to rebuild a result. dayOptimal stays empty here, and
// the day-optimal callers fill it in afterwards.
DesktopExportFootageCheck desktopExportFootageCheckOf(const DesktopVideoExportPreflightResult &result)
{
    DesktopExportFootageCheck check;
    check.blocker = result.blocker;
    check.failureReason = result.failureReason;
    check.missingSources = static_cast<int>(result.missingSources.size());
    check.missingClips = result.missingSources;
    return check;
}

// The way back, used to ask the preflight for an explanation of a check made earlier. The clips
// come from missingClips, not from the missingSources count, so a check that carries a count alone
// would give a result without clips. Other fields of the result keep their defaults.
DesktopVideoExportPreflightResult desktopVideoExportPreflightResultOf(const DesktopExportFootageCheck &check)
{
    DesktopVideoExportPreflightResult result;
    result.blocker = check.blocker;
    result.failureReason = check.failureReason;
    result.missingSources = check.missingClips;
    return result;
}

DesktopVideoExportPreflight::FootageExplainer desktopUnavailableFootageExplainer(LinkedFootageClassifier classifier)
{
    return [classifier = std::move(classifier)](
               QList<SessionVideoSegment> clips) -> QCoro::Task<QMap<QString, LinkedFootageUnavailability>> {
        QList<std::pair<QString, QString>> grouped;
        // Each clip becomes a pair of group and path. A clip without a group stands as its own
        // group under its path, so unrelated ungrouped clips are not lumped together under an
        // empty key: group "g1" with "/a/1.mp4" gives ("g1", "/a/1.mp4"), while no group gives
        // ("/a/1.mp4", "/a/1.mp4").
        for (const SessionVideoSegment &clip : std::as_const(clips))
            grouped.append({clip.groupId.isEmpty() ? clip.localPath : clip.groupId, clip.localPath});
        co_return classifier.explainUnavailableFootage(grouped);
    };
}

// What the root owns that nobody reads from outside.
struct DesktopVideoExport::Parts {
    // The declaration order matters. Later members hold references or pointers to earlier ones:
    // the pre-pass to the frame store and perhaps to this no-op renderer, the preparer to the
    // timeline builder, the day-optimal specs and the pre-pass, and the mixes to the preparer.
    // Reverse destruction takes the users down first.
    NoChaseFramePrerenderer noPrerenderer;
    std::unique_ptr<ChaseFrameStore> chaseFrameStore;
    std::unique_ptr<detail::DesktopExportChaseFrames> chaseFrames;
    std::unique_ptr<MapboxChasePrePass> chasePrePass;
    std::unique_ptr<SessionVideoOverlayTimelineBuilder> timeline;
    std::unique_ptr<DayOptimalVideoExportSpecBuilder> dayOptimalSpecs;
    std::unique_ptr<DefaultVideoExportPreparer> preparer;
    std::unique_ptr<detail::DesktopExportMixes> mixes;
    // Not owned. Both pointers are set in resolve before the constructor runs, because the
    // constructor already reads the catalog.
    const DefaultVideoOverlayLayouts *defaults = nullptr;
    const RuntimeTrackCatalog *catalog = nullptr;
};

// Tells two kinds of absence apart. Without an export service or a playback data source there is
// no export on this installation, and the result is null for the caller to handle. Another
// required collaborator that is missing is a wiring mistake and throws.
std::unique_ptr<DesktopVideoExport> DesktopVideoExport::resolve(Inputs inputs)
{
    const bool service = inputs.exportService != nullptr;
    const bool telemetry = inputs.playbackDataSource != nullptr;
    videoExportRootLog().info(QStringLiteral("Desktop video export resolved."),
        {{"configured", service && telemetry}, {"native_service", service}, {"telemetry_source", telemetry},
            {"chase_map", inputs.chasePrerenderer != nullptr}, {"layouts", true}, {"codec_preference", true}});
    if (!service || !telemetry)
        return nullptr;
    // Inputs with a fallback are not tested here: no track catalog means the shared one, no chase
    // pre-renderer the no-op one, no probe gives empty metadata, and an empty chase-frame folder
    // means the support folder. A new required input belongs in this list, since the constructor
    // dereferences without checking.
    if (!inputs.cleanupGuard || !inputs.codecStore || !inputs.compositionStore || !inputs.overlayLayouts
        || !inputs.defaultLayouts || !inputs.linkStore || !inputs.settings || !inputs.units
        || !inputs.clock || !inputs.timers || !inputs.loadSessions)
        throw std::logic_error("DesktopVideoExport::resolve needs every collaborator but the optional ones");

    auto parts = std::make_unique<Parts>();
    parts->defaults = inputs.defaultLayouts;
    parts->catalog = inputs.trackCatalog ? inputs.trackCatalog : &RuntimeTrackCatalog::shared();
    return std::unique_ptr<DesktopVideoExport>(new DesktopVideoExport(inputs, std::move(parts)));
}

// Dereferences the inputs without tests, so it relies on resolve having run first. Most
// collaborators are kept as references or pointers and have to outlive this object. The numbered
// steps must keep their order, as later ones take the addresses of earlier ones.
DesktopVideoExport::DesktopVideoExport(Inputs &in, std::unique_ptr<Parts> parts)
    : m_exportService(*in.exportService)
    , m_linkStore(*in.linkStore)
    , m_units(*in.units)
    , m_settings(*in.settings)
    , m_codecStore(*in.codecStore)
    , m_compositionStore(*in.compositionStore)
    , m_layoutRepository(in.overlayLayouts->repository)
    , m_sectorHistory(in.sectorHistory)
    , m_timers(*in.timers)
    , m_parts(std::move(parts))
    , m_layoutResolver(in.overlayLayouts->builtInCatalogSource, *in.defaultLayouts)
{
    Parts &p = *m_parts;
    // Copied out of the inputs because the closures below outlive this call, while the inputs
    // belong to resolve's caller and end with it. Capturing the reference parameter itself would
    // leave them dangling.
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
    // The delta reference is passed as a callback, so it is read from the settings whenever the
    // hydrator asks and is not fixed at start-up. The sessions are passed by reference and must
    // therefore exist already.
    m_hydrator = std::make_unique<DefaultVideoExportRequestHydrator>(DefaultVideoExportRequestHydrator::Collaborators {
        .sessions = *m_exportSessions,
        .defaultDeltaReference = [settings] { return settings->loadDefaultDeltaReference(); },
        .units = *in.units,
        .videoSegments = loadClips,
    });
    // 4. The chase frames, below the user's own cache folder.
    SessionVideoExportService *service = in.exportService;
    const QString chaseBase = in.chaseFrameFolder.isEmpty() ? in.supportFolder : in.chaseFrameFolder;
    p.chaseFrameStore = std::make_unique<ChaseFrameStore>(
        chaseBase,
        [service]() -> QCoro::Task<std::vector<ChaseFrameExportJob>> {
            // Asks the service anew on each call and passes on every job it lists, finished ones
            // included, so that the frame store can judge by state and error code which sessions'
            // frames are still wanted.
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
            // Without a probe the pre-pass gets default metadata and can go on; the call does not
            // fail.
            if (!probe)
                co_return VideoFileMetadata {};
            auto probing = probe(std::move(path));
            auto metadata = co_await std::move(probing);
            co_return metadata;
        });
    // 6. The preparer over a timeline builder.
    SessionVideoOverlayTimelineBuilder::Collaborators timeline {};
    // One set of collaborators is copied into both builders, so a single-session overlay and a
    // day-optimal overlay use the same catalog and the same text formats. Set new fields before
    // the first builder is made, or the two will differ.
    timeline.runtimeCatalog = p.catalog;
    timeline.trackTextFormats = [](const SessionVideoOverlayLabels &labels) {
        return TrackTextFormatsCache::process().of(labels);
    };
    p.timeline = std::make_unique<SessionVideoOverlayTimelineBuilder>(timeline);
    p.dayOptimalSpecs = std::make_unique<DayOptimalVideoExportSpecBuilder>(
        DayOptimalVideoExportSpecBuilder::Collaborators {timeline});
    MapboxChasePrePass *prePass = p.chasePrePass.get();
    PreferencesVideoExportCodecStore *codecs = in.codecStore;
    p.preparer = std::make_unique<DefaultVideoExportPreparer>(DefaultVideoExportPreparer::Collaborators {
        .builder = *p.timeline,
        .chasePrePass
        = [prePass](VideoExportChasePassInput input) -> QCoro::Task<std::vector<SessionVideoMapboxChaseFrame>> {
            // Translates the preparer's input into the pre-pass's own type, field by field. The
            // input is this coroutine's own copy, so its members can be moved out. A field added
            // to either type has to be added here by hand.
            ChasePrePassInput pass;
            pass.cornerMarkers = std::move(input.cornerMarkers);
            pass.textDirection = input.textDirection;
            pass.isCancelled = std::move(input.isCancelled);
            // The layout may be absent, and then pass.layout keeps its default; dereferencing
            // without the test would be undefined.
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
            // The pre-pass signals a cancelled rendering with its own exception type. It is turned
            // into the one used for export preparation, so that a cancel is not taken for a
            // failure. Other exceptions pass through unchanged.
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
    // The coordinator is given this wrapper and not the bare preparer. If it were given
    // p.preparer, exports would still be prepared, but audioExportQueue would report no mixes for
    // them and the sweep would lose sight of the files in use.
    p.mixes = std::make_unique<detail::DesktopExportMixes>(*p.preparer);
    // 7. The coordinator; it subscribes to the service's jobs.
    m_coordinator = std::make_unique<VideoExportQueueCoordinator>(VideoExportQueueCoordinator::Collaborators {
        .chaseFrames = *p.chaseFrames,
        .hydrator = *m_hydrator,
        .preparer = *p.mixes,
        .queueStore = *m_queueStore,
        .cleanupGuard = *in.cleanupGuard,
        .service = *in.exportService,
        .clock = *in.clock,
        .timers = *in.timers,
    });
    // 8. The request builder; chase-map elements only when frames can be rendered.
    m_requestBuilder = std::make_shared<VideoExportRequestBuilder>(in.chasePrerenderer != nullptr, in.defaultLayouts);
    // 9. The preflight.
    m_preflight = std::make_unique<DesktopVideoExportPreflight>(
        *in.linkStore, in.explainUnavailableFootage, DesktopVideoExportPreflight::localFileExists);
    // 10. The day-optimal preparer.
    DesktopExportSessionRepository *sessions = m_sessionRepository.get();
    // The loaders capture pointers to objects this root owns, as the preparer keeps them for later
    // calls. newExtraChannelLoader makes a fresh loader on each call, so separate preparations do
    // not share one.
    DayOptimalVideoExportPreparer::Sources sources;
    sources.loadSessions = [sessions] { return sessions->loadSessions(); };
    sources.loadClips = loadClips;
    VideoExportSessionRepository *exportSessions = m_exportSessions.get();
    sources.loadSessionStreams = DayOptimalVideoExportPreparer::sessionStreamsFrom(*exportSessions, *in.clock, *in.timers);
    sources.newExtraChannelLoader = [exportSessions] { return DayOptimalExtraChannelLoader::over(*exportSessions); };
    m_dayOptimalPreparer
        = std::make_unique<DayOptimalVideoExportPreparer>(std::move(sources), *p.catalog, *in.clock, *in.timers);
    // 11. The destinations.
    m_destinationStore = std::make_unique<DesktopExportDestinationStore>(in.supportFolder);
    // 12. The delivery follows the coordinator's display jobs.
    VideoExportQueueCoordinator *coordinator = m_coordinator.get();
    // The export service renders under "exports" in the support folder (start-up gives it that).
    m_delivery = std::make_unique<DesktopExportDestinationDelivery>(
        [coordinator](DesktopExportDestinationDelivery::JobListener listener) {
            return coordinator->watchDisplayJobs(std::move(listener));
        },
        *m_destinationStore, DesktopExportFileOperations::system(), QDir(in.supportFolder).filePath(QStringLiteral("exports")));
}

DesktopVideoExport::~DesktopVideoExport()
{
    // The delivery goes first because its job source reaches the coordinator through a raw
    // pointer. The coordinator is then disposed while the hydrator, the stores and the parts it
    // refers to still stand: members are destroyed only after this body has finished.
    m_delivery.reset();
    if (m_coordinator)
        m_coordinator->dispose();
}

SessionStorageExportActivityLoader &DesktopVideoExport::exportActivity()
{
    // Made on first use and then kept, so later callers get a reference to the same loader. It
    // refers to the coordinator and the queue store, and is valid no longer than this object.
    if (!m_exportActivity)
        m_exportActivity = videoExportQueueActivity(*m_coordinator, *m_queueStore, m_exportService, m_timers);
    return *m_exportActivity;
}

std::shared_ptr<SessionAudioExportQueue> DesktopVideoExport::audioExportQueue()
{
    // Each call makes a new adapter, but all read the same coordinator and mixes by reference.
    // Sharing ownership of the adapter does not keep those two alive, so it must not be used once
    // this object has gone.
    return std::make_shared<detail::DesktopExportAudioQueue>(*m_coordinator, *m_parts->mixes);
}

QCoro::Task<std::optional<QString>> DesktopVideoExport::retry(
    VideoExportRequestDescriptor descriptor, std::optional<QString> destinationPath)
{
    // Copied before the descriptor is moved into the hydrator; the log lines below still need it.
    const QString sessionId = descriptor.sessionId;
    auto hydrating = m_hydrator->hydrate(std::move(descriptor));
    std::optional<VideoExportPrepareRequest> request = co_await std::move(hydrating);
    if (!request) {
        videoExportRootLog().warning(QStringLiteral("Retry could not rebuild the export."), {{"session", sessionId}});
        co_return std::nullopt;
    }
    // The unfinished entries must be noted before enqueue. Afterwards the returned id is in the
    // queue either way, and nothing would tell a newly added entry from one that was already under
    // way. No suspension lies between this loop and the enqueue, so the two see the same queue.
    QSet<QString> activeIds;
    for (const VideoExportQueueEntry &entry : m_coordinator->entries()) {
        if (!isTerminal(entry.phase))
            activeIds.insert(entry.id);
    }
    const QString entryId = m_coordinator->enqueue(std::move(*request));
    // An empty id means the queue took nothing, so no destination may be recorded for it.
    if (entryId.isEmpty())
        co_return std::nullopt;
    // Joining leaves the running entry's destination alone. If "e7" is running and enqueue returns
    // "e7", joined is true and destinationPath is not written. If "e7" had already failed, it is
    // not in activeIds, so the retry counts as new and its path is recorded.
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
    // The answer only decides about a badge, so any failure to read the capabilities counts as not
    // available and is logged at debug level. Nothing is thrown to the caller.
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

namespace {

// The effective layout of the orientation first, then the built-in layouts and presets of it,
// one per layout id.
QList<std::shared_ptr<const SessionVideoLayoutDocument>> layoutChoicesOf(
    EffectiveVideoLayoutResolver &resolver, const SessionVideoLayoutLibrary &library, VideoOverlayLayoutOrientation orientation)
{
    const SessionVideoLayoutDocument effective = resolver.resolve(library, orientation).layout;
    const QList<BuiltInVideoOverlayLayout> &catalog = resolver.catalog();
    // The effective layout is put first so that it heads the choices. The choices appended after
    // it may contain the same id again, which the loop below sorts out.
    QList<SessionVideoLayoutDocument> ordered {effective};
    ordered.append(sessionVideoLayoutChoices(catalog, effective, library));

    // One entry per id: a later document with a listed id takes the earlier one's place.
    QList<std::shared_ptr<const SessionVideoLayoutDocument>> choices;
    QHash<QString, qsizetype> positions;
    for (const SessionVideoLayoutDocument &document : std::as_const(ordered)) {
        auto shared = std::make_shared<const SessionVideoLayoutDocument>(document);
        // A repeated id replaces the content but keeps the position. Ids a, b, a give two choices:
        // a with the content of the third document, then b. The effective layout's id thus stays
        // at the front even when a later document takes over its content. A position once stored
        // remains right because nothing is removed from choices.
        if (const auto at = positions.constFind(document.id); at != positions.cend()) {
            choices[*at] = std::move(shared);
        } else {
            positions.insert(document.id, choices.size());
            choices.append(std::move(shared));
        }
    }
    return choices;
}

} // namespace

QCoro::Task<QList<std::shared_ptr<const SessionVideoLayoutDocument>>> DesktopVideoExport::layoutChoices()
{
    auto loading = m_layoutRepository.loadLibrary();
    const SessionVideoLayoutLibrary library = co_await std::move(loading);
    // There is no session here to take an orientation from, so the choices are those for
    // landscape. layoutChoicesFor is the variant that looks at a session's clips.
    co_return layoutChoicesOf(m_layoutResolver, library, VideoOverlayLayoutOrientation::landscape);
}

QCoro::Task<QList<std::shared_ptr<const SessionVideoLayoutDocument>>> DesktopVideoExport::layoutChoicesFor(
    SessionRecordingSummary session)
{
    // Started together; each is awaited in turn.
    auto compositionLoad = m_compositionStore.load(session);
    auto libraryLoad = m_layoutRepository.loadLibrary();
    auto clipsLoad = m_linkStore.loadSegments(session);
    QList<SessionVideoSegment> clips;
    // Clips only help to find the orientation, so failing to read them is logged and the list
    // stays empty. The composition and the library are needed for the choices themselves, so their
    // failures reach the caller.
    try {
        clips = co_await std::move(clipsLoad);
    } catch (...) {
        const ErrorInfo error = ErrorInfo::current();
        videoExportRootLog().warning(
            QStringLiteral("Could not read the session's clips to orient its layout choices; using landscape."),
            {{"session", session.id}, {"type", error.typeName}});
    }
    const SessionVideoComposition composition = co_await std::move(compositionLoad);
    const SessionVideoLayoutLibrary library = co_await std::move(libraryLoad);
    co_return layoutChoicesOf(m_layoutResolver, library, desktopVideoLayoutOrientationFor(composition, clips));
}

QCoro::Task<DesktopVideoExportLayoutSnapshot> DesktopVideoExport::layoutSnapshotFor(
    SessionRecordingSummary session, std::optional<SessionVideoComposition> held)
{
    // Started together; each is awaited in turn.
    std::optional<QCoro::Task<SessionVideoComposition>> compositionLoad;
    // A composition held by the caller is used as it is, which lets unsaved edits count, and the
    // store is not read. The task sits in an optional because it exists only in the other case.
    if (!held)
        compositionLoad.emplace(m_compositionStore.load(session));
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
    // Not a conditional expression around co_await: the compiler mishandles its temporaries.
    SessionVideoComposition composition;
    // Exactly one branch applies: compositionLoad was filled above precisely when held is empty,
    // so dereferencing it here is valid.
    if (held)
        composition = std::move(*held);
    else
        composition = co_await std::move(*compositionLoad);
    const SessionVideoLayoutLibrary library = co_await std::move(libraryLoad);

    const VideoOverlayLayoutOrientation orientation = desktopVideoLayoutOrientationFor(composition, clips);
    const SessionVideoLayoutDocument effective = m_layoutResolver.resolve(library, orientation).layout;
    const QList<BuiltInVideoOverlayLayout> &catalog = m_layoutResolver.catalog();
    // Two steps decide the layout: the resolver picks the effective one for the orientation, and
    // the session's composition is then applied against the catalog and the library. The result is
    // a const shared document, so it can be handed around without anyone changing it.
    auto layout = std::make_shared<const SessionVideoLayoutDocument>(
        sessionEffectiveVideoLayout(catalog, composition, effective, library));
    videoExportRootLog().debug(QStringLiteral("Resolved the layout for an export started off its session page."),
        {{"session", session.id}, {"orientation", overlayWireName(orientation).toString()}, {"layout", layout->id}});
    // The snapshot returns the composition together with the layout that was derived from it, so
    // the caller has a matching pair. Both are moved out here, after the log has read the layout's
    // id.
    co_return DesktopVideoExportLayoutSnapshot {std::move(composition), std::move(layout)};
}

namespace {

// Queues the request and records where its file goes; none when the queue refuses it. A video
// already on its way to a file of its own keeps that file: one rendering is delivered once, and
// this choice's claim goes, so nothing empty is left at it.
QCoro::Task<std::optional<DesktopExportQueued>> enqueueToDestination(VideoExportQueueCoordinator &coordinator,
    DesktopExportDestinationStore &destinations, VideoExportPrepareRequest request, QString path)
{
    // Taken before enqueue, as in retry, to find out afterwards whether the id was already under
    // way. Entries that have ended are left out, so exporting the same video again after it
    // finished records the new path.
    QSet<QString> active;
    for (const VideoExportQueueEntry &entry : coordinator.entries()) {
        if (!isTerminal(entry.phase))
            active.insert(entry.id);
    }
    const QString sessionId = request.metadata.sessionId;
    const QString entryId = coordinator.enqueue(std::move(request));
    if (entryId.isEmpty())
        co_return std::nullopt;
    // Three outcomes for a joined entry. If it goes to /v/a.mp4 and the user chose /v/b.mp4, the
    // claim on b is dropped and a is returned as alreadyGoingTo. If both are /v/a.mp4, the claim
    // stays, since the running export still needs it. If no destination is recorded, control falls
    // through and the chosen path becomes its destination.
    if (active.contains(entryId)) {
        auto loading = destinations.load();
        const DesktopExportDestinations recorded = co_await std::move(loading);
        // The pointer leads into recorded, so recorded has to stay in scope while going is used.
        if (const DesktopExportDestination *going = recorded.find(entryId)) {
            if (going->path != path) {
                discardDesktopSaveClaim(path);
                videoExportRootLog().info(QStringLiteral("Export joined one already under way; its file stays where it goes."),
                    {{"entry", entryId}, {"session", sessionId}});
            }
            co_return DesktopExportQueued {entryId, going->path != path ? std::optional(going->path) : std::nullopt};
        }
    }
    // Recorded after enqueue because the entry id is the key and exists only then. The path is
    // moved here, so nothing below may read it.
    auto recording = destinations.record(entryId, std::move(path));
    co_await std::move(recording);
    co_return DesktopExportQueued {entryId, std::nullopt};
}

using DesktopExportQueueStep = std::function<QCoro::Task<std::optional<DesktopExportQueued>>(
    QString path, SessionVideoOverlayLabels labels, SessionVideoExportJobText texts)>;

// The chosen name's claim goes when nothing goes to it: no request could be built, or the
// hand-over failed on the way.
DesktopExportQueueStep givingUpTheClaimUnlessQueued(DesktopExportQueueStep queue)
{
    // Wraps a queue step so that both kinds of queue share one rule about the claimed file. When
    // the step returns an entry, the claim is left alone here: enqueueToDestination has by then
    // either recorded the path or dropped the claim itself.
    return [queue = std::move(queue)](QString path, SessionVideoOverlayLabels labels,
               SessionVideoExportJobText texts) -> QCoro::Task<std::optional<DesktopExportQueued>> {
        std::optional<DesktopExportQueued> queued;
        try {
            // The path is passed as a copy, because the two failure paths below still need it to
            // release the claim.
            auto queueing = queue(path, std::move(labels), std::move(texts));
            queued = co_await std::move(queueing);
        } catch (...) {
            // Releases the claim and then rethrows the original exception, so the caller still
            // learns of the failure.
            discardDesktopSaveClaim(path);
            throw;
        }
        if (!queued)
            discardDesktopSaveClaim(path);
        co_return queued;
    };
}

QCoro::Task<SessionPlaybackDataPtr> sharedExportPlayback(detail::DesktopSessionExportState &state,
    VideoExportSessionRepository &sessions, SessionRecordingSummary session, UnitPreferences &units,
    VideoExportSegmentLoader loadClips)
{
    // Reuses a load that is running or done and starts a new one when there is none or the last
    // one failed. Concurrent callers thus wait for one load. The state is taken by reference, so
    // the caller must keep it alive until this task ends; the callers here hold it by shared
    // pointer.
    if (!state.playback || state.playback->hasFailed())
        state.playback = SharedFuture<SessionPlaybackDataPtr>::fromTask(
            loadVideoExportPlaybackData(sessions, std::move(session), units, std::move(loadClips), false));
    // The copy is awaited and not the field, as another call may replace state.playback while this
    // one is suspended.
    const SharedFuture<SessionPlaybackDataPtr> loading = *state.playback;
    SessionPlaybackDataPtr playback = co_await loading;
    co_return playback;
}

// The snapshot an export with a visible sector-status element carries, with the all-time
// references when earlier sessions give them.
QCoro::Task<std::optional<SessionVideoSectorTimingSnapshot>> exportSectorTiming(
    std::optional<DesktopSectorTimingResolution> kept, SessionPlaybackDataPtr playback, SessionRecordingSummary session,
    LiveSectorHistoryLoader *history, const RuntimeTrackCatalog *catalog)
{
    DesktopSectorTimingResolution timing;
    // Prefers the timing already found by the optimal-lap work. It is empty when that work has not
    // finished or had failed, and then the snapshot is resolved now. kept is this coroutine's own
    // copy, so moving from it leaves the screen's state intact.
    if (kept) {
        timing = std::move(*kept);
    } else {
        auto resolving
            = resolveDesktopSectorTimingSnapshot(sectorTimingExportScope(), playback, session, false, catalog);
        timing = co_await std::move(resolving);
    }
    // The session is moved only in this last call; the resolving above needed it too.
    auto adding = desktopSectorTimingWithHistory(std::move(timing), sectorTimingExportScope(), std::move(session), history);
    std::optional<SessionVideoSectorTimingSnapshot> withHistory = co_await std::move(adding);
    co_return withHistory;
}

} // namespace

QCoro::Task<DesktopExportHandOver> DesktopVideoExport::prepareHandOver(SessionRecordingSummary session,
    SessionVideoExportTarget target, bool dayOptimal, std::shared_ptr<const SessionVideoLayoutDocument> layout,
    ExportState state)
{
    DesktopExportHandOver handOver;
    std::optional<DayOptimalVideoExportPreparation> preparation;
    // The hand-over does not start a preparation. One that is missing, still running or failed
    // gives a blocker, so a day-optimal lap is never queued from a result the footage check has
    // not produced. The test comes before any loading, so this case ends quickly.
    if (dayOptimal) {
        // Only a preparation already made for the footage check is exported.
        if (!state->preparation || !state->preparation->isReady() || state->preparation->hasFailed()) {
            handOver.check.blocker = DesktopExportCheckBlocker::optimalLapUnavailable;
            co_return handOver;
        }
        const SharedFuture<DayOptimalVideoExportPreparation> kept = *state->preparation;
        DayOptimalVideoExportPreparation prepared = co_await kept;
        preparation = std::move(prepared);
    }
    // Loaded anew for this hand-over and not taken from state->playback, so the export carries the
    // session as it can be read now.
    auto loadingPlayback = loadVideoExportPlaybackData(*m_exportSessions, session, m_units, m_loadClips);
    SessionPlaybackDataPtr playback = co_await std::move(loadingPlayback);
    auto loadingComposition = m_compositionStore.load(session);
    const SessionVideoComposition composition = co_await std::move(loadingComposition);
    // A caller without a layout of its own passes null, and the session's current one is resolved.
    // After this block layout is not null, which the dereference below depends on.
    if (!layout) {
        auto snapshotting = layoutSnapshotFor(session);
        const DesktopVideoExportLayoutSnapshot snapshot = co_await std::move(snapshotting);
        layout = snapshot.layout;
    }
    // The layout as the export will draw it, including the choice about the intro title. The
    // re-check and the request both use exportLayout from here on; using layout in one of them
    // would check something other than what is rendered.
    auto exportLayout = std::make_shared<const SessionVideoLayoutDocument>(
        m_requestBuilder->resolveExportLayout(composition, *layout, *playback, target.startWithIntroTitle));

    // The queue step runs after the user has picked a file, long after this coroutine has
    // returned, so it captures what it needs here. The builder is shared and stays alive with the
    // closure. The coordinator and the destinations are raw pointers into this root.
    std::shared_ptr<VideoExportRequestBuilder> builder = m_requestBuilder;
    VideoExportQueueCoordinator *coordinator = m_coordinator.get();
    DesktopExportDestinationStore *destinations = m_destinationStore.get();
    if (preparation) {
        // Unlike the check on the screen, this one is given the export layout as well, so what it
        // finds can differ from the earlier answer.
        const DesktopVideoExportPreflightResult result
            = m_preflight->checkDayOptimal(session, *preparation, exportLayout.get());
        handOver.check = desktopExportFootageCheckOf(result);
        handOver.check.dayOptimal = dayOptimalSummaryOf(*preparation);
        handOver.contributors = preparation->contributingSessionCount();
        // With a blocker, queue stays empty. A caller has to look at check.blocker first, because
        // calling an empty std::function throws.
        if (handOver.check.blocker)
            co_return handOver;
        // The contributors and the summary have been read above, since the preparation is emptied
        // by this move.
        DayOptimalVideoExportPreparation prepared = std::move(*preparation);
        // A coroutine lambda reads its captures from the closure object, not from its own frame.
        // The hand-over, or a copy of queue, must therefore be kept until the returned task has
        // finished.
        handOver.queue = givingUpTheClaimUnlessQueued([builder, coordinator, destinations, playback, exportLayout, session, prepared](QString path,
                             SessionVideoOverlayLabels labels,
                             SessionVideoExportJobText texts) -> QCoro::Task<std::optional<DesktopExportQueued>> {
            auto building = buildDayOptimalVideoExportRequest(
                session, playback, exportLayout, std::move(labels), prepared, *builder, std::move(texts));
            std::optional<VideoExportPrepareRequest> request = co_await std::move(building);
            // No request means nothing to enqueue. Returning none lets the wrapper release the
            // claimed file name.
            if (!request)
                co_return std::nullopt;
            auto queueing = enqueueToDestination(*coordinator, *destinations, std::move(*request), std::move(path));
            const std::optional<DesktopExportQueued> queued = co_await std::move(queueing);
            co_return queued;
        });
        co_return handOver;
    }

    DesktopVideoExportPreflight::CheckOptions options;
    // The check is told the main camera and the playback data of this very export, so it judges
    // the footage that will really be used.
    options.mainCameraSourceId = exportLayout->mainCameraSourceId;
    options.playbackData = playback;
    auto checking = m_preflight->check(session, target, options);
    const DesktopVideoExportPreflightResult result = co_await std::move(checking);
    handOver.check = desktopExportFootageCheckOf(result);
    if (handOver.check.blocker)
        co_return handOver;

    LiveSectorHistoryLoader *history = m_sectorHistory;
    const RuntimeTrackCatalog *catalog = m_parts->catalog;
    // The state is captured by shared pointer, so its timing is still there after the screen has
    // closed. It is read when the step runs: timing found between the preparation and the choice
    // of a file is used as well.
    handOver.queue = givingUpTheClaimUnlessQueued([builder, coordinator, destinations, playback, exportLayout, session, target, state, history,
                         catalog](QString path, SessionVideoOverlayLabels labels,
                         SessionVideoExportJobText texts) -> QCoro::Task<std::optional<DesktopExportQueued>> {
        const VideoExportRequestBuilder::CornerMarkerProvider markers = [playback] {
            // Corner detection needs more than two positioned samples. Two rows give an empty
            // list, three go to the detector.
            const GpsSampleList &rows = playback->positionedGpsSamples();
            return rows.size() > 2 ? detectCornerSpeedMarkersForPlayback(playback, rows, false)
                                   : std::vector<CornerSpeedMarker>();
        };
        std::optional<SessionVideoSectorTimingSnapshot> sectors;
        // Sector timing can mean resolving splits and reading earlier sessions, so it is worked
        // out only when the layout has an element that shows it. Otherwise sectors stays empty in
        // the request.
        if (VideoExportRequestBuilder::hasSectorStatusWidget(*exportLayout)) {
            auto timing = exportSectorTiming(state->timing, playback, session, history, catalog);
            sectors = co_await std::move(timing);
        }
        // This builder returns a request outright, so a result of none on this path comes from the
        // queue refusing it.
        VideoExportPrepareRequest request = builder->buildRequest(
            markers, exportLayout, labels, playback, std::move(sectors), session, target, texts);
        auto queueing = enqueueToDestination(*coordinator, *destinations, std::move(request), std::move(path));
        const std::optional<DesktopExportQueued> queued = co_await std::move(queueing);
        co_return queued;
    });
    co_return handOver;
}

QCoro::Task<DesktopSessionOptimalLaps> DesktopVideoExport::resolveOptimalLaps(
    SessionRecordingSummary session, ExportState state)
{
    DesktopSessionOptimalLaps found;
    auto loadingPlayback = sharedExportPlayback(*state, *m_exportSessions, session, m_units, m_loadClips);
    const SessionPlaybackDataPtr playback = co_await std::move(loadingPlayback);
    auto resolving
        = resolveDesktopSectorTimingSnapshot(sectorTimingExportScope(), playback, session, true, m_parts->catalog);
    DesktopSectorTimingResolution timing = co_await std::move(resolving);
    // Without an optimal lap the plan stays empty and the reason keeps its default "none". Such a
    // session is recognised by the missing plan, not by the reason.
    if (timing.optimalLap) {
        const std::vector<SessionLapSummary> laps(session.laps.begin(), session.laps.end());
        found.sessionOptimalPlan = buildOptimalLapVideoPlan(*timing.optimalLap, laps);
        found.unavailableReason = exportOptimalLapReasonName(timing.optimalLap->unavailableReason);
    }
    // Must be read before timing is moved into the state below, or the split lines would be gone.
    found.hasSectorSplitLines = !timing.splitLines.empty();
    // A failed resolution is not kept, so the queue step tries again and does not reuse the
    // failure. It is stored before the candidates are loaded, so it remains even if that load
    // throws.
    if (!timing.failed)
        state->timing = std::move(timing);
    auto loading = m_dayOptimalPreparer->loadCandidates(std::move(session));
    found.dayOptimalCandidates = co_await std::move(loading);
    // Kept for prepareDayOptimal, which then skips its own load. The flag is set only after the
    // list has arrived, so a load that throws leaves it unset and is repeated.
    state->candidates = found.dayOptimalCandidates;
    state->candidatesLoaded = true;
    co_return found;
}

QCoro::Task<DayOptimalVideoExportPreparation> DesktopVideoExport::prepareDayOptimal(
    SessionRecordingSummary session, ExportState state)
{
    auto loadingPlayback = sharedExportPlayback(*state, *m_exportSessions, session, m_units, m_loadClips);
    const SessionPlaybackDataPtr playback = co_await std::move(loadingPlayback);
    // The preparation can run before or without resolveOptimalLaps, so it loads the candidates
    // itself when nobody has. Both store the result in the same place.
    if (!state->candidatesLoaded) {
        auto loading = m_dayOptimalPreparer->loadCandidates(session);
        state->candidates = co_await std::move(loading);
        state->candidatesLoaded = true;
    }
    // A copy, because resolveOptimalLaps may replace the list in the state while this coroutine is
    // suspended. The fingerprint, the analysis and the preparation have to speak of the same
    // sessions.
    const QList<SessionRecordingSummary> candidates = state->candidates;
    const QString fingerprint
        = dayOptimalSessionsFingerprint(std::vector<SessionRecordingSummary>(candidates.begin(), candidates.end()));
    // Reuses the split lines of the optimal-lap work when there are any. If that work has not
    // finished or failed, the list is empty and the analysis gets no kept lines. The loader below
    // ignores its argument and returns this list each time.
    std::vector<TrackSectorSplitLine> keptLines;
    if (state->timing)
        keptLines = state->timing->splitLines;
    DayOptimalVideoExportPreparer::SplitLineLoader splitLines
        = [keptLines](std::vector<DayOptimalSessionInput>) -> QCoro::Task<std::vector<TrackSectorSplitLine>> {
        co_return keptLines;
    };
    // The closing callback holds the state by shared pointer, so it can still be asked after the
    // screen has released its services. It turns true once the screen's disposed callback has run.
    auto analyzing = m_dayOptimalPreparer->analyze(
        session, dayOptimalStreamsOf(playback), m_lapCache, candidates, fingerprint, [state] { return state->closed; },
        std::move(splitLines));
    std::optional<DayOptimalLapAnalysis> analysis = co_await std::move(analyzing);
    // Failed without an analysis. dayOptimalPreparation takes the missing analysis as a sign to
    // forget this result and try again on the next call.
    if (!analysis)
        co_return DayOptimalVideoExportPreparation::failed(
            DayOptimalVideoExportIssue::analysisUnavailable, std::nullopt);

    DayOptimalVideoExportPreparation preparation;
    if (analysis->optimal.isAvailable) {
        // Local pointers are captured and not this, so the loader depends on nothing but these
        // collaborators. The unit preferences are a reference member, hence the address.
        VideoExportSessionRepository *sessions = m_exportSessions.get();
        UnitPreferences *units = &m_units;
        const VideoExportSegmentLoader loadClips = m_loadClips;
        DayOptimalVideoExportPreparer::SessionLoader loadSession
            = [sessions, units, loadClips](SessionRecordingSummary summary) {
                  return loadDayOptimalExportSession(false, *sessions, std::move(summary), *units, loadClips);
              };
        // The anchor session is loaded by the same function as the other contributors, so its data
        // has been put together in the same way as theirs.
        auto loadingOwn = loadDayOptimalExportSession(false, *sessions, session, m_units, m_loadClips);
        const DayOptimalExportSession own = co_await std::move(loadingOwn);
        auto preparing
            = m_dayOptimalPreparer->prepare(*analysis, session, own.playbackData, candidates, std::move(loadSession));
        DayOptimalVideoExportPreparation prepared = co_await std::move(preparing);
        preparation = std::move(prepared);
    } else {
        // The analysis goes along with the failure, so the reason why no optimal lap is available
        // reaches the log. Because an analysis is present, the result is also kept for later calls
        // unless it counts as transient.
        preparation
            = DayOptimalVideoExportPreparation::failed(DayOptimalVideoExportIssue::analysisUnavailable, *analysis);
    }
    // Once the screen has closed the result is returned without the log entry, as the work may
    // have been stopped halfway and its numbers would mislead.
    if (state->closed)
        co_return preparation;
    const std::optional<qint64> headline = headlineDayOptimalLapMs(preparation);
    videoExportRootLog().info(QStringLiteral("Day optimal prepared for export."),
        {{"session", session.id}, {"day_sessions", candidates.size()},
            {"contributors", preparation.contributingSessionCount()},
            {"issue", preparation.issue ? dayOptimalVideoExportIssueName(*preparation.issue) : QStringLiteral("none")},
            {"reason",
                exportOptimalLapReasonName(
                    preparation.analysis ? preparation.analysis->optimal.unavailableReason : std::nullopt)},
            {"video_optimal", preparation.videoOptimalComposite().has_value()},
            {"day_optimal_lap_ms", headline ? Json(*headline) : Json()}});
    co_return preparation;
}

QCoro::Task<DayOptimalVideoExportPreparation> DesktopVideoExport::dayOptimalPreparation(
    SessionRecordingSummary session, ExportState state)
{
    // Shared while it runs; a failed or transient one is tried again on the next call.
    if (!state->preparation)
    {
        // The state is held by the body as well, so it outlives the screen for as long as the work
        // runs. The body also uses this, which must stay alive for the same time.
        std::function<QCoro::Task<DayOptimalVideoExportPreparation>()> body = [this, session, state] {
            return prepareDayOptimal(session, state);
        };
        state->preparation = SharedFuture<DayOptimalVideoExportPreparation>::fromTask(
            PerformanceMonitor::trace(QStringLiteral("desktop_video_export_day_optimal"), std::move(body)));
    }
    // Each caller waits on its own copy and compares it before it clears the field. Say A and B
    // wait on one failed run: A clears it and a new call starts a second run. B then finds that
    // the field no longer equals its copy and leaves the second run alone.
    const SharedFuture<DayOptimalVideoExportPreparation> running = *state->preparation;
    try {
        DayOptimalVideoExportPreparation preparation = co_await running;
        // Cleared are results without an analysis and those whose analysis is transient. A lasting
        // answer is kept even when it carries an issue, so it is not worked out again on each
        // check. The caller gets this preparation in either case.
        const bool transient = preparation.analysis && isTransientDayOptimalAnalysis(*preparation.analysis);
        if ((transient || !preparation.analysis) && state->preparation == running)
            state->preparation.reset();
        co_return preparation;
    } catch (...) {
        // An exception also clears the shared run before it is passed on. Without that, later
        // calls would await the same failed future and could never recover.
        if (state->preparation == running)
            state->preparation.reset();
        throw;
    }
}

QCoro::Task<DesktopExportFootageCheck> DesktopVideoExport::checkDayOptimal(
    SessionRecordingSummary session, ExportState state)
{
    auto preparing = dayOptimalPreparation(session, state);
    const DayOptimalVideoExportPreparation preparation = co_await std::move(preparing);
    const DesktopVideoExportPreflightResult result = m_preflight->checkDayOptimal(session, preparation);
    DesktopExportFootageCheck check = desktopExportFootageCheckOf(result);
    // The summary is attached even when the check found a blocker, so the screen can still show
    // the time and the substitutions beside it.
    check.dayOptimal = dayOptimalSummaryOf(preparation);
    co_return check;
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
    s.lapsNotCovered = [preflight](SessionRecordingSummary session) { return preflight->lapsNotCovered(std::move(session)); };
    // Each call makes a fresh state, so two bundles share nothing. The state does not record which
    // session its playback, candidates and preparation belong to, so one bundle must be used with
    // one session; a second session would get the first one's results.
    auto state = std::make_shared<detail::DesktopSessionExportState>();
    s.checkDayOptimal
        = [this, state](SessionRecordingSummary session) { return checkDayOptimal(std::move(session), state); };
    s.explainMissingSources =
        [preflight](DesktopExportFootageCheck check) -> QCoro::Task<std::optional<DesktopExportFootageUnavailability>> {
        // The explanation works from the check the view model kept, turned back into a preflight
        // result, so the footage is not checked a second time.
        auto explaining = preflight->explainMissingSources(desktopVideoExportPreflightResultOf(check));
        const std::optional<LinkedFootageUnavailability> leading = co_await std::move(explaining);
        co_return footageUnavailabilityOf(leading);
    };
    s.resolveOptimalLaps = [this, state](SessionRecordingSummary session) {
        // The closure holds the session and the state by value, since the traced body may still be
        // running after this lambda has returned.
        std::function<QCoro::Task<DesktopSessionOptimalLaps>()> body = [this, state, session] {
            return resolveOptimalLaps(session, state);
        };
        return PerformanceMonitor::trace(QStringLiteral("desktop_video_export_optimal_laps"), std::move(body));
    };
    s.prepareHandOver = [this, state](SessionRecordingSummary session, SessionVideoExportTarget target, bool dayOptimal,
                            std::shared_ptr<const SessionVideoLayoutDocument> layout) {
        return prepareHandOver(std::move(session), std::move(target), dayOptimal, std::move(layout), state);
    };
    s.exportFileName = desktopVideoExportSuggestedName;
    // Only sets a flag. Running day-optimal work asks for it and stops by itself; the shared
    // pointer keeps the state valid until that has happened.
    s.disposed = [state] { state->closed = true; };
    return s;
}

DesktopDayExportServices DesktopVideoExport::dayExportServices()
{
    DesktopDayExportServices s;
    // Takes just the plain check from a temporary bundle. That callback captures the preflight and
    // not the shared state, so nothing of the bundle stays behind.
    s.check = sessionExportServices().check;
    const RuntimeTrackCatalog *catalog = m_parts->catalog;
    s.dayOf = [catalog](const SessionRecordingSummary &anchor, const QList<SessionRecordingSummary> &sessions) {
        return dayOptimalLapDayOf(anchor, sessions, *catalog);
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
    // Each model gets its own service bundle and with it its own state, so several sessions of a
    // day can be checked side by side without mixing up their preparations.
    s.createSessionModel = [this](SessionRecordingSummary session, DesktopExportLayoutSnapshot snapshot,
                               DesktopSessionExportOptions options) {
        return std::make_shared<DesktopSessionExportViewModel>(
            sessionExportServices(), std::move(snapshot), std::move(session), options);
    };
    s.claimIn = [](QString folder, QString fileName) {
        return claimDesktopSaveDestinationIn(std::move(folder), std::move(fileName));
    };
    return s;
}

namespace {

// The panels open where the last export went, so a series of exports lands in one folder.
QCoro::Task<QString> lastVideoExportFolder(DesktopExportDestinationStore *store)
{
    auto loading = store->load();
    const DesktopExportDestinations recorded = co_await std::move(loading);
    QList<QString> paths;
    // Passes on the paths of all recorded destinations and leaves the choice of folder to
    // desktopLastExportFolder. With no recorded export the list is empty.
    for (const auto &[entryId, destination] : recorded.entries())
        paths.append(destination.path);
    co_return desktopLastExportFolder(paths);
}

QCoro::Task<std::optional<QString>> chooseVideoExportFile(
    DesktopExportDestinationStore *store, QString title, QString suggestedName)
{
    auto finding = lastVideoExportFolder(store);
    const QString folder = co_await std::move(finding);
    auto choosing = chooseDesktopSaveDestination(
        DesktopFilePanels::system(nullptr, folder), std::move(title), std::move(suggestedName));
    const std::optional<DesktopSaveDestination> chosen = co_await std::move(choosing);
    // Cancelling the panel gives none, which callers must treat as a choice not to export and not
    // as an error.
    if (!chosen)
        co_return std::nullopt;
    co_return copyOf(chosen->path);
}

QCoro::Task<std::optional<QString>> chooseVideoExportFolder(DesktopExportDestinationStore *store, QString title)
{
    auto finding = lastVideoExportFolder(store);
    const QString folder = co_await std::move(finding);
    auto choosing = chooseDesktopSaveFolder(DesktopFilePanels::system(nullptr, folder), std::move(title));
    co_return co_await std::move(choosing);
}

} // namespace

QString desktopVideoExportSuggestedName(
    const SessionRecordingSummary &session, const SessionVideoExportTarget &target, bool dayOptimal)
{
    // Takes the name from the timeline builder, so the suggestion follows the builder's own naming
    // for the same session, target and kind of lap. It is a plain function without state and can
    // be passed directly as exportFileName.
    return SessionVideoOverlayTimelineBuilder::exportFileName(session.id, target, dayOptimal);
}

DesktopVideoExportDialogServices DesktopVideoExport::dialogServices()
{
    DesktopVideoExportDialogServices s;
    s.fastExportAvailable = [this] { return fastExportAvailable(); };
    // The two choosers need the store alone, so they capture a pointer to it. That store belongs
    // to this root and has to outlive any panel opened through these services.
    DesktopExportDestinationStore *store = m_destinationStore.get();
    s.chooseSaveDestination = [store](QString title, QString suggestedName) {
        return chooseVideoExportFile(store, std::move(title), std::move(suggestedName));
    };
    s.chooseSaveFolder = [store](QString title) { return chooseVideoExportFolder(store, std::move(title)); };
    s.jobTexts = [](const AppLocalizations &l10n) { return buildVideoExportJobText(l10n); };
    s.showDayOptimalInfo = showDesktopDayOptimalInfo;
    return s;
}

} // namespace quintrel
