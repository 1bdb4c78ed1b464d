/*
 * Checks the question asked before quitting while work is running: first its lines as plain text,
 * then the live dialog. The dialog tests start the question as a task, wait until its window is
 * visible, act on it and only then read the answer. Update and quit are both covered, as each has
 * its own title.
 */
#include "apps/desktop/app/desktop_quit_dialog.h"

#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::runTask;
using quintrel::testing::waitUntil;

std::unique_ptr<AppLocalizations> english() { return lookupAppLocalizations(AppLocale {"en", {}, {}}); }

TEST(DesktopQuitDialog, ListsTheWorkThatApplies)
{
    const auto l10n = english();
    struct Case {
        DesktopExitReason reason;
        DesktopQuitWork work;
        QStringList lines;
    };
    // The second case sets four fields at once and so fixes the order of the lines: update notice,
    // copying import, waiting imports, exports, syncs. Its numbers also separate the forms: one
    // waiting import reads "is waiting", two exports read "are running". Only the update reason
    // adds the opening notice.
    const Case cases[] = {
        {DesktopExitReason::quit, {.exports = 1},
            {"A video export is running or waiting. It carries on from where it stopped the next time you open "
             "Quintrel."}},
        {DesktopExitReason::update, {.exports = 2, .importCopying = true, .importsWaiting = 1, .syncs = 3},
            {"Installing the update quits Quintrel.",
                "A video import is still copying. It stops now; importing again later copies the rest.",
                "1 more video import is waiting and won’t start.",
                "2 video exports are running or waiting. They carry on from where they stopped the next time you open "
                "Quintrel.",
                "3 automatic syncs are running or waiting. They stop now; you can sync the sessions yourself later."}},
        {DesktopExitReason::quit, {.syncs = 1},
            {"An automatic sync is still running. It stops now; you can sync the session yourself later."}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(desktopQuitDialogLines(*l10n, c.reason, c.work), c.lines);
}

TEST(DesktopQuitDialog, NothingRunningQuitsWithoutAskingAndTheButtonsAnswer)
{
    const auto l10n = english();
    // With no work set, the answer is true without a dialog; nobody would be there to click one in
    // this call.
    EXPECT_TRUE(runTask(confirmQuitWithRunningTasks(nullptr, *l10n, DesktopExitReason::quit, {})));

    // Each round clicks the button that matches the flag: false keeps the work running, true
    // confirms, and the answer must equal the flag.
    for (const bool confirm : {false, true}) {
        // Held as a shared future so that the test can go on while the question is open and fetch
        // the answer after the click.
        auto answer = SharedFuture<bool>::fromTask(
            confirmQuitWithRunningTasks(nullptr, *l10n, DesktopExitReason::update, {.exports = 1}));
        QWidget *dialog = nullptr;
        // The call hands back only the answer, so the window is found by its object name. Asking
        // for visibility skips a dialog from the round before that is closed but still exists.
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == "desktop-quit-dialog" && w->isVisible())
                    dialog = w;
            return dialog != nullptr;
        }));
        // The buttons are found by object name, which leaves their wording to be checked
        // separately below.
        auto *keep = dialog->findChild<QPushButton *>("desktop-quit-keep-running");
        auto *quit = dialog->findChild<QPushButton *>("desktop-quit-confirm");
        ASSERT_TRUE(keep && quit);
        EXPECT_EQ(dialog->windowTitle(), "Install the update now?");
        EXPECT_EQ(keep->text(), "Not now");
        EXPECT_EQ(quit->text(), "Quit and install");
        fprintf(stderr, "clicking %d ready=%d\n", confirm, answer.isReady());
        (confirm ? quit : keep)->click();
        fprintf(stderr, "clicked ready=%d vis=%d\n", answer.isReady(), dialog->isVisible());
        EXPECT_EQ(runTask(answer.toTask()), confirm);
    }

    // Escape closes it as keeping the work running.
    auto answer = SharedFuture<bool>::fromTask(
        confirmQuitWithRunningTasks(nullptr, *l10n, DesktopExitReason::quit, {.syncs = 2}));
    QWidget *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == "desktop-quit-dialog" && w->isVisible())
                dialog = w;
        return dialog != nullptr;
    }));
    // The quit reason has its own title, unlike "Install the update now?" in the rounds above.
    EXPECT_EQ(dialog->windowTitle(), "Quit Quintrel?");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the dialog, so the result does not depend on which window has the keyboard
    // focus.
    QApplication::sendEvent(dialog, &escape);
    EXPECT_FALSE(runTask(answer.toTask()));
}

} // namespace
} // namespace quintrel
