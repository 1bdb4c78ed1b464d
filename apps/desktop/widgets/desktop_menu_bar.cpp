/*
 * Puts a menu bar with one menu above the given content and connects each menu item to a command.
 * A command that is empty at construction gets no item and its action pointer stays null, so later
 * passes over the actions test for null. The items have no text until applyTexts runs, and the
 * ones that need an account stay disabled until setSignedIn(true).
 */
#include "apps/desktop/widgets/desktop_menu_bar.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QMenuBar>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

DesktopMenuBar::DesktopMenuBar(QWidget *content, Commands commands, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
    , m_commands(std::move(commands))
    , m_bar(new QMenuBar(this))
{
    setObjectName(QStringLiteral("desktop-menu-bar"));
    m_bar->setObjectName(QStringLiteral("desktop-menu-bar-native"));
    // The application's name is the same in every language.
    m_appMenu = m_bar->addMenu(QStringLiteral("Quintrel"));
    m_appMenu->setObjectName(QStringLiteral("desktop-menu-app"));
    m_checkForUpdates = addCommand("desktop-menu-check-for-updates", m_commands.checkForUpdates);
    m_openSettings = addCommand("desktop-menu-settings", m_commands.openSettings);
    m_openBackgroundTasks = addCommand("desktop-menu-background-tasks", m_commands.openBackgroundTasks);
    // The separator comes only with the sign-out item, so the menu does not end in a bare line.
    if (m_commands.signOut) {
        m_appMenu->addSeparator();
        m_signOut = addCommand("desktop-menu-sign-out", m_commands.signOut);
    }
    if (m_openSettings)
        m_openSettings->setShortcut(QKeySequence::Preferences);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setMenuBar(m_bar);
    // The layout makes the content a child of this widget, which then deletes it.
    column->addWidget(m_content);
    // The update check is not among the actions this switches, so it works without an account.
    setSignedIn(false);
}

QAction *DesktopMenuBar::addCommand(const char *objectName, const std::function<void()> &command)
{
    if (!command)
        return nullptr;
    QAction *action = m_appMenu->addAction(QString());
    action->setObjectName(QString::fromLatin1(objectName));
    // The lambda holds its own copy of the command, and the connection ends when this widget is
    // destroyed.
    connect(action, &QAction::triggered, this, [command] { command(); });
    return action;
}

void DesktopMenuBar::applyTexts(const AppLocalizations &l10n)
{
    if (m_checkForUpdates)
        m_checkForUpdates->setText(l10n.desktopCheckForUpdates());
    if (m_openSettings)
        m_openSettings->setText(l10n.navSettings());
    if (m_openBackgroundTasks)
        m_openBackgroundTasks->setText(l10n.desktopNavBackgroundTasks());
    if (m_signOut)
        m_signOut->setText(l10n.signOut());
}

void DesktopMenuBar::setSignedIn(bool signedIn)
{
    for (QAction *action : {m_openSettings, m_openBackgroundTasks, m_signOut})
        if (action)
            action->setEnabled(signedIn);
}

} // namespace quintrel
