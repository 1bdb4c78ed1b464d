#pragma once

#include "apps/desktop/features/lap_analysis/comparison_lap.h"
#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/sessions/desktop_session_library_actions.h"
#include "apps/desktop/features/sessions/presentation/desktop_session_delete_dialog.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class QWidget;

namespace quintrel {

class Clock;
class DesktopCloudSessionLibrary;
class DesktopDayImport;
class DesktopBackgroundTasks;
class DesktopImportedVideoAutoSync;
class DesktopSessionDataExport;
class DesktopSessionFootageImport;
class DesktopSessionFootageService;
class DesktopSessionImport;
class DesktopVideoExport;
class DesktopSessionsNavigator;
class DesktopReducedMotion;
class DesktopShellLayoutStore;
class LocalizationService;
class PlaybackSessionDayTrackOutlineLoader;
class TimerService;

// What the main window's sessions destination is built from. Optional members leave their
// entry out: no video section without the clip loader and players, no footage command
// without its function, no lap analysis without the model factory.
struct DesktopSessionsDestinationServices {
    DesktopCloudSessionLibrary *library = nullptr;
    DesktopSessionLibraryActions libraryActions;
    DesktopSessionsNavigator *navigator = nullptr;
    LocalizationService *localization = nullptr;
    DesktopShellLayoutStore *layoutStore = nullptr;
    TimerService *timers = nullptr;
    const DesktopReducedMotion *reducedMotion = nullptr;
    const Clock *clock = nullptr;
    std::function<void(const QString &place)> onPlaceChanged;
    std::function<void(const QString &text)> showMessage;
    std::function<QCoro::Task<DesktopSessionFootage>(SessionRecordingSummary)> readFootage;
    std::function<QCoro::Task<QList<SessionVideoSegment>>(SessionRecordingSummary)> loadVideoSegments;
    // Deletes a session's video storage; the video page calls it once a session's last clip goes.
    std::function<QCoro::Task<>(SessionRecordingSummary)> deleteSessionVideo;
    DesktopSessionVideoServices sessionVideo;
    // Picks video files for a session (panel title, filter label) and queues their import; the
    // last argument hears of the session once its files are saved.
    std::function<void(QWidget *, QString, QString, SessionRecordingSummary, DesktopImportedFootageHandOn)> addVideoFiles;
    // "Add footage…": the add-media dialog, a folder or camera scan and the match picker; the last
    // argument hears of the session once the import saved video.
    std::function<void(QWidget *, LocalizationService &, SessionRecordingSummary, DesktopImportedFootageHandOn)> addFootage;
    // The camera import of a whole day's sessions ("Import day footage…").
    std::function<void(QWidget *, LocalizationService &, QList<SessionRecordingSummary>, DesktopImportedVideoAutoSync *)>
        importDayFootage;
    DesktopDayImport *dayImport = nullptr; // whether a day import can start now
    DesktopSessionImport *sessionImport = nullptr;
    const DesktopSessionFootageImport *sessionScans = nullptr;
    const DesktopSessionFootageService *sessionCopies = nullptr;
    DesktopBackgroundTasks *backgroundTasks = nullptr;
    // The row of footage actions for a session (add, locate, offline copy); the last argument
    // shows why a request was refused.
    std::function<QWidget *(QWidget *, LocalizationService *, std::function<std::optional<SessionRecordingSummary>()>,
        std::function<void(const QString &)>)>
        footageActions;
    std::function<std::unique_ptr<DesktopLapAnalysisViewModel>(const SessionRecordingSummary &)> createLapAnalysisViewModel;
    std::optional<AddComparisonLapSources> addComparisonLapSources;
    PlaybackSessionDayTrackOutlineLoader *dayTrackOutlineLoader = nullptr;
    // Without them the pages offer no data or video export.
    std::shared_ptr<DesktopSessionDataExport> dataExport;
    DesktopVideoExport *videoExport = nullptr;
};

// The sessions page, inside the lap analysis host when laps can be analysed.
QWidget *buildDesktopSessionsDestination(DesktopSessionsDestinationServices services, QWidget *parent = nullptr);

} // namespace quintrel
