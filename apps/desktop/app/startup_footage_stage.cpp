#include "apps/desktop/app/startup_footage_stage.h"

#include "apps/desktop/app/desktop_startup_services.h"
#include "apps/desktop/features/session_video/session_audio_activity.h"
#include "apps/desktop/platform/desktop_host.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/features/video_export/data/video_export_playback_loader.h"
#include "quintrel_core/features/video_sync/data/gopro_header_clock.h"

namespace quintrel {

void buildStartupFootage(DesktopStartupServices &s, DesktopHost &host, DesktopStartupWiring &wiring)
{
    wiring.metadataProbe = std::make_shared<const Mp4VideoMetadataProbe>(
        std::make_shared<const Mp4DisplayFrameProbe>(headerClockResolvingMp4Probe()));
    const std::shared_ptr<const Mp4VideoMetadataProbe> &metadataProbe = wiring.metadataProbe;
    s.videoLinks = std::make_unique<FileSessionVideoLinkStore>(s.exportGuard, metadataProbe, s.videoGate, s.supportFolder);
    // 42. The clip resolver: linked footage checked through the volume storage's readers.
    {
        FileSessionVideoLinkStore *links = s.videoLinks.get();
        DesktopFolderVolumeStorage *volumes = s.folderVolumes.get();
        s.clipResolver = std::make_unique<LinkStoreSessionVideoClipResolver>(*links,
            [links](const QString &key, const QString &path) { return links->isManagedVideoPath(key, path); },
            [volumes](QString path) { return volumes->resolveLinkedFilePath(std::move(path)); },
            [volumes](QList<LinkedFootageQuery> missing, QStringList exclude) {
                return volumes->relocateLinkedFiles(std::move(missing), std::move(exclude));
            },
            [volumes](QStringList paths) { return volumes->classifyUnavailableLinkedFiles(std::move(paths)); },
            s.supportFolder);
    }
    // 43. The import queue for the whole run with the long-lived folder service and a builder of
    // fresh ones for folder scans; picked files are copied into the session folders.
    // The host answers for the storage that holds the support folder.
    s.importStorageUsage = std::make_unique<ChannelPhoneStorageUsageProvider>(host.runtimeChannel());
    auto folderServices = desktopFolderServiceBuilder(*s.folderVolumes, *s.videoLinks, *s.importStorageUsage);
    s.sessionImport = std::make_unique<DesktopSessionImport>(DesktopSessionImport::Collaborators {s.videoLinks.get(),
        s.folderVolumes.get(), s.importStorageUsage.get(), metadataProbe, &s.clock, folderServices, folderServices(),
        s.folderVolumes.get()});
    // 41. Poster frames (with ffmpeg), and the footage relinks, locating and offline copies of the queue.
    s.footage = createDesktopFootageServices(wiring.ffmpeg, s.timers, s.clock, s.supportFolder, *s.videoLinks, *s.folderVolumes,
        *s.importStorageUsage, *s.sessionImport, *s.clipResolver);
    s.goProImport = std::make_unique<GoProMediaImportService>(GoProMediaImportService::Collaborators {
        s.goProScanner.get(), s.videoLinks.get(), s.importStorageUsage.get(), &s.timers, &s.clock, {}});
    s.sessionImport->setCamera(s.goProImport.get());
    // A recording matched from a folder without a clock is placed against the session's telemetry,
    // read when it is imported (the export service that reads it comes up later in this start).
    auto audioActivity = [services = &s](SessionRecordingSummary session) -> QCoro::Task<std::vector<SessionActivitySignal>> {
        DesktopVideoExport *exports = services->videoExport.get();
        FileSessionVideoLinkStore *links = services->videoLinks.get();
        UnitPreferences *units = services->unitPreferences ? static_cast<UnitPreferences *>(services->unitPreferences.get())
                                                           : services->settings.get();
        if (!exports || !links || !units)
            co_return std::vector<SessionActivitySignal> {};
        // The import waits on the UI loop: its vehicle rows are processed a slice at a time.
        auto loading = loadVideoExportPlaybackData(exports->exportSessions(), std::move(session), *units,
            [links](SessionRecordingSummary s) { return links->loadSegments(std::move(s)); }, false,
            VideoPlaybackSlicing {services->clock, services->timers, QStringLiteral("audio_import")});
        const SessionPlaybackDataPtr data = co_await std::move(loading);
        co_return data ? sessionAudioActivitySignals(*data) : std::vector<SessionActivitySignal> {};
    };
    {
        DesktopFolderVolumeStorage *volumes = s.folderVolumes.get();
        s.dayImport = std::make_unique<DesktopDayImport>(DesktopDayImport::Collaborators {s.sessionImport.get(),
            s.goProImport.get(), s.videoLinks.get(), s.footage->footage.get(), s.footage->recovery.get(),
            [volumes](QString path) { return volumes->resolveLinkedFilePath(std::move(path)); },
            desktopFolderAudioImporter(audioActivity)});
    }
    attachDesktopSessionFootageImport(*s.footage, *s.sessionImport, *s.folderVolumes, s.goProImport.get(),
        [day = s.dayImport.get()] { return day->dayScanFolder(); }, audioActivity);
}

} // namespace quintrel
