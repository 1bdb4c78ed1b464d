/*
 * Sets up what works on recorded sessions once the library and footage services stand: video
 * export with its sector history, the sources of comparison laps, and the background task model.
 * With s.ready it gathers the export inputs, resolves the export from them and ties its job
 * changes to the library; without it those parts stay empty and only the import side feeds the
 * task model. What it builds is owned by s and linked by raw pointers, so the pointees in s must
 * outlive their users.
 */
#include "apps/desktop/app/startup_export_stage.h"

#include "apps/desktop/app/desktop_startup_services.h"
#include "apps/desktop/features/export/desktop_sector_timing.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/features/session_video/data/session_storage_export_activity_loader.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/video_export/presentation/video_export_queue_coordinator.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_overlay/features/chase_map/data/desktop_chase_frame_prerenderer.h"

#include <QtCore/QStandardPaths>

namespace quintrel {

void buildStartupExport(DesktopStartupServices &s, DesktopStartupWiring &wiring)
{
    // Dereferenced only with s.ready or with a video export, which is itself resolved only when
    // s.ready holds.
    DesktopCloudSessionLibrary *library = s.library.get();
    // 53. Video export: none without ffmpeg or the library's playback source.
    s.codecStore = std::make_unique<PreferencesVideoExportCodecStore>(*s.preferences);
    s.compositions = std::make_unique<FileSessionVideoCompositionStore>(s.supportFolder);
    // 49 and 53. The sector history and the video export read sessions through the library's
    // playback source, which local mode has none of.
    if (s.ready) {
        DesktopVideoExport::Inputs exportInputs;
        exportInputs.chasePrerenderer = &s.chaseMap->prerenderer();
        exportInputs.cleanupGuard = &s.exportGuard;
        exportInputs.codecStore = s.codecStore.get();
        exportInputs.compositionStore = s.compositions.get();
        LinkStoreSessionVideoClipResolver *resolver = s.clipResolver.get();
        exportInputs.explainUnavailableFootage = [resolver](QList<SessionVideoSegment> clips) {
            return resolver->explainUnavailableFootage(std::move(clips));
        };
        // Takes the address of the held object, so s.overlayLayouts must hold one by now.
        exportInputs.overlayLayouts = &*s.overlayLayouts;
        exportInputs.defaultLayouts = &s.defaultLayouts;
        exportInputs.loadSessions = [library] { return library->loadSessions(); };
        exportInputs.linkStore = s.videoLinks.get();
        // The probe is captured as a shared pointer, so it lives as long as this closure even when
        // wiring is gone; the neighbouring closures hold plain pointers into s.
        exportInputs.probeVideo = [metadataProbe = wiring.metadataProbe](QString path) { return metadataProbe->probe(std::move(path)); };
        exportInputs.playbackDataSource = &library->playbackDataSource();
        // The all-time sector references of exports come from the library's earlier sessions.
        s.sectorHistory = std::make_unique<LiveSectorHistoryLoader>(
            std::make_shared<DesktopSectorHistorySessions>(
                [library] { return library->loadSessions(); }, [library] { return library->confirmComplete(); },
                library->playbackDataSource()),
            RuntimeTrackCatalog::shared(),
            [](QList<SessionRecordingSummary> sessions) { return accountVisibleSessions(std::move(sessions)); });
        // The loader is built before its address is taken; s keeps it alive for the exports.
        exportInputs.sectorHistory = s.sectorHistory.get();
        exportInputs.exportService = s.exportService.get();
        exportInputs.audioPreparer = s.audioExport.get();
        exportInputs.settings = s.settings.get();
        exportInputs.supportFolder = s.supportFolder;
        exportInputs.chaseFrameFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        // The separate unit preferences win when there are any, otherwise the settings serve. The
        // cast gives both arms of the choice one pointer type. The audio import of the footage
        // stage chooses the same way.
        exportInputs.units = s.unitPreferences ? static_cast<UnitPreferences *>(s.unitPreferences.get()) : s.settings.get();
        exportInputs.clock = &s.clock;
        exportInputs.timers = &s.timers;
        // May come back null, which the tests below allow for. From here on the audio import
        // closure of the footage stage finds an export service to read telemetry with; before this
        // it answers with an empty list.
        s.videoExport = DesktopVideoExport::resolve(std::move(exportInputs));
    }
    if (DesktopVideoExport *exports = s.videoExport.get()) {
        if (SessionAudioRuntime *audio = s.sessionAudio.get())
            audio->protectExports(exports->audioExportQueue());
        // Deletions wait for exports: every change of the display jobs is an event for them.
        BroadcastStream<std::monostate> *events = &s.exportEvents;
        // The job list is dropped and a bare event published: whoever listens asks again through
        // the loader attached below, so the answer is current and not the one of the event. The
        // subscription is kept in s.
        s.exportEventFeed = exports->coordinator().watchDisplayJobs(
            [events](const SessionVideoExportJobList &) { events->publish(std::monostate {}); });
        library->attachVideoExportActivity(
            {events, [exports] { return exports->exportActivity().load(); }});
    }

    // 52. Where comparison laps come from: the library, and friends' shared sessions when the
    // community's shares and profiles can be read.
    std::optional<AddComparisonLapSources> &comparisonSources = wiring.comparisonSources;
    // In local mode the optional in wiring stays empty, which tells later code that there are no
    // sources at all.
    if (s.ready) {
        AddComparisonLapSources &sources = comparisonSources.emplace();
        sources.loadSessions = [library] { return library->loadSessions(); };
        sources.playbackDataSource = &library->playbackDataSource();
        sources.catalog = &RuntimeTrackCatalog::shared();
        // Without a community the two friends' repositories are left unset, and only the user's
        // own library is offered.
        if (s.community) {
            sources.dataShares = s.community->repositories().dataShareRepository.get();
            sources.profiles = s.community->repositories().profileRepository.get();
        }
    }
    // Emptiness is tested before the members are read. Local mode logs own_library false and
    // friends false; a ready start without a community logs true and false.
    AppLog::of("desktop.lap_analysis")
        .info(QStringLiteral("Comparison-lap sources resolved."),
            Json {{"own_library", comparisonSources.has_value()},
                {"friends", comparisonSources && comparisonSources->dataShares && comparisonSources->profiles}});

    // 54. The background task model over the import queue and, when there is one, the export queue.
    s.taskHistory = std::make_unique<BackgroundTaskHistoryStore>(s.supportFolder);
    // Comes before the task model, which takes s.exportTasks as a plain pointer once: null there
    // means no export queue for the whole run.
    if (DesktopVideoExport *exports = s.videoExport.get()) {
        FfmpegVideoExportService *service = s.exportService.get();
        s.exportTasks = std::make_unique<DesktopVideoExportTasks>(*exports,
            [service](std::optional<QString> fileName) { return service->openSavedExport(std::move(fileName)); });
    }
    // Needs no backend, so imports show as tasks in local mode too.
    s.importTasks = std::make_unique<DesktopImportTaskSource>(*s.sessionImport);
    s.backgroundTasks = std::make_unique<DesktopBackgroundTasks>(
        *s.importTasks, *s.taskHistory, s.exportTasks.get(), s.clock, s.fileRevealer);
    // This function is no coroutine and cannot await the start, so the task is handed to a shared
    // future and the stage returns without waiting for it.
    SharedFuture<>::fromTask(s.backgroundTasks->start());
    // Finished work is shown in the window only; the system's notification centre is not used.
    AppLog::of("background_tasks.notify").info(QStringLiteral("System notifications resolved."), Json {{"enabled", false}});
}

} // namespace quintrel
