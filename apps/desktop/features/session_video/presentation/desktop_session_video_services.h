#pragma once

#include "apps/desktop/features/session_video/presentation/session_audio_import.h"
#include "apps/desktop/features/session_video/session_video_footage_access.h"
#include "apps/desktop/features/track_map/desktop_track_map.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>

#include <functional>
#include <memory>

class QWidget;

namespace quintrel {

class CameraClockLedgerStore;
class Clock;
class DesktopPendingCloses;
class DesktopSessionVideoViewModel;
class DesktopVideoPlayers;
class LocalizationService;
class RuntimeTrackCatalog;
class ScreenWakeLock;
class SessionAudioRuntime;
class SessionVideoClipResolver;
class SessionVideoImportAutoSync;
struct SessionVideoOverlayLabels;
class TimerService;
class VideoMediaResourceArbiter;

// Copies the linked footage of the given clip groups of a session into managed storage once
// beforeCopy has run; the request says whether the queue refused it and, if not, gives true
// when the copy completed.
using DesktopSessionVideoOfflineCopy = std::function<SessionVideoCopyRequest(
    const SessionRecordingSummary &session, QSet<QString> groupIds, std::function<QCoro::Task<>()> beforeCopy)>;

using DesktopSessionVideoViewModelFactory = std::function<std::unique_ptr<DesktopSessionVideoViewModel>(
    const SessionRecordingSummary &session, const SessionVideoOverlayLabels &labels)>;

struct DesktopSessionVideoServices {
    DesktopVideoPlayers *players = nullptr;
    VideoMediaResourceArbiter *arbiter = nullptr;
    TimerService *timers = nullptr;
    const Clock *clock = nullptr;
    LocalizationService *localization = nullptr;
    SessionVideoClipResolver *clipResolver = nullptr;
    // None in local mode: the page then plays the footage without overlay, layouts or sync.
    DesktopSessionVideoViewModelFactory createViewModel;
    RuntimeTrackCatalog *catalog = nullptr;
    // Asks before a clip goes; a message box when empty.
    std::function<bool(QWidget *parent, const QString &title, const QString &text)> confirm;
    // Satellite tiles of the sync tab's route map; none draws it without imagery.
    DesktopTrackMap::TileSourceFactory trackMapTiles;

    // The installed session audio; none plays the clips' own sound only.
    SessionAudioRuntime *audioRuntime = nullptr;
    // The open panel for recordings to add; the system's when empty.
    SessionAudioFilesPicker pickAudioFiles;
    // The offline copy of the import queue; none offers no copy.
    DesktopSessionVideoOfflineCopy copyOffline;
    // The import queue's side of the footage: relinks, locating, notices; none offers none.
    SessionVideoFootageAccess *footage = nullptr;
    // The window's short messages (snack bar); silent without it.
    std::function<void(const QString &)> showMessage;
    // Which camera clocks were already told about; no camera clock notice without it.
    CameraClockLedgerStore *cameraClockLedger = nullptr;
    // Deletes the session's video storage once its last clip group went; nothing without it.
    std::function<QCoro::Task<>(SessionRecordingSummary)> deleteSessionVideo;
    // Where the players of a section deleted without its close finish closing; on their own without it.
    DesktopPendingCloses *pendingCloses = nullptr;
    // Keeps the screen on while the sync details show; the screen may blank without it.
    ScreenWakeLock *wakeLock = nullptr;
    // The sessions page's queue that syncs imported footage; the page shows its run and a choice
    // made here stops it. None without the queue.
    SessionVideoImportAutoSync *importAutoSync = nullptr;

    bool isAvailable() const { return players && arbiter && timers && clock && localization && clipResolver; }
};

} // namespace quintrel
