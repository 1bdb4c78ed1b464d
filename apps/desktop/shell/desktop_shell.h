#pragma once

#include "apps/desktop/shell/desktop_destination.h"

#include "quintrel_core/features/account/domain/auth_session.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class DesktopCurrentRoute;
class DesktopShellLayoutStore;
class DesktopUpdater;
class DesktopWorkspaceController;
class LocalizationService;
class UnsavedWorkGuard;
struct DesktopAppVersion;

// What the root application hands the shell. Pointers marked required must outlive the shell.
struct DesktopShellServices {
    LocalizationService *localization = nullptr; // required
    DesktopShellLayoutStore *layoutStore = nullptr; // required
    DesktopCurrentRoute *currentRoute = nullptr; // optional
    std::optional<AuthSession> account;
    // The member's community display name, live (none without a profile); the account button
    // names the member by it once there is one. Optional.
    std::function<Subscription(std::function<void(const std::optional<QString> &)>)> watchMemberName;
    std::function<void()> signOut;
    // Optional: without it the update button and status are absent.
    DesktopUpdater *updater = nullptr;
    // Runs the update check; without it "Check for updates" says the build cannot check.
    std::function<void()> checkForUpdates;
    // Opens an announced update's release page in the browser; without it, or without a
    // page, the update button checks again.
    std::function<void(const QUrl &)> openUrl;
    // Absent in local mode (no bug-report repository): no bug-report button.
    std::function<void()> reportBug;
    // Gives the running version; absent or failing leaves the build status empty.
    std::function<QCoro::Task<DesktopAppVersion>()> resolveVersion;
    // Builds a destination's page on its first visit, under the given parent, where it stays:
    // a finished tree moved under another parent takes its style again, widget by widget.
    // nullptr (or no factory) gives the page's least form: its title and an empty state.
    std::function<QWidget *(DesktopDestination, QWidget *parent)> pageFactory;
    // Opens a session in the sessions page once the shell has switched there.
    std::function<void(const QString &sessionId)> openSessionInPage;
};

class DesktopShellFrame;

// The main window's content while an account is signed in: sidebar, toolbar, the page of the
// selected destination (each built on its first visit and kept), and the status bar.
class DesktopShell final : public QWidget {
    Q_OBJECT
public:
    explicit DesktopShell(DesktopShellServices services, QWidget *parent = nullptr);
    ~DesktopShell() override;

    DesktopDestination destination() const { return m_destination; }
    bool isVisited(DesktopDestination destination) const;
    // The page of a visited destination, else nullptr.
    QWidget *page(DesktopDestination destination) const;
    DesktopWorkspaceController &workspace(DesktopDestination destination) const;
    DesktopWorkspaceController &currentWorkspace() const { return workspace(m_destination); }
    UnsavedWorkGuard &unsavedWorkGuard() const { return *m_unsavedWork; }

    // Completes when the switch happened or was refused (unsaved work).
    QCoro::Task<> selectDestination(DesktopDestination destination);
    void openBackgroundTasks();
    // Switches to the sessions destination, then opens the session there (not when the user
    // stays with unsaved work).
    QCoro::Task<> openSession(QString sessionId);
    // Runs the update check, or says this build cannot check for updates.
    void checkForUpdates();
    void openUpdate();
    // A floating message at the bottom of the window.
    void showMessage(const QString &text);
    // The sidebar's task count, and a status bar segment placed after the update status.
    void setTaskCounts(int active, int attention);
    void addStatusSegment(QWidget *segment);
    void toggleSidebar();
    void toggleInspector();
    bool isSidebarCollapsed() const { return m_sidebarCollapsed; }
    double sidebarWidth() const { return m_sidebarWidth; }

Q_SIGNALS:
    void destinationChanged(quintrel::DesktopDestination destination);

private:
    struct Parts;
    void ensurePage(DesktopDestination destination);
    void refreshChrome();
    void showUpdateStatus(bool shown);
    void refreshTexts();
    void applySidebarWidth(double width, bool store);

    DesktopShellServices m_services;
    std::unique_ptr<Parts> m_parts;
    std::unique_ptr<UnsavedWorkGuard> m_unsavedWork;
    DesktopDestination m_destination = DesktopDestination::sessions;
    double m_sidebarWidth = 240;
    bool m_sidebarCollapsed = false;
    Subscription m_memberName;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
