#include "apps/desktop/app/startup_message_page.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The page a process that cannot go on shows takes Enter and Escape at once, with no Tab first:
// the window focuses its content, and that is the page's one button.
TEST(StartupMessagePage, EnterAndEscapePressItsButtonWithoutATabFirst)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        int pressed = 0;
        StartupMessagePage page(QStringLiteral("desktop-startup-failed"),
            {QStringLiteral("Quintrel can't start"), QStringLiteral("The database is damaged."), QStringLiteral("Quit")},
            [&] { ++pressed; });
        page.show();
        page.activateWindow();
        QApplication::setActiveWindow(&page);
        page.setFocus();
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->objectName(), QStringLiteral("desktop-startup-failed-close"));
        QKeyEvent shortcut(QEvent::ShortcutOverride, key, Qt::NoModifier);
        QApplication::sendEvent(focus, &shortcut);
        if (!shortcut.isAccepted()) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(focus, &press);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(pressed, 1);
    }
}

} // namespace
} // namespace quintrel
