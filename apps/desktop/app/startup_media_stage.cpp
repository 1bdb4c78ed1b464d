#include "apps/desktop/app/startup_media_stage.h"

#include "apps/desktop/app/desktop_session_audio.h"
#include "apps/desktop/app/desktop_startup_services.h"
#include "apps/desktop/features/media_import/desktop_day_camera.h"
#include "apps/desktop/platform/desktop_host.h"
#include "apps/desktop/platform/file_manager_reveal.h"
#include "quintrel_core/features/video_sync/data/gopro_header_clock.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_setup.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_export_service.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

namespace quintrel {

namespace {

// chase_map_tiles/ below the application cache folder, or none: tiles then stay in memory.
std::optional<QString> chaseMapTileDirectory()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache)) {
        AppLog::of("desktop.chase_map")
            .warning(QStringLiteral("No cache directory for chase map tiles; keeping them in memory."),
                Json {{"error", cache.isEmpty() ? "NoCacheLocation" : "FileSystemException"}});
        return std::nullopt;
    }
    return QDir(cache).filePath(QStringLiteral("chase_map_tiles"));
}

} // namespace

void buildStartupMedia(DesktopStartupServices &s, DesktopHost &host, DesktopStartupWiring &wiring)
{
    const QDir support(s.supportFolder);
    // 26-27. ffmpeg, and with it the export engine over the exports folder, the clip audio
    // extractor and session audio.
    wiring.ffmpeg = locateFfmpegExecutable(QCoreApplication::applicationDirPath());
    const std::optional<QString> &ffmpeg = wiring.ffmpeg;
    if (ffmpeg) {
        s.exportService = std::make_unique<FfmpegVideoExportService>(support.filePath(QStringLiteral("exports")), *ffmpeg,
            FfmpegVideoExportService::Collaborators {
                .clock = s.clock, .timers = s.timers, .reveal = revealInFileManager});
        s.audioExtractor
            = std::make_unique<FfmpegVideoAudioExtractor>(*ffmpeg, FfmpegVideoAudioExtractor::runProcess(s.timers));
    }
    AppLog::of("desktop.video_export")
        .info(QStringLiteral("Desktop export engine resolved."),
            Json {{"engine", s.exportService ? "bundled_ffmpeg" : "none"}});
    s.sessionAudio = createDesktopSessionAudio(
        s.audioExtractor ? ffmpeg : std::nullopt, wiring.currentUid, s.supportFolder, s.timers);
    SessionAudioRuntime::setInstance(s.sessionAudio.get());
    s.audioExport = createDesktopSessionAudioExport(s.sessionAudio.get(), ffmpeg, s.timers, s.clock);
    // 27. Clip sounds of session audio play on audio-role players.
    if (s.sessionAudio)
        s.sessionAudio->setClipSoundPlayerFactory(desktopClipSoundPlayerFactory(s.videoPlayers));
    // 28. The automatic video sync: slates heard through the reused clip audio, and GoPro GPS.
    if (s.audioExtractor) {
        s.clipAudioReuse = std::make_unique<ReusingVideoAudioExtractor>(
            *s.audioExtractor, ReusingVideoAudioExtractor::kBudgetSeconds);
        s.slateDetector = std::make_unique<SlateSyncDetector>(*s.clipAudioReuse, s.clock);
    }
    s.goProDetector = std::make_unique<GoProGpsSyncDetector>(s.goProGps);
    s.syncResolver = std::make_unique<VideoAutoSyncResolver>(s.slateDetector.get(), *s.goProDetector, s.clock);
    // Session audio lines its recordings up by the same tones and revs, with resolvers of its own.
    if (SessionAudioRuntime *audio = s.sessionAudio.get()) {
        audio->setSyncResolverFactory([slates = s.slateDetector.get(), goPro = s.goProDetector.get(), clock = &s.clock] {
            return std::make_unique<VideoAutoSyncResolver>(slates, *goPro, *clock);
        });
    }
    AppLog::of("desktop.video_sync")
        .info(QStringLiteral("Desktop automatic video sync resolved."),
            Json {{"audioExtraction", s.audioExtractor ? "bundled_ffmpeg" : "unavailable"},
                {"clipAudioReuse", s.clipAudioReuse != nullptr}});
    // 40. The folder volume storage: granted folders, picked through the native folder panel.
    s.folderVolumes = std::make_unique<DesktopFolderVolumeStorage>(
        *s.preferences, s.timers,
        desktopImportFolderPicker(
            [window = &host.window()](QString title, QString startFolder) -> QCoro::Task<std::optional<QString>> {
                const DesktopFilePanels panels = DesktopFilePanels::system(window, std::move(startFolder));
                co_return co_await panels.chooseFolder(std::move(title));
            }),
        headerClockResolvingMp4Probe());
    // 40. The camera scanner: a configured camera address replaces discovery; screens under test
    // never reach for a camera.
    s.goProScanner = createDesktopGoProScanner(qEnvironmentVariable("QUINTREL_GOPRO_BASE_URL"));
    // 44. Session audio reads linked files only while they are readable regular files.
    if (SessionAudioRuntime *audio = s.sessionAudio.get()) {
        DesktopFolderVolumeStorage *volumes = s.folderVolumes.get();
        audio->setLinkedFileResolver([volumes](QString path) { return volumes->resolveLinkedFilePath(std::move(path)); });
    }

    // 30. The chase map; its tiles are kept on disk below the cache folder when there is one.
    s.chaseMap = DesktopChaseMap::create(chaseMapTileDirectory(), qEnvironmentVariable("QUINTREL_CHASE_MAP_TOKEN"),
        s.clock, s.timers);
}

} // namespace quintrel
