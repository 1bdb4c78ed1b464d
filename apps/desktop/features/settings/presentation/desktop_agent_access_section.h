#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quintrel {

class AppLocalizations;
class DesktopSettingRow;

// What the settings need of the local agent server: its state (it notifies on change), the
// switch and the key replacement. The key never reaches a log or the screen.
class DesktopAgentAccess : public ChangeNotifier {
public:
    virtual bool enabled() const = 0;
    virtual bool busy() const = 0;
    virtual bool startFailed() const = 0;
    virtual bool saveFailed() const = 0;
    virtual bool running() const = 0;
    virtual QString address() const = 0;
    virtual QString accessKey() const = 0;
    virtual QString claudeCodeCommand() const = 0;
    virtual QCoro::Task<> setEnabled(bool enabled) = 0;
    virtual QCoro::Task<> replaceToken() = 0;
};

// The manual set-up text: the address, a line break, and the authorization header.
QString desktopAgentAccessManualText(const QString &address, const QString &accessKey);

// The "AI agents" group: the enable switch, a failure line, and while the server runs the
// connect, manual set-up and replace-key rows. The key is only ever put on the clipboard.
class DesktopAgentAccessSection final : public QWidget {
    Q_OBJECT
public:
    using ShowMessage = std::function<void(const QString &)>;
    DesktopAgentAccessSection(
        const AppLocalizations &l10n, DesktopAgentAccess &access, ShowMessage showMessage, QWidget *parent = nullptr);
    // Stands in for the system clipboard; it throws when it does not take the text.
    void retranslate(const AppLocalizations &l10n);
    void setClipboardForTesting(std::function<void(const QString &)> write) { m_clipboard = std::move(write); }

private:
    void rebuild();
    void copy(const QString &text, const QString &operation, const QString &success);
    QCoro::Task<> switchTo(bool on);
    QCoro::Task<> replaceKey();

    HeldCatalogue m_l10n;
    DesktopAgentAccess &m_access;
    ShowMessage m_showMessage;
    Subscription m_subscription;
    QCheckBox *m_switch = nullptr;
    QLabel *m_failure = nullptr;
    QWidget *m_connect = nullptr;
    QPushButton *m_replace = nullptr;
    QPushButton *m_copyPrompt = nullptr;
    QPushButton *m_copyAddress = nullptr;
    DesktopSettingRow *m_enableRow = nullptr;
    DesktopSettingRow *m_connectRow = nullptr;
    DesktopSettingRow *m_manualRow = nullptr;
    DesktopSettingRow *m_replaceRow = nullptr;
    std::function<void(const QString &)> m_clipboard;
    QWidget *m_heldFocus = nullptr;
};

} // namespace quintrel
