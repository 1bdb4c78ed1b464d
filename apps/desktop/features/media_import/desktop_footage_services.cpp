/*
 * Wires up the run's footage services in two steps: createDesktopFootageServices builds the poster
 * frames, folder recovery and footage service, and attachDesktopSessionFootageImport later adds
 * the one-session import on top of them. The parts are handed plain pointers and references to
 * each other and to the queue, volumes and link store, so those must outlive the returned struct.
 * desktopImportFolderPicker stands apart: it swaps the system folder picker for an answer read
 * from a file when an environment variable is set.
 */
#include "apps/desktop/features/media_import/desktop_footage_services.h"

#include "apps/desktop/features/media_import/folder_session_audio_match_importer.h"
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace quintrel {

FolderPicker desktopImportFolderPicker(FolderPicker system)
{
    // The variable is read once, when the picker is built; the file it names is read again on each
    // pick, so the answer can change between picks.
    const QString answer = qEnvironmentVariable(kAutomationImportFolderVariable);
    if (answer.isEmpty())
        return system;
    return [answer](QString, QString) -> QCoro::Task<std::optional<QString>> {
        QFile file(answer);
        if (!file.open(QIODevice::ReadOnly))
            co_return std::nullopt;
        // Trimming drops a trailing line end, so "C:/clips\n" answers "C:/clips"; a file of blanks
        // gives no folder, like one that cannot be opened.
        const QString folder = QString::fromUtf8(file.readAll()).trimmed();
        co_return folder.isEmpty() ? std::nullopt : std::optional<QString>(folder);
    };
}

std::unique_ptr<DesktopFootageServices> createDesktopFootageServices(const std::optional<QString> &ffmpeg,
    TimerService &timers, const Clock &clock, const QString &supportFolder, FileSessionVideoLinkStore &linkStore,
    DesktopFolderVolumeStorage &volumes, PhoneStorageUsageProvider &storageUsage, DesktopSessionImport &queue,
    LinkStoreSessionVideoClipResolver &resolver)
{
    auto services = std::make_unique<DesktopFootageServices>();
    if (ffmpeg) {
        services->posterFrames = std::make_unique<DesktopVideoPosterFrames>(
            std::make_shared<FfmpegPosterFrameDecoder>(*ffmpeg, timers, FfmpegPosterFrameDecoder::kDefaultTimeLimitMs));
    }
    AppLog::of("desktop.import.poster")
        .info(QStringLiteral("Poster frame decoder resolved."),
            Json {{"decoder", ffmpeg ? QStringLiteral("bundled_ffmpeg") : QStringLiteral("none")}});
    // Other sessions' managed copies are never offered as moved footage.
    LinkedFootageRelocator::Settings search;
    search.excludedTrees = {QDir(supportFolder).filePath(QStringLiteral("sessions"))};
    const Clock *time = &clock;
    volumes.configureFootageSearch(search, [time] { return time->monotonicMs(); });
    // Built before the footage service, which takes a raw pointer to it. The struct declares
    // recovery above footage, so on destruction footage goes first.
    services->recovery = std::make_unique<FolderFootageRecovery>(linkStore, volumes, storageUsage);
    services->resolver = &resolver;
    services->footage = std::make_unique<DesktopSessionFootageService>(DesktopSessionFootageService::Collaborators {&queue, &linkStore,
        &volumes, services->recovery.get(),
        [&resolver](SessionRecordingSummary session) { return resolver.resolveFor(std::move(session)); }});
    return services;
}

void attachDesktopSessionFootageImport(DesktopFootageServices &services, DesktopSessionImport &queue,
    DesktopFolderVolumeStorage &volumes, GoProMediaImportService *camera,
    std::function<std::shared_ptr<FolderMediaImportService>()> dayScanFolder,
    FolderSessionAudioMatchImporter::ActivityLoader audioActivity)
{
    // Needs services that createDesktopFootageServices has filled: footage and recovery go in as
    // raw pointers, and posterFrames is null without ffmpeg.
    DesktopSessionFootageImport::Collaborators c;
    c.queue = &queue;
    c.footage = services.footage.get();
    c.recovery = services.recovery.get();
    c.volumes = &volumes;
    c.camera = camera;
    c.posterFrames = services.posterFrames.get();
    c.dayScanFolder = std::move(dayScanFolder);
    // Folder audio goes through the run's session audio; none without ffmpeg.
    c.audioImporter = [audioActivity = std::move(audioActivity)](FolderMediaImportService &folder) {
        // Each call makes a new importer bound to the given folder.
        return std::make_shared<FolderSessionAudioMatchImporter>(folder, SessionAudioRuntime::instance(), audioActivity);
    };
    services.sessionImport = std::make_unique<DesktopSessionFootageImport>(std::move(c));
}

} // namespace quintrel
