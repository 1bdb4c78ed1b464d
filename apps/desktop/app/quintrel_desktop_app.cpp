/*
 * Runs the main window: it builds the menu bar and a stack of pages, and shows the checking page,
 * the sign-in page or the shell according to the sign-in status. Each status change passes through
 * onAuthChanged to showContentFor, which makes or drops the shell; the page builders at the end
 * fill the services of one shell page each. Several callbacks and coroutines can outlast the
 * window, so they hold a copy of the shared m_alive flag and test it before touching a member. The
 * destructor depends on its order, since pages read the catalogue, the routes and the view model
 * owned here.
 */
#include "apps/desktop/app/quintrel_desktop_app.h"

#include "apps/desktop/features/account/presentation/desktop_link_approval_section.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "quintrel_core/features/account/data/desktop_owner_sign_in.h"

#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "apps/desktop/features/video/presentation/desktop_space_play_pause.h"
#include "apps/desktop/app/dialog_answer.h"
#include "apps/desktop/app/desktop_sessions_destination.h"
#include "apps/desktop/app/first_paint_watcher.h"

#include "apps/desktop/features/community/desktop_community.h"
#include "apps/desktop/features/community/presentation/community_page.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_pair.h"
#include "apps/desktop/features/account/presentation/desktop_sign_in_page.h"
#include "apps/desktop/features/background_tasks/presentation/background_task_status.h"
#include "apps/desktop/features/background_tasks/presentation/background_tasks_page.h"
#include "apps/desktop/features/export/desktop_video_export.h"
#include "apps/desktop/features/settings/presentation/desktop_diagnostic_log_page.h"
#include "apps/desktop/features/settings/presentation/desktop_import_defaults_page.h"
#include "apps/desktop/features/settings/presentation/desktop_settings_page.h"
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "apps/desktop/features/video_overlay/presentation/desktop_layouts_page.h"
#include "apps/desktop/shell/unsaved_work_guard.h"
#include "quintrel_core/features/video_export/domain/session_video_export_service.h"
#include "apps/desktop/platform/desktop_exit_guard.h"
#include "apps/desktop/shell/desktop_current_route.h"
#include "apps/desktop/shell/desktop_dialog_route_feed.h"
#include "apps/desktop/shell/desktop_modal_route_observer.h"
#include "apps/desktop/app/desktop_file_dialog_fit.h"
#include "quintrel_ui/platform/dialog_placement.h"
#include "apps/desktop/shell/desktop_selection_area.h"
#include "apps/desktop/shell/desktop_shell.h"
#include "apps/desktop/widgets/desktop_menu_bar.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "apps/desktop/widgets/error_report_consent_dialog.h"
#include "quintrel_core/features/bug_report/domain/desktop_app_version.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/features/updater/domain/desktop_updater.h"
#include "quintrel_core/platform/host/host_reports.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/observability/error_report_consent.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"

#include <QtCore/QDir>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

constexpr qint64 kRootMessageVisibleMs = 4000;

// Keeps the system's order of preference. An empty list becomes no value, so the localization
// service can tell "the system names none" from a list to choose from.
std::optional<QList<AppLocale>> systemPreferredLocales()
{
    QList<AppLocale> locales;
    for (const QString &name : QLocale::system().uiLanguages())
        locales << AppLocale::fromString(name);
    if (locales.isEmpty())
        return std::nullopt;
    return locales;
}

// The one-time question on error reports: true shares, false does not, none was closed.
QCoro::Task<std::optional<bool>> showConsentDialog(QWidget *parent, const AppLocalizations &l10n)
{
    auto *dialog = new ErrorReportConsentDialog(l10n, parent);
    // Read before the dialog is deleted.
    auto answer = std::make_shared<std::optional<bool>>();
    // Connected before showDialogForAnswer adds its own handler. Qt calls slots in the order of
    // connection, so the answer is stored before the waiting coroutine can go on. A dialog deleted
    // without finishing leaves the optional empty, the same as one closed without a choice.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, dialog] { *answer = dialog->answer(); });
    co_await showDialogForAnswer(dialog);
    co_return copyOf(*answer);
}

} // namespace

QuintrelDesktopApp::QuintrelDesktopApp(QuintrelDesktopAppServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_localization(std::make_unique<LocalizationService>())
    , m_currentRoute(
          std::make_unique<DesktopCurrentRoute>([](const QString &label) { AppObservability::setCurrentRoute(label); }))
    , m_language(m_services.initialLanguage)
    , m_stack(new QStackedLayout)
    , m_checking(new QWidget(this))
    , m_message(new QLabel(this))
{
    setObjectName(QStringLiteral("desktop-app"));
    // All of the window's text can be selected and copied, as in a document.
    DesktopSelectionArea::install(this, *m_localization);
    // Qt's own file dialogs open with their buttons and columns whole in every language.
    DesktopFileDialogFit::install(this);
    // Every dialog opens centred over the window it came from, also those opened with exec().
    DialogPlacement::install();
    // An open dialog shows in the current route after the place beneath it.
    m_modalRoutes = std::make_unique<DesktopModalRouteObserver>(*m_currentRoute);
    m_dialogRoutes = std::make_unique<DesktopDialogRouteFeed>(*m_modalRoutes, this);
    // Every session video model made here follows a language switch with its overlay labels.
    if (auto make = m_services.sessionVideo.createViewModel) {
        // The wrapper calls the maker it replaces and passes a null model on untouched. The slot
        // holds the bare model pointer and has no context object to end it, so the connection is
        // handed to the model through keepConnection. The labels given at the making are the first
        // set; later ones come from catalogueChanged.
        m_services.sessionVideo.createViewModel = [make = std::move(make), localization = m_localization.get()](
                                                      const SessionRecordingSummary &session,
                                                      const SessionVideoOverlayLabels &labels) {
            std::unique_ptr<DesktopSessionVideoViewModel> model = make(session, labels);
            if (DesktopSessionVideoViewModel *raw = model.get())
                raw->keepConnection(QObject::connect(localization, &LocalizationService::catalogueChanged,
                    [raw, localization] { raw->setOverlayLabels(buildVideoOverlayLabels(localization->l10n())); }));
            return model;
        };
    }
    // Runs before the menu bar exists, which is why applyLanguage tests m_menuBar and why the bar
    // gets its texts separately once it is made.
    applyLanguage();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *pages = new QWidget;
    pages->setLayout(m_stack);
    DesktopMenuBar::Commands commands;
    // A menu command cannot be awaited, so the task is handed to a SharedFuture that is dropped.
    // The flag is captured by value and so can still be read after the window is gone.
    commands.checkForUpdates = [this, alive = m_alive] {
        if (*alive)
            SharedFuture<>::fromTask(checkForUpdatesAnywhere());
    };
    commands.openSettings = [this] { openSettings(); };
    commands.openBackgroundTasks = [this] { openBackgroundTasks(); };
    // The shell exists only while signed in, so testing it makes the command do nothing on the
    // checking and sign-in pages.
    commands.signOut = [this, alive = m_alive] {
        if (*alive && m_shell)
            SharedFuture<>::fromTask(m_auth->signOut());
    };
    m_menuBar = new DesktopMenuBar(pages, std::move(commands), this);
    m_menuBar->applyTexts(m_localization->l10n());
    layout->addWidget(m_menuBar);
    m_checking->setObjectName(QStringLiteral("desktop-auth-checking"));
    {
        // While the saved sign-in is checked: a full page with a spinner in its centre.
        auto *centre = new QVBoxLayout(m_checking);
        auto *spinner = new DesktopSpinner(22, 2, m_checking);
        spinner->setObjectName(QStringLiteral("desktop-auth-checking-spinner"));
        centre->addStretch(1);
        centre->addWidget(spinner, 0, Qt::AlignHCenter);
        centre->addStretch(1);
    }
    // A QStackedLayout makes the first widget it is given the current one, so the window starts on
    // this page until onAuthChanged below chooses.
    m_stack->addWidget(m_checking);
    // The message is a child of the window but in no layout, so it floats over the pages.
    // showMessage has to size, place and raise it each time.
    m_message->setObjectName(QStringLiteral("desktop-snack-bar"));
    m_message->setAutoFillBackground(true);
    m_message->setBackgroundRole(QPalette::ToolTipBase);
    m_message->setForegroundRole(QPalette::ToolTipText);
    m_message->setMargin(10);
    m_message->hide();

    if (m_services.lifecycle)
        m_lifecycleReport = std::make_unique<AppLifecycleReport>(*m_services.lifecycle);
    // The resize report needs both services, and without either it is not made. The destructor
    // therefore tests the pointer before detaching.
    if (m_services.windowMetrics && m_services.clock) {
        m_resizeReport = std::make_unique<DesktopWindowResizeReport>(*m_services.windowMetrics, *m_services.clock);
        m_resizeReport->attach();
    }
    // The account repository, the timers and the clock are dereferenced here, so the services must
    // carry them, unlike the optional ones tested above.
    m_auth = std::make_unique<DesktopAuthViewModel>(m_services.linkTokenAdopter, *m_services.accountRepository,
        m_services.linkClient, *m_services.timers, *m_services.clock);
    m_authSubscription = m_auth->addListener([this] { onAuthChanged(); });
    // Called once by hand after subscribing, so the first page follows the present status without
    // waiting for a change. The stack, the menu bar and m_auth have to exist by now, since the
    // call uses them.
    onAuthChanged();
    // The gate is kept outside the window, so it may be asked after the window is gone, and then
    // it lets the exit go on. The inner lambda is there because the outer one returns tasks and is
    // no coroutine itself; it captures nothing, so its task does not depend on a closure that is
    // destroyed at once.
    desktopExitGate([this, alive = m_alive](DesktopExitReason reason) -> QCoro::Task<bool> {
        if (!*alive)
            return []() -> QCoro::Task<bool> { co_return true; }();
        return confirmExit(reason);
    });
}

QuintrelDesktopApp::~QuintrelDesktopApp()
{
    *m_alive = false;
    if (m_lifecycleReport)
        m_lifecycleReport->dispose();
    if (m_resizeReport)
        m_resizeReport->detach();
    // From here on a quit no longer asks this window. The sign-in listener is cancelled next, so
    // no status change can build a page while the pages are being deleted.
    desktopExitGate(std::nullopt);
    m_authSubscription.cancel();
    // Pages hold the view model: they go first.
    delete m_shell;
    // Cleared at once, because callbacks made here test m_shell and may still run during the rest
    // of the teardown.
    m_shell = nullptr;
    delete m_signIn;
    m_signIn = nullptr;
    // What the pages leave to be deleted later (a session's video section goes after the page
    // that showed it) reads the catalogue and the routes made here: it goes while they stand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Destructors run by the first pass may ask for further deletions; what is still queued goes
    // here. The null receiver covers the objects of this whole thread, not just the window's own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The rest of what was made on this window (the menu bar, the selection that hears every
    // event and reads the catalogue) goes before the members it reads, made before it.
    while (!children().isEmpty())
        delete children().constFirst();
    // Disposed last, after the sign-in page that was given this view model and the window's other
    // children are gone.
    m_auth->dispose();
}

// Carries the chosen language to everything that shows text: the catalogue first, then the layout
// direction, the number format, Qt's own texts and the menu bar. The catalogue has to be first,
// since the later steps read the locale and texts it settled on.
void QuintrelDesktopApp::applyLanguage()
{
    m_localization->applyLanguagePreference(m_language, systemPreferredLocales());
    const auto locale = m_localization->locale();
    // Arabic alone turns the layout round. Another language, or no locale at all, sets left to
    // right again, so a switch away from Arabic is undone here.
    const bool rightToLeft = locale && canonicalLanguageCode(locale->languageCode) == QLatin1String("ar");
    QGuiApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    if (locale) {
        const QLocale numbers(locale->toString());
        // Covers QLocale objects made by default from now on; existing widgets need the calls
        // below.
        QLocale::setDefault(numbers);
        // Widgets made before a switch keep the locale they were made with: give every window
        // the new one, so fields read and show numbers in the chosen language's form.
        setLocale(numbers);
        for (QWidget *window : QApplication::topLevelWidgets())
            window->setLocale(numbers);
    }
    // Without a locale English stands in. QtStandardTranslations finds no candidate names for it,
    // so this removes earlier translations and installs none.
    m_qtTexts.apply(locale.value_or(AppLocale{QStringLiteral("en"), {}, {}}), m_localization->l10n());
    if (m_menuBar)
        m_menuBar->applyTexts(m_localization->l10n());
}

void QuintrelDesktopApp::onAuthChanged()
{
    const DesktopAuthStatus status = m_auth->status();
    const bool signedIn = status == DesktopAuthStatus::signedIn;
    // Counts only a step straight from signedIn to signedOut. A start that goes from checking to
    // signedOut leaves the owner's sign-in and the background tasks alone.
    if (m_wasSignedIn && status == DesktopAuthStatus::signedOut) {
        // Whichever screen signed out, the owner's program must not sign itself in again.
        if (m_services.ownerSignIn)
            m_services.ownerSignIn->ownerSignedOut();
        // Started while the shell still stands; showContentFor takes the shell down at the end of
        // this call, without waiting for the task.
        if (DesktopBackgroundTasks *tasks = m_services.backgroundTasks)
            SharedFuture<>::fromTask(tasks->clearForSignOut());
        AppLog::of("desktop.app").info(QStringLiteral("Signed out; the shell is closed."));
    }
    // Updated after the test above, which needs the previous status.
    m_wasSignedIn = signedIn;
    m_menuBar->setSignedIn(signedIn);
    m_currentRoute->showGate(
        signedIn ? std::nullopt : std::optional<QString>(QStringLiteral("auth.") + nameOf(status)));
    showContentFor(status);
}

// Brings the stack in line with a status and may be called again with the same one: an existing
// shell or sign-in page is kept. The signed-in branch returns early, so what follows it can take
// for granted that the shell has to go.
void QuintrelDesktopApp::showContentFor(DesktopAuthStatus status)
{
    if (status == DesktopAuthStatus::signedIn) {
        if (m_shell)
            return;
        DesktopShellServices shellServices;
        shellServices.localization = m_localization.get();
        shellServices.layoutStore = m_services.shellLayoutStore;
        shellServices.currentRoute = m_currentRoute.get();
        shellServices.account = m_auth->session();
        if (DesktopCommunity *community = m_services.community)
            shellServices.watchMemberName = [community](std::function<void(const std::optional<QString> &)> onName) {
                return community->watchMemberName(std::move(onName));
            };
        shellServices.signOut = [this, alive = m_alive] {
            if (*alive)
                SharedFuture<>::fromTask(m_auth->signOut());
        };
        shellServices.updater = m_services.updater;
        shellServices.checkForUpdates = [this, alive = m_alive] {
            if (*alive)
                SharedFuture<>::fromTask(checkForUpdatesAnywhere());
        };
        shellServices.openUrl = [](const QUrl &page) { QDesktopServices::openUrl(page); };
        shellServices.resolveVersion = [] { return DesktopAppVersion::resolve(); };
        // Without a repository the callback stays empty, and reportBug is not reachable from the
        // shell.
        if (m_services.bugReport.repository)
            shellServices.reportBug = [this, alive = m_alive] {
                if (*alive)
                    SharedFuture<>::fromTask(reportBug());
            };
        if (DesktopCloudSessionLibrary *library = m_services.sessionLibrary) {
            // Builds a page by destination and gives null for one that has no page here. The
            // library is captured as a pointer, so it must outlive the shell.
            shellServices.pageFactory = [this, library](DesktopDestination destination, QWidget *parent) -> QWidget * {
                if (destination == DesktopDestination::tasks)
                    return backgroundTasksPage(parent);
                if (destination == DesktopDestination::settings)
                    return settingsPage(parent);
                if (destination == DesktopDestination::layouts)
                    return layoutsPage(parent);
                if (destination == DesktopDestination::community)
                    return communityPage(parent);
                return destination == DesktopDestination::sessions ? sessionsPage(*library, parent) : nullptr;
            };
            shellServices.openSessionInPage = [this](const QString &sessionId) { m_sessionsNavigator.openSession(sessionId); };
        }
        // Used when there is no session library: the same pages except sessions, for which it
        // gives null. openSessionInPage stays empty in that case.
        if (!shellServices.pageFactory)
            shellServices.pageFactory = [this](DesktopDestination destination, QWidget *parent) -> QWidget * {
                if (destination == DesktopDestination::settings)
                    return settingsPage(parent);
                if (destination == DesktopDestination::layouts)
                    return layoutsPage(parent);
                if (destination == DesktopDestination::community)
                    return communityPage(parent);
                return destination == DesktopDestination::tasks ? backgroundTasksPage(parent) : nullptr;
            };
        // Made in the page stack's widget: moved there afterwards, every widget of it would take
        // its style again.
        m_shell = new DesktopShell(std::move(shellServices), m_stack->parentWidget());
        new DesktopSpacePlayPause(m_shell);
        // Must follow the assignment of m_shell, because attachBackgroundTasks returns at once
        // without a shell. For the same reason a page builder that ran inside the shell's
        // constructor would still see m_shell null.
        attachBackgroundTasks();
        m_stack->addWidget(m_shell);
        m_stack->setCurrentWidget(m_shell);
        // The next sign-out gets a page of its own, with nothing of this one's scroll or focus.
        if (m_signIn) {
            m_stack->removeWidget(m_signIn);
            m_signIn->deleteLater();
            m_signIn = nullptr;
        }
        if (m_services.onShellShown) {
            DesktopShell *shell = m_shell;
            // The watcher behind this call is a child of the shell, so a shell deleted before its
            // first paint also drops the callback and the pointer it holds.
            callAfterFirstPaint(*shell, [this, shell] { m_services.onShellShown(*shell); });
        }
        return;
    }
    if (m_shell) {
        // The listener holds the shell's bare pointer, so it is cancelled before the shell goes.
        // The tasks are told that their page is hidden, since leaving this way need not send
        // destinationChanged.
        m_tasksSubscription.cancel();
        if (m_services.backgroundTasks)
            m_services.backgroundTasks->setPageVisible(false);
        m_stack->removeWidget(m_shell);
        // Not deleted on the spot: the sign-out may have begun in one of the shell's own handlers,
        // which still has to return. m_shell is cleared now, so callbacks that come in between
        // find no shell.
        m_shell->deleteLater();
        m_shell = nullptr;
        m_currentRoute->forgetShell();
    }
    if (status == DesktopAuthStatus::checking) {
        m_stack->setCurrentWidget(m_checking);
        return;
    }
    // Made at the first need and kept through later status changes until a sign-in succeeds.
    // onSignInShown therefore comes once for each page made, and a return from checking shows the
    // same page again.
    if (!m_signIn) {
        DesktopSignInPageServices pageServices;
        pageServices.viewModel = m_auth.get();
        pageServices.localization = m_localization.get();
        pageServices.checkForUpdates = [this, alive = m_alive] {
            if (*alive)
                SharedFuture<>::fromTask(checkForUpdatesAnywhere());
        };
        pageServices.consent = m_services.consent;
        pageServices.linkWebHost = m_services.linkWebHost;
        pageServices.ownerSignIn = m_services.ownerSignIn;
        pageServices.approvedByBackendOwner = m_services.linkApprovedByBackendOwner;
        m_signIn = new DesktopSignInPage(std::move(pageServices), m_stack->parentWidget());
        m_stack->addWidget(m_signIn);
        m_stack->setCurrentWidget(m_signIn);
        if (m_services.onSignInShown)
            callAfterFirstPaint(*m_signIn, [this] { m_services.onSignInShown(); });
        return;
    }
    m_stack->setCurrentWidget(m_signIn);
}

// Stores the choice first and applies it afterwards, so a persister that throws leaves the running
// language as it was. The same preference again does nothing.
QCoro::Task<> QuintrelDesktopApp::setLanguagePreference(AppLanguagePreference preference)
{
    if (preference == m_language)
        co_return;
    auto alive = m_alive;
    if (m_services.languagePersister)
        co_await m_services.languagePersister(preference);
    // The window may have been destroyed during the wait; the local copy of the flag is in the
    // coroutine's frame and can still be read, while the members cannot.
    if (!*alive)
        co_return;
    m_language = preference;
    applyLanguage();
}

QCoro::Task<> QuintrelDesktopApp::checkForUpdatesAnywhere()
{
    auto alive = m_alive;
    const AppLocalizations &l10n = m_localization->l10n();
    // The texts are read before the wait, so the result appears in the language in which the check
    // was started, and the catalogue is not needed afterwards. The show callback tests the flag,
    // as the answer may come after the window is gone.
    const DesktopUpdateCheckTexts texts {l10n.desktopUpdatesUnavailable(), l10n.desktopUpdateUpToDate(), l10n.desktopUpdateCheckFailed()};
    auto show = [this, alive](const QString &text) {
        if (*alive)
            showMessage(text);
    };
    co_await runDesktopUpdateCheck(show, texts, m_services.updater);
}

void QuintrelDesktopApp::openSettings()
{
    if (m_shell)
        SharedFuture<>::fromTask(m_shell->selectDestination(DesktopDestination::settings));
}

// Opens the bug report dialog on a filled-in copy of the services: a missing clock or timer
// service is taken from the app's own. If a needed part is still absent it returns without a
// message.
QCoro::Task<> QuintrelDesktopApp::reportBug()
{
    const DesktopBugReportServices services = m_services.bugReport;
    if (!services.repository || !services.builder || !services.sink)
        co_return;
    DesktopBugReportServices filled = services;
    if (!filled.clock)
        filled.clock = m_services.clock;
    if (!filled.timers)
        filled.timers = m_services.timers;
    // Kept as a local, so it stays in the coroutine's frame for as long as the dialog is awaited.
    const auto catalogue = m_localization->of();
    if (!catalogue || !filled.clock || !filled.timers)
        co_return;
    co_await showDesktopBugReportDialog(window(), filled, *catalogue);
}

void QuintrelDesktopApp::openBackgroundTasks()
{
    if (m_shell)
        m_shell->openBackgroundTasks();
}

QCoro::Task<bool> QuintrelDesktopApp::confirmExit(DesktopExitReason reason)
{
    // A hidden window has nowhere to put the question, so the exit is allowed without asking. With
    // no runningWork callback the question gets a default DesktopQuitWork.
    if (!isVisible())
        co_return true;
    const DesktopQuitWork work = m_services.runningWork ? m_services.runningWork() : DesktopQuitWork {};
    co_return co_await confirmQuitWithRunningTasks(window(), m_localization->l10n(), reason, work);
}

void QuintrelDesktopApp::showMessage(const QString &text)
{
    m_message->setText(text);
    // The size has to be settled before the move, which centres the label and leaves 24 pixels
    // below it. In a window of 1000 by 700 a message of 300 by 40 goes to x = 350 and y = 700 - 40
    // - 24 = 636.
    m_message->adjustSize();
    m_message->move((width() - m_message->width()) / 2, height() - m_message->height() - 24);
    m_message->raise();
    m_message->show();
    m_messageTimer = m_services.timers->singleShot(kRootMessageVisibleMs, [this] { m_message->hide(); });
}

void QuintrelDesktopApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window can be shown many times in a run, so the flag allows one prompt per run, and an
    // answer already given allows none.
    if (m_consentScheduled || !m_services.consent || m_services.consent->answer() != ErrorReportConsentAnswer::unasked)
        return;
    m_consentScheduled = true;
    // Queued so that the show event finishes before a dialog opens on the window. With this as the
    // context object Qt drops the call if the window is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { SharedFuture<>::fromTask(askForConsentOnce()); }, Qt::QueuedConnection);
}

QCoro::Task<> QuintrelDesktopApp::askForConsentOnce()
{
    auto alive = m_alive;
    QPointer<QWidget> parent = window();
    // A window closed before the prompt's turn asks nothing: the next launch asks instead.
    if (!parent || !parent->isVisible())
        co_return;
    const auto catalogue = m_localization->of();
    // The parent is tested again when the dialog is due, because the window may have gone since;
    // no value then means the same as a dialog closed unanswered. The lambda is a coroutine that
    // reads its captures, and it stays valid because it lives in this coroutine's frame through
    // the wait.
    auto show = [parent, catalogue]() -> QCoro::Task<std::optional<bool>> {
        if (!parent || !catalogue)
            co_return std::nullopt;
        co_return co_await showConsentDialog(parent, *catalogue);
    };
    co_await askForErrorReportConsent(*m_services.consent, show);
}

QCoro::Task<> runDesktopUpdateCheck(
    std::function<void(const QString &)> showMessage, DesktopUpdateCheckTexts texts, DesktopUpdater *updater)
{
    // Stays empty without an updater, and then reads the same as a check that gave no outcome: the
    // unavailable text is shown. The function touches no window, so guarding against a closed one
    // is left to the showMessage callback.
    std::optional<DesktopUpdateCheckOutcome> outcome;
    if (updater)
        outcome = co_await updater->checkInForeground();
    if (!outcome) {
        showMessage(texts.unavailable);
        co_return;
    }
    // A found update shows as the sidebar's button and status, which lead to its page.
    if (*outcome == DesktopUpdateCheckOutcome::upToDate)
        showMessage(texts.upToDate);
    else if (*outcome == DesktopUpdateCheckOutcome::failed)
        showMessage(texts.failed);
}

// Gives null when the task list or the layout store is missing, so the shell gets no page. The
// callbacks look m_shell up at the time of the call and do nothing once it is gone.
QWidget *QuintrelDesktopApp::backgroundTasksPage(QWidget *parent)
{
    if (!m_services.backgroundTasks || !m_services.shellLayoutStore)
        return nullptr;
    BackgroundTasksPage::Services page;
    page.model = m_services.backgroundTasks;
    page.layoutStore = m_services.shellLayoutStore;
    page.reducedMotion = m_services.reducedMotion;
    page.localization = m_localization.get();
    page.openSession = [this](const QString &sessionId) {
        if (m_shell)
            SharedFuture<>::fromTask(m_shell->openSession(sessionId));
    };
    page.showMessage = [this](const QString &text) {
        if (m_shell)
            m_shell->showMessage(text);
    };
    return new BackgroundTasksPage(std::move(page), parent);
}

// Ties the background tasks to a new shell: a status segment, the two counts and whether the tasks
// page is in view. The counts and the visibility are each set once directly as well, so they are
// right before the first change arrives.
void QuintrelDesktopApp::attachBackgroundTasks()
{
    DesktopBackgroundTasks *tasks = m_services.backgroundTasks;
    if (!tasks || !m_shell)
        return;
    DesktopShell *shell = m_shell;
    shell->addStatusSegment(new BackgroundTaskStatus(*tasks, *m_localization, [shell] { shell->openBackgroundTasks(); }));
    auto counts = [tasks, shell] { shell->setTaskCounts(tasks->activeCount(), tasks->attentionCount()); };
    m_tasksSubscription = tasks->addListener(counts);
    counts();
    // The shell is the sender, so the connection ends with it, and a new shell needs one of its
    // own.
    connect(shell, &DesktopShell::destinationChanged, this,
        [tasks](DesktopDestination destination) { tasks->setPageVisible(destination == DesktopDestination::tasks); });
    tasks->setPageVisible(shell->destination() == DesktopDestination::tasks);
}

QWidget *QuintrelDesktopApp::layoutsPage(QWidget *parent)
{
    if (!m_services.overlayLayouts || !m_services.defaultLayouts || !m_services.clock)
        return nullptr;
    DesktopLayoutsPage::Services page;
    page.layouts = m_services.overlayLayouts;
    page.defaults = m_services.defaultLayouts;
    page.clock = m_services.clock;
    page.localization = m_localization.get();
    page.presetsKeptOnlyHere = m_services.presetsKeptOnlyHere;
    // The guard belongs to the shell, so its pointer is good only as long as that shell. It is
    // null if the page is built before m_shell is set.
    page.guard = m_shell ? &m_shell->unsavedWorkGuard() : nullptr;
    page.showMessage = [this](const QString &text) {
        if (m_shell)
            m_shell->showMessage(text);
    };
    return new DesktopLayoutsPage(std::move(page), parent);
}

QWidget *QuintrelDesktopApp::sessionsPage(DesktopCloudSessionLibrary &library, QWidget *parent)
{
    DesktopSessionsDestinationServices page;
    page.library = &library;
    page.libraryActions = m_services.libraryActions;
    // The same navigator that openSessionInPage uses, so a session opened from elsewhere in the
    // shell reaches this page.
    page.navigator = &m_sessionsNavigator;
    page.localization = m_localization.get();
    page.layoutStore = m_services.shellLayoutStore;
    page.timers = m_services.timers;
    page.clock = m_services.clock;
    page.onPlaceChanged = [this](const QString &place) { m_currentRoute->showPlace(QStringLiteral("sessions"), place); };
    page.showMessage = [this](const QString &text) {
        if (m_shell)
            m_shell->showMessage(text);
    };
    page.readFootage = m_services.readSessionFootage;
    page.loadVideoSegments = m_services.loadVideoSegments;
    page.deleteSessionVideo = m_services.deleteSessionVideo;
    // Copies the whole struct, so the resolver and the audio runtime below have to be set after
    // it. The copy includes the wrapped createViewModel, which keeps the overlay labels in step
    // with the language.
    page.sessionVideo = m_services.sessionVideo;
    page.sessionVideo.clipResolver = m_services.clipResolver;
    page.sessionVideo.audioRuntime = SessionAudioRuntime::instance();
    page.addVideoFiles = m_services.addVideoFiles;
    page.addFootage = m_services.addFootage;
    page.importDayFootage = m_services.importDayFootage;
    page.dayImport = m_services.dayImport;
    page.footageActions = m_services.sessionFootageActions;
    page.createLapAnalysisViewModel = m_services.createLapAnalysisViewModel;
    page.reducedMotion = m_services.reducedMotion;
    page.addComparisonLapSources = m_services.addComparisonLapSources;
    page.dayTrackOutlineLoader = m_services.dayTrackOutlineLoader;
    page.dataExport = m_services.sessionDataExport;
    page.videoExport = m_services.videoExport;
    page.sessionImport = m_services.sessionImport;
    page.sessionScans = m_services.sessionScans;
    page.sessionCopies = m_services.sessionCopies;
    page.backgroundTasks = m_services.backgroundTasks;
    return buildDesktopSessionsDestination(std::move(page), parent);
}

QWidget *QuintrelDesktopApp::communityPage(QWidget *parent)
{
    CommunityPage::Services page;
    page.community = m_services.community;
    page.context.localization = m_localization.get();
    page.context.clock = m_services.clock;
    page.context.timers = m_services.timers;
    page.context.showMessage = [this](const QString &text) {
        if (m_shell)
            m_shell->showMessage(text);
    };
    page.onPlaceChanged = [this](const QString &place) { m_currentRoute->showPlace(QStringLiteral("community"), place); };
    // The page gets its own copy of the sources behind a shared const pointer, and none when the
    // services carry none.
    if (const auto &sources = m_services.addComparisonLapSources)
        page.context.comparisonSources = std::make_shared<const AddComparisonLapSources>(*sources);
    page.layoutStore = m_services.shellLayoutStore;
    // Works on a copy, so filling in the resolver does not change the app's services. isAvailable
    // is asked after that, and without it the page gets no lap video band.
    DesktopSessionVideoServices video = m_services.sessionVideo;
    video.clipResolver = m_services.clipResolver;
    if (video.isAvailable())
        page.context.lapVideoBand = std::make_shared<const LapVideoPairServices>(lapVideoBandServices(video));
    auto *community = new CommunityPage(std::move(page), parent);
    if (DesktopShell *shell = m_shell) {
        connect(shell, &DesktopShell::destinationChanged, community,
            [community](DesktopDestination destination) { community->setShownInShell(destination == DesktopDestination::community); });
        // The page starts as shown and then follows destinationChanged. The page is that
        // connection's context, so the connection ends when the page is deleted.
        community->setShownInShell(true);
    }
    return community;
}

QWidget *QuintrelDesktopApp::settingsPage(QWidget *parent)
{
    DesktopSettingsPage::Services page;
    page.localization = m_localization.get();
    // The preference at the time the page is built. setLanguage returns the task itself, so the
    // page can wait until the choice is stored and applied.
    page.languagePreference = m_language;
    page.setLanguage = [this](AppLanguagePreference preference) { return setLanguagePreference(preference); };
    page.consent = m_services.consent;
    page.updater = m_services.updater;
    page.updateTrackStore = m_services.updateTrackStore;
    page.agentAccess = m_services.agentAccess;
    if (DesktopLinkApprover *approver = m_services.linkApprover)
        page.linkApproval = [this, approver]() -> QWidget * {
            auto *section = new DesktopLinkApprovalSection(
                m_localization->l10n(), [approver](QString code) { return approver->approve(std::move(code)); });
            LocalizationService *localization = m_localization.get();
            // The section is the context object, so a language switch after it is deleted does not
            // reach its bare pointer.
            connect(localization, &LocalizationService::catalogueChanged, section,
                [section, localization] { section->retranslate(localization->l10n()); });
            return section;
        };
    if (DesktopVideoExport *exports = m_services.videoExport) {
        page.codecStore = &exports->codecStore();
        // The captured exports pointer is used before the wait and only locals after it.
        page.hevcProbe = [exports]() -> QCoro::Task<bool> {
            auto reading = exports->exportService().videoExportCapabilities();
            const SessionVideoExportCapabilities capabilities = co_await std::move(reading);
            co_return capabilities.supportsHevc;
        };
    }
    page.resolveVersion = [] { return DesktopAppVersion::resolve(); };
    page.showMessage = [this](const QString &text) {
        if (m_shell)
            m_shell->showMessage(text);
    };
    // The log page needs timers, so without them the maker stays empty. The import defaults page
    // below depends on its repository in the same way.
    if (m_services.timers) {
        page.diagnosticLogPage = [this](std::function<void()> back) -> QWidget * {
            DesktopDiagnosticLogPage::Services log;
            log.log = &DiagnosticLog::instance();
            log.localization = m_localization.get();
            log.timers = m_services.timers;
            log.back = std::move(back);
            log.folders = {QDir::homePath(), m_services.supportFolder};
            log.showMessage = [this](const QString &text) {
                if (m_shell)
                    m_shell->showMessage(text);
            };
            return new DesktopDiagnosticLogPage(std::move(log));
        };
    }
    if (MediaImportDefaultsRepository *defaults = m_services.importDefaults) {
        page.importDefaultsPage = [this, defaults](std::function<void()> back) -> QWidget * {
            return new DesktopImportDefaultsPage(*defaults, *m_localization, std::move(back), m_services.importDefaultsSyncing);
        };
    }
    page.importDefaultsSyncing = m_services.importDefaultsSyncing;
    return new DesktopSettingsPage(std::move(page), parent);
}

} // namespace quintrel
