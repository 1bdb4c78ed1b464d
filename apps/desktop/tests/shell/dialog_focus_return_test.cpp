/*
 * Runs a table of dialog openers through one shared keyboard scenario. For every row the loop
 * builds a new window with two buttons and a focus ring, puts the focus on the second button,
 * calls the row's opener and pumps events until the dialog is up. It then checks the dialog's
 * focus widget, sends Escape, pumps again and checks the window's focus and the ring's target. The
 * opened coroutines are held in one list that outlives all the windows.
 */
#include "apps/desktop/app/desktop_quit_dialog.h"
#include "apps/desktop/features/media_import/presentation/desktop_add_media_dialog.h"
#include "apps/desktop/features/sessions/presentation/desktop_session_delete_dialog.h"
#include "apps/desktop/features/sessions/presentation/desktop_session_notes_dialog.h"
#include "apps/desktop/features/video_overlay/presentation/layout_name_dialog.h"
#include "apps/desktop/widgets/desktop_confirmation.h"
#include "apps/desktop/widgets/desktop_fast_export_badge.h"
#include "apps/desktop/widgets/desktop_focus_ring.h"

#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/session/presentation/day_optimal_info_dialog.h"
#include "quintrel_ui/features/video_overlay/presentation/overlay_channel_name_dialog.h"
#include "quintrel_ui/platform/dialog_until_closed.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace quintrel {
namespace {

// Drains the event queue without a running event loop. Handling one event can post another, such
// as a close that leads to a deferred delete, so one pass may not settle things; eight is a fixed
// bound, not a wait for an empty queue.
void runPosted()
{
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::processEvents();
        // A bare processEvents() outside an event loop leaves deferred deletes pending, so widgets
        // released with deleteLater() would stay alive without this explicit send.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Finds a dialog without knowing its type, since most openers don't hand out a pointer. A QDialog
// with a parent is still a top-level widget, so it is listed here. The list has no promised order,
// so the result is only definite while a single dialog is visible; null means none is, which the
// test also relies on after Escape.
QDialog *shownDialog()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(top); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Every dialog of the program, opened the way its screen opens it: from the control the user acted
// on, on its own choice or its first field, and closed by Escape back to that control with the
// focus ring round it again.
TEST(DialogFocusReturn, EachDialogOpensOnItsMainControlAndGivesTheFocusBackToItsOpener)
{
    const auto l10n = lookupAppLocalizations(AppLocale {"en", {}, {}});
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    using Open = std::function<void(QWidget *)>;
    // The tasks run while the dialogs are open; each ends once its dialog closed.
    std::vector<std::function<void()>> keep;
    // The openers capture by reference, so l10n, localization and keep must stay declared before
    // this table. Each opener wraps its task in a shared_ptr because std::function needs a
    // copyable callable and a task can only be moved; the stored lambda is empty and never called,
    // it just holds the task. The answers the tasks yield are not checked.
    const struct {
        const char *name;
        Open open;
        // Object name of the widget expected to have the focus on opening, or null to compare with
        // what FocusKeeper picks for that dialog.
        const char *opensOn;
    } cases[] = {
        {"a confirmation", [&](QWidget *parent) {
             auto task = std::make_shared<QCoro::Task<bool>>(askDesktopConfirmation(parent,
                 {.question = QStringLiteral("Remove?"), .confirm = QStringLiteral("Remove"), .cancel = QStringLiteral("Cancel")},
                 QStringLiteral("desktop-test-confirm")));
             keep.push_back([task] {});
         }, "desktop-test-confirm-cancel"},
        {"the session delete question", [&](QWidget *parent) {
             SessionRecordingSummary session;
             session.id = QStringLiteral("s1");
             auto task = std::make_shared<QCoro::Task<bool>>(
                 confirmDesktopSessionDelete(parent, *l10n, session, std::nullopt, DesktopSessionFootage {}));
             keep.push_back([task] {});
         }, "desktop-session-delete-cancel"},
        {"the session notes", [&](QWidget *parent) {
             auto task = std::make_shared<QCoro::Task<std::optional<DesktopSessionNotesResult>>>(
                 showDesktopSessionNotesDialog(parent, *l10n, QStringLiteral("Wet")));
             keep.push_back([task] {});
         }, "desktop-session-notes-field"},
        {"the quit question", [&](QWidget *parent) {
             auto task = std::make_shared<QCoro::Task<bool>>(
                 confirmQuitWithRunningTasks(parent, *l10n, DesktopExitReason::quit, DesktopQuitWork {.exports = 1}));
             keep.push_back([task] {});
         }, "desktop-quit-keep-running"},
        {"the day's optimal lap explained", [&](QWidget *parent) {
             auto task = std::make_shared<QCoro::Task<>>(showDayOptimalInfoDialog(parent, *l10n, std::nullopt));
             keep.push_back([task] {});
         }, nullptr},
        {"a channel's name for the overlay", [&](QWidget *parent) {
             auto task = std::make_shared<QCoro::Task<std::optional<QString>>>(showOverlayChannelNameDialog(parent, *l10n));
             keep.push_back([task] {});
         }, "overlay-channel-name-field"},
        {"a layout's name", [&](QWidget *parent) {
             auto task = std::make_shared<QCoro::Task<std::optional<LayoutNameAnswer>>>(
                 askLayoutName(parent, *l10n, QStringLiteral("New layout"), QString(), true));
             keep.push_back([task] {});
         }, "desktop-layout-name-field"},
        {"the media to add", [&](QWidget *parent) {
             // Here the row constructs the dialog itself and passes it on to be opened, whereas
             // the other rows call a function that does both.
             auto *dialog = new DesktopAddMediaDialog({nullptr, nullptr, true, std::nullopt}, localization, parent);
             auto task = std::make_shared<QCoro::Task<>>(openDialogUntilClosed(dialog));
             keep.push_back([task] {});
         }, "desktop-add-media-files"},
        {"the fast export explained", [&](QWidget *parent) {
             auto task = std::make_shared<QCoro::Task<>>(showDesktopFastExportExplanation(parent, *l10n, QStringLiteral("test")));
             keep.push_back([task] {});
         }, "desktop-fast-export-close"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(900, 700);
        auto *column = new QVBoxLayout(&window);
        // Stands ahead of the opener so that focus falling back to the window's first control
        // would differ from focus returning to the opener.
        auto *first = new QPushButton(QStringLiteral("First"), &window);
        auto *opener = new QPushButton(QStringLiteral("Open"), &window);
        opener->setObjectName(QStringLiteral("opener"));
        column->addWidget(first);
        column->addWidget(opener);
        auto *ring = new DesktopFocusRing(&window);
        window.show();
        window.activateWindow();
        // activateWindow() is only a request to the window system; this sets the active window
        // within Qt at once, so that setFocus() below delivers real focus events.
        QApplication::setActiveWindow(&window);
        runPosted();
        opener->setFocus(Qt::TabFocusReason);
        // Makes a key press the last input before the dialog opens. Nothing is connected to the
        // button's click, so the dialog comes from c.open() below and not from this key.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(opener, &press);

        c.open(&window);
        runPosted();
        QDialog *dialog = shownDialog();
        // A failed ASSERT returns from the whole test, so the remaining rows are not run; the
        // EXPECT checks let the loop go on.
        ASSERT_NE(dialog, nullptr);
        // Asks the dialog for its own focus widget, which doesn't depend on which window the
        // application holds as active.
        QWidget *opening = dialog->focusWidget();
        ASSERT_NE(opening, nullptr);
        // An unset property reads as false, so this fails only for a widget explicitly marked as
        // dismissing.
        EXPECT_FALSE(opening->property(FocusKeeper::kDismissesProperty).toBool());
        if (c.opensOn)
            EXPECT_EQ(opening->objectName(), QString::fromLatin1(c.opensOn));
        else
            EXPECT_EQ(opening, FocusKeeper::openingFocusOf(dialog));

        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Sent to the focused widget, not the dialog: the key has to travel up through the parents
        // to reach QDialog, so a field that swallowed Escape would fail the test. After the next
        // runPosted() the dialog may be deleted, so neither dialog nor opening is used again.
        QApplication::sendEvent(opening, &escape);
        runPosted();
        EXPECT_EQ(shownDialog(), nullptr);
        EXPECT_EQ(window.focusWidget(), opener);
        // Opened and closed from the keyboard: the ring shows where the keyboard is again.
        EXPECT_EQ(ring->targetForTesting(), opener);
    }
    keep.clear();
}

} // namespace
} // namespace quintrel
