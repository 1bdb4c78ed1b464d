#pragma once

// The run's footage recovery services: poster frames of folder clips (only with ffmpeg), the
// moved-footage search's settings, the folder recovery and the queue side
// that relinks, locates and copies footage for offline use.

#include "apps/desktop/features/media_import/desktop_session_footage.h"
#include "apps/desktop/features/media_import/desktop_session_footage_import.h"
#include "apps/desktop/features/media_import/desktop_video_poster_frames.h"
#include "apps/desktop/features/media_import/folder_footage_recovery.h"
#include "apps/desktop/features/media_import/folder_session_audio_match_importer.h"
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"

#include <memory>
#include <optional>

namespace quintrel {

class Clock;
class DesktopFolderVolumeStorage;
class PhoneStorageUsageProvider;
class TimerService;

struct DesktopFootageServices {
    std::unique_ptr<DesktopVideoPosterFrames> posterFrames; // none without ffmpeg
    std::unique_ptr<FolderFootageRecovery> recovery;
    LinkStoreSessionVideoClipResolver *resolver = nullptr; // the run's clip resolver
    std::unique_ptr<DesktopSessionFootageService> footage;
    std::unique_ptr<DesktopSessionFootageImport> sessionImport; // scans and imports of one session
};

// Test-only: a file naming the folder the import folder picker answers with.
inline constexpr const char *kAutomationImportFolderVariable = "QUINTREL_AUTOMATION_IMPORT_FOLDER";
// The folder picker, or the automation answer when the variable names a file.
FolderPicker desktopImportFolderPicker(FolderPicker system);

std::unique_ptr<DesktopFootageServices> createDesktopFootageServices(const std::optional<QString> &ffmpeg,
    TimerService &timers, const Clock &clock, const QString &supportFolder, FileSessionVideoLinkStore &linkStore,
    DesktopFolderVolumeStorage &volumes, PhoneStorageUsageProvider &storageUsage, DesktopSessionImport &queue,
    LinkStoreSessionVideoClipResolver &resolver);

// The scans and imports of one session over the run's services; camera may be null.
// dayScanFolder: the folder the day import's scan read, for the day's posters (none: no day posters).
void attachDesktopSessionFootageImport(DesktopFootageServices &services, DesktopSessionImport &queue,
    DesktopFolderVolumeStorage &volumes, GoProMediaImportService *camera,
    std::function<std::shared_ptr<FolderMediaImportService>()> dayScanFolder = {},
    FolderSessionAudioMatchImporter::ActivityLoader audioActivity = {});

} // namespace quintrel
