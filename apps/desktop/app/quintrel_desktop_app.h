#pragma once

#include "apps/desktop/app/desktop_capabilities.h"
#include "apps/desktop/app/desktop_quit_dialog.h"
#include "apps/desktop/app/qt_standard_translations.h"
#include "apps/desktop/features/bug_report/presentation/desktop_bug_report_dialog.h"
#include "apps/desktop/features/lap_analysis/comparison_lap.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/sessions/desktop_session_library_actions.h"
#include "apps/desktop/features/sessions/desktop_sessions_navigator.h"
#include "apps/desktop/features/sessions/presentation/desktop_session_delete_dialog.h"
#include "quintrel_core/features/account/presentation/desktop_auth_view_model.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/settings/domain/app_language_preference.h"
#include "quintrel_core/features/settings/domain/track_car.h"
#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QStackedLayout;

namespace quintrel {

class AppLifecycleReport;
class DesktopDayImport;
class AppLifecycleSource;
class AuthRepository;
class Clock;
class DesktopAgentAccess;
class DesktopCloudSessionLibrary;
class DesktopSessionDataExport;
class DesktopVideoExport;
class DesktopImportedVideoAutoSync;
class DesktopSessionFootageImport;
class DesktopSessionFootageService;
class DesktopSessionImport;
class SessionVideoClipResolver;
class DesktopBackgroundTasks;
class DesktopCurrentRoute;
class DesktopDialogRouteFeed;
class DesktopModalRouteObserver;
class DesktopCommunity;
class DesktopLapAnalysisViewModel;
class DesktopLinkClient;
class DesktopOwnerSignIn;
class DesktopLinkApprover;
class DesktopMenuBar;
class DesktopShell;
class DesktopReducedMotion;
class DesktopShellLayoutStore;
class DesktopSignInPage;
class DesktopUpdater;
class DesktopUpdateTrackStore;
class DesktopWindowResizeReport;
class ErrorReportConsent;
class LocalizationService;
class PlaybackSessionDayTrackOutlineLoader;
class MediaImportDefaultsRepository;
class DefaultVideoOverlayLayouts;
struct VideoOverlayLayouts;
class WindowMetricsSource;
struct SessionRecordingSummary;

// Everything start-up hands the root. Pointers marked optional are null in local mode or
// when their facility is missing; the others must outlive the root.
struct QuintrelDesktopAppServices {
    DesktopCapabilities capabilities;
    DesktopCloudSessionLibrary *sessionLibrary = nullptr;
    // Optional: the session data export the session screens open their dialog over.
    std::shared_ptr<DesktopSessionDataExport> sessionDataExport;
    // Optional: the video export root; none without ffmpeg, and then no screen offers a video export.
    DesktopVideoExport *videoExport = nullptr;
    // Log import, deletion and note editing of the sessions screens; reduced in local mode.
    DesktopSessionLibraryActions libraryActions;
    // A session's copied and linked clips, asked before it is deleted; none reads as unknown.
    std::function<QCoro::Task<DesktopSessionFootage>(SessionRecordingSummary)> readSessionFootage;
    // Optional: the outline of a day's venue for the day views.
    PlaybackSessionDayTrackOutlineLoader *dayTrackOutlineLoader = nullptr;
    AuthRepository *accountRepository = nullptr;
    DesktopLinkClient *linkClient = nullptr; // optional
    // Optional: this program runs the embedded backend and signs its owner in by proof.
    DesktopOwnerSignIn *ownerSignIn = nullptr;
    // Optional, with ownerSignIn: the owner approves another install's code.
    DesktopLinkApprover *linkApprover = nullptr;
    DesktopLinkAttestationAdopter linkTokenAdopter; // optional
    DesktopUpdater *updater = nullptr; // optional
    DesktopUpdateTrackStore *updateTrackStore = nullptr;
    DesktopShellLayoutStore *shellLayoutStore = nullptr;
    // The desktop's wish for less motion, for the screens that animate.
    const DesktopReducedMotion *reducedMotion = nullptr;
    AppLanguagePreference initialLanguage = AppLanguagePreference::system;
    // Stores a changed preference; fails when the store refused it.
    std::function<QCoro::Task<>(AppLanguagePreference)> languagePersister;
    ErrorReportConsent *consent = nullptr; // optional
    // The work quitting would stop; without it nothing is counted.
    std::function<DesktopQuitWork()> runningWork;
    // Optional: the model behind the Background Tasks page, the sidebar count and the status bar.
    DesktopBackgroundTasks *backgroundTasks = nullptr;
    // Without a repository (no cloud backend) there is no bug report action.
    DesktopBugReportServices bugReport;
    // Optional: the media-import defaults the settings edit.
    MediaImportDefaultsRepository *importDefaults = nullptr;
    bool importDefaultsSyncing = false; // they follow the account
    AppLifecycleSource *lifecycle = nullptr; // optional
    WindowMetricsSource *windowMetrics = nullptr; // optional
    QString linkWebHost;
    // Its name, like the home folder's, is left out of copied diagnostic texts.
    QString supportFolder;
    // Link codes are approved by the owner of the embedded backend this install names.
    bool linkApprovedByBackendOwner = false;
    TimerService *timers = nullptr;
    const Clock *clock = nullptr;
    // Optional: the layout library of the layouts destination; without the repository the page
    // keeps its least form.
    const VideoOverlayLayouts *overlayLayouts = nullptr;
    const DefaultVideoOverlayLayouts *defaultLayouts = nullptr;
    std::function<int()> presetsKeptOnlyHere; // optional: own layouts the cloud copy does not keep
    // Called once the signed-in shell is on screen (automation and the start-up benchmark).
    std::function<void(DesktopShell &)> onShellShown;
    // Called once the sign-in page is first on screen (automation).
    std::function<void()> onSignInShown;
    // The agent server's switch for the settings page; none without a playback source.
    DesktopAgentAccess *agentAccess = nullptr;
    // Optional: the lap analysis model of one of the library's sessions; without it no session
    // offers its laps for analysis.
    std::function<std::unique_ptr<DesktopLapAnalysisViewModel>(const SessionRecordingSummary &)> createLapAnalysisViewModel;
    // Optional: where the lap analysis page adds laps of other sessions from.
    std::optional<AddComparisonLapSources> addComparisonLapSources;
    // Optional: a session's linked clips and the players of its video page (the app fills in the
    // localization); without them the session list offers no video.
    std::function<QCoro::Task<QList<SessionVideoSegment>>(SessionRecordingSummary)> loadVideoSegments;
    // Optional: deletes a session's video storage (its remaining files and sidecar).
    std::function<QCoro::Task<>(SessionRecordingSummary)> deleteSessionVideo;
    DesktopSessionVideoServices sessionVideo;
    // Linked footage as playable clips; the video page opens only over it.
    SessionVideoClipResolver *clipResolver = nullptr;
    // Optional: the community of this run; without it the community page says it is unavailable.
    DesktopCommunity *community = nullptr;
    // Optional: picks video files for a session (panel title, filter label) and queues their
    // import; the last argument hears of the session once its files are saved.
    std::function<void(QWidget *, QString, QString, SessionRecordingSummary, DesktopImportedFootageHandOn)> addVideoFiles;
    // Optional: "Add footage…" on a session: the add-media dialog, a folder or camera scan and the
    // picker; the last argument hears of the session once the import saved video.
    std::function<void(QWidget *, LocalizationService &, SessionRecordingSummary, DesktopImportedFootageHandOn)> addFootage;
    // Optional: the footage actions row of the session list; it says why a request was refused
    // through the last argument.
    std::function<QWidget *(QWidget *, LocalizationService *, std::function<std::optional<SessionRecordingSummary>()>,
        std::function<void(const QString &)>)>
        sessionFootageActions;
    // Optional: the camera import of a whole day's sessions; without it the list offers none.
    // The auto-sync queue, when given, syncs the imported footage afterwards.
    std::function<void(QWidget *, LocalizationService &, QList<SessionRecordingSummary>, DesktopImportedVideoAutoSync *)>
        importDayFootage;
    // Optional: the day importer, whose state keeps the day's import command busy.
    DesktopDayImport *dayImport = nullptr;
    // Optional: the media import queue, whose finished jobs the sessions page follows.
    DesktopSessionImport *sessionImport = nullptr;
    // Optional: the queue's scans and copies of one session, which its import views follow.
    const DesktopSessionFootageImport *sessionScans = nullptr;
    const DesktopSessionFootageService *sessionCopies = nullptr;
};

// The root of the interface: the account gate (checking placeholder, sign-in page, or the
// shell once signed in), the interface language, the exit question and the update check.

class QuintrelDesktopApp final : public QWidget {
    Q_OBJECT
public:
    explicit QuintrelDesktopApp(QuintrelDesktopAppServices services, QWidget *parent = nullptr);
    ~QuintrelDesktopApp() override;

    DesktopAuthViewModel &auth() { return *m_auth; }
    LocalizationService &localization() { return *m_localization; }
    AppLanguagePreference languagePreference() const { return m_language; }
    DesktopShell *shell() const { return m_shell; }

    // Fails with the persister's error and keeps the language when the write was refused.
    QCoro::Task<> setLanguagePreference(AppLanguagePreference preference);
    QCoro::Task<> checkForUpdatesAnywhere();
    void openSettings();
    void openBackgroundTasks();
    // The bug report dialog; nothing without a bug report repository.
    QCoro::Task<> reportBug();
    DesktopMenuBar *menuBar() const { return m_menuBar; }
    // The exit guard's asker.
    QCoro::Task<bool> confirmExit(DesktopExitReason reason);
    // A short message at the bottom of the window that goes away by itself.
    void showMessage(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onAuthChanged();
    void showContentFor(DesktopAuthStatus status);
    void applyLanguage();
    QWidget *backgroundTasksPage(QWidget *parent);
    QWidget *settingsPage(QWidget *parent);
    QWidget *layoutsPage(QWidget *parent);
    QWidget *sessionsPage(DesktopCloudSessionLibrary &library, QWidget *parent);
    QWidget *communityPage(QWidget *parent);
    void attachBackgroundTasks();
    QCoro::Task<> askForConsentOnce();

    QuintrelDesktopAppServices m_services;
    std::unique_ptr<LocalizationService> m_localization;
    QtStandardTranslations m_qtTexts;
    std::unique_ptr<DesktopCurrentRoute> m_currentRoute;
    std::unique_ptr<DesktopModalRouteObserver> m_modalRoutes;
    std::unique_ptr<DesktopDialogRouteFeed> m_dialogRoutes;
    std::unique_ptr<DesktopAuthViewModel> m_auth;
    // Opens sessions asked for from elsewhere in the sessions page, for the window's life.
    DesktopSessionsNavigator m_sessionsNavigator;
    std::unique_ptr<AppLifecycleReport> m_lifecycleReport;
    std::unique_ptr<DesktopWindowResizeReport> m_resizeReport;
    AppLanguagePreference m_language;
    bool m_wasSignedIn = false;
    bool m_consentScheduled = false;
    QStackedLayout *m_stack;
    DesktopMenuBar *m_menuBar = nullptr;
    QWidget *m_checking;
    DesktopSignInPage *m_signIn = nullptr;
    DesktopShell *m_shell = nullptr;
    QLabel *m_message;
    TimerHandle m_messageTimer;
    Subscription m_authSubscription;
    Subscription m_tasksSubscription;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

struct DesktopUpdateCheckTexts {
    QString unavailable, upToDate, failed;
};
// One user-requested update check: handed to the updater when there is one that takes it and
// awaited to its end, saying when nothing was found or the check failed; without an updater
// that takes it the unavailable text is shown.
QCoro::Task<> runDesktopUpdateCheck(
    std::function<void(const QString &)> showMessage, DesktopUpdateCheckTexts texts, DesktopUpdater *updater);

} // namespace quintrel
