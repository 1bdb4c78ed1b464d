/*
 * Wraps a content label in a menu bar, applies the English texts, and checks placement, labels,
 * enabling and triggering. Entries are looked up by object name, and each handler appends to one
 * list, so the last comparison shows both which commands ran and in what order.
 */
#include "apps/desktop/widgets/desktop_menu_bar.h"

#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QAction>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Null when no action has the name; the check for the absent background tasks entry relies on
// that.
QAction *menuAction(DesktopMenuBar &bar, const char *name) { return bar.findChild<QAction *>(QString::fromLatin1(name)); }

TEST(DesktopMenuBarTest, CarriesTheCommandsGivenAboveTheContent)
{
    QStringList ran;
    DesktopMenuBar::Commands commands;
    commands.checkForUpdates = [&] { ran << QStringLiteral("updates"); };
    commands.openSettings = [&] { ran << QStringLiteral("settings"); };
    commands.signOut = [&] { ran << QStringLiteral("signOut"); };
    auto *content = new QLabel(QStringLiteral("content"));
    DesktopMenuBar bar(content, commands);
    const auto l10n = lookupAppLocalizations(AppLocale {QStringLiteral("en"), {}, {}});
    bar.applyTexts(*l10n);
    bar.resize(400, 300);
    bar.show();

    EXPECT_EQ(content->parentWidget(), &bar);
    EXPECT_LT(bar.menuBar()->geometry().bottom(), content->geometry().top() + 1);
    EXPECT_EQ(menuAction(bar, "desktop-menu-background-tasks"), nullptr);
    EXPECT_EQ(menuAction(bar, "desktop-menu-check-for-updates")->text(), QStringLiteral("Check for updates"));
    EXPECT_EQ(menuAction(bar, "desktop-menu-sign-out")->text(), QStringLiteral("Sign out"));

    // Commands that need an account wait for one.
    EXPECT_FALSE(menuAction(bar, "desktop-menu-settings")->isEnabled());
    EXPECT_TRUE(menuAction(bar, "desktop-menu-check-for-updates")->isEnabled());
    bar.setSignedIn(true);
    // Must follow the sign-in: QAction::trigger does nothing on a disabled action, so settings
    // would otherwise be missing from the list.
    for (const char *name : {"desktop-menu-check-for-updates", "desktop-menu-settings", "desktop-menu-sign-out"})
        menuAction(bar, name)->trigger();
    EXPECT_EQ(ran, (QStringList {QStringLiteral("updates"), QStringLiteral("settings"), QStringLiteral("signOut")}));
}

} // namespace
} // namespace quintrel
