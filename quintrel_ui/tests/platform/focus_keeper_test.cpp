/*
 * Builds small Qt windows and dialogs and checks where the keyboard focus stands after a dialog
 * opens or closes, or after a focused control goes away. A fixture window installs the keeper and
 * shows itself; a test then places the focus, opens a dialog through openDialogUntilClosed,
 * changes the page if the case asks for it, and closes the dialog. The keeper works in posted
 * steps, so settle() has to run between an action and the check on its outcome. Table-driven tests
 * build a new window for each case, so no focus or widget carries over from one case to the next.
 */
#include "quintrel_ui/platform/focus_keeper.h"

#include "quintrel_ui/platform/dialog_until_closed.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace quintrel {
namespace {

// Lets the event loop run the keeper's posted steps, deferred deletes included.
void settle()
{
    // One pass is not enough when a handled event posts another, so several passes follow each
    // other. processEvents() leaves deferred deletes alone, which is why they are sent separately;
    // without that, a control given deleteLater() would still exist when a test checks the focus.
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Delivers a press straight to the widget and returns once it is handled. No release follows, so
// Space pushes a button down without clicking it, and tests close their dialogs themselves.
void pressKey(QWidget *to, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(to, &press);
}

// A window with a first control standing for the sidebar, then a page of three buttons.
struct Window {
    Window()
    {
        // Runs before the widgets exist, and again for each new window, so the tests count on
        // repeated calls being harmless.
        FocusKeeper::install();
        auto *column = new QVBoxLayout(&window);
        first->setObjectName(QStringLiteral("first"));
        column->addWidget(first);
        auto *row = new QVBoxLayout(page);
        for (const char *name : {"left", "opener", "right"}) {
            auto *button = new QPushButton(QString::fromLatin1(name), page);
            button->setObjectName(QString::fromLatin1(name));
            row->addWidget(button);
        }
        column->addWidget(page);
        window.resize(300, 300);
        window.show();
        window.activateWindow();
        // activateWindow() only asks the window system for activation. Setting the active window
        // in Qt as well keeps the focus checks from depending on its answer.
        QApplication::setActiveWindow(&window);
        settle();
    }
    // Searches the page only, so the window's own first button is not found here. Gives null once
    // the named button is deleted, which callers use to tell whether it is still there.
    QPushButton *named(const char *name) const { return page->findChild<QPushButton *>(QString::fromLatin1(name)); }
    // The user reaches the opener and acts on it with the keyboard.
    QPushButton *actOnOpener() const
    {
        QPushButton *opener = named("opener");
        opener->setFocus(Qt::TabFocusReason);
        // Shift does nothing to a push button, so this counts as keyboard input without setting
        // the opener off.
        pressKey(opener, Qt::Key_Shift);
        return opener;
    }

    // Must stay the first member: the two below are created with it as parent, and members are
    // initialized in order of declaration. It also owns them, so they go when it is destroyed.
    QWidget window;
    QPushButton *first = new QPushButton(QStringLiteral("first"), &window);
    QWidget *page = new QWidget(&window);
};

// The fill callback runs while the dialog is still hidden, so a setFocus() in it records the
// dialog's own choice before anything is shown. The parent owns the dialog.
QDialog *dialogWith(QWidget *parent, const std::function<void(QDialog *, QVBoxLayout *)> &fill)
{
    auto *dialog = new QDialog(parent);
    auto *column = new QVBoxLayout(dialog);
    fill(dialog, column);
    return dialog;
}

QToolButton *backArrow(QDialog *dialog, QVBoxLayout *column)
{
    auto *back = new QToolButton(dialog);
    back->setObjectName(QStringLiteral("back"));
    // Marks the button as a way out of the dialog, so that it is passed over when a control to
    // focus is picked. Tests add it first to show that coming first does not win it the focus.
    back->setProperty(FocusKeeper::kDismissesProperty, true);
    // A tool button takes the focus by Tab only unless told otherwise; with this policy it is a
    // full candidate, and only the property above speaks against it.
    back->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(back, &QToolButton::clicked, dialog, &QDialog::reject);
    column->addWidget(back);
    return back;
}

QPushButton *button(QDialog *dialog, QVBoxLayout *column, const char *name)
{
    auto *made = new QPushButton(QString::fromLatin1(name), dialog);
    made->setObjectName(QString::fromLatin1(name));
    column->addWidget(made);
    return made;
}

TEST(FocusKeeper, ADialogOpensOnWhatItChoseElseItsFirstFieldElseItsDefaultButtonNeverOnItsWayOut)
{
    const struct {
        const char *name;
        std::function<void(QDialog *, QVBoxLayout *)> fill;
        const char *opensOn;
    } cases[] = {
        {"a control it chose itself", [](QDialog *d, QVBoxLayout *c) {
             backArrow(d, c);
             auto *field = new QLineEdit(d);
             field->setObjectName(QStringLiteral("field"));
             c->addWidget(field);
             // The field comes earlier in the dialog, so this case fails if the field rule is
             // applied before the dialog's own choice.
             button(d, c, "chosen")->setFocus();
         }, "chosen"},
        {"its first field, before a check box and its buttons", [](QDialog *d, QVBoxLayout *c) {
             backArrow(d, c);
             c->addWidget(new QCheckBox(QStringLiteral("Keep"), d));
             auto *field = new QLineEdit(d);
             field->setObjectName(QStringLiteral("field"));
             c->addWidget(field);
             button(d, c, "save")->setDefault(true);
         }, "field"},
        {"its default button behind a back arrow", [](QDialog *d, QVBoxLayout *c) {
             backArrow(d, c);
             // Push buttons in a dialog are auto-default from the start. Turning that off here
             // leaves import as the one button that can be the default.
             button(d, c, "cancel")->setAutoDefault(false);
             button(d, c, "import")->setDefault(true);
         }, "import"},
        {"the first button that does more than close it", [](QDialog *d, QVBoxLayout *c) {
             backArrow(d, c);
             auto *choose = new QToolButton(d);
             choose->setObjectName(QStringLiteral("choose"));
             choose->setFocusPolicy(Qt::StrongFocus);
             c->addWidget(choose);
         }, "choose"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        QPushButton *opener = w.actOnOpener();
        QDialog *dialog = dialogWith(&w.window, c.fill);
        auto closed = openDialogUntilClosed(dialog);
        settle();
        // The dialog's own focusWidget() is the child it remembers as focused, so the check holds
        // whether or not the dialog is the active window.
        ASSERT_NE(dialog->focusWidget(), nullptr);
        EXPECT_EQ(dialog->focusWidget()->objectName(), QString::fromLatin1(c.opensOn));
        dialog->reject();
        settle();
        EXPECT_EQ(w.window.focusWidget(), opener);
    }
}

TEST(FocusKeeper, ClosingADialogGivesTheFocusBackToItsOpenerOrToTheControlMadeInItsPlace)
{
    const struct {
        const char *name;
        // What the page does to the opener while the dialog is open.
        std::function<void(Window &)> meanwhile;
        const char *backOn;
    } cases[] = {
        {"the opener stayed", [](Window &) {}, "opener"},
        {"the page made the opener again", [](Window &w) {
             delete w.named("opener");
             auto *again = new QPushButton(QStringLiteral("opener"), w.page);
             again->setObjectName(QStringLiteral("opener"));
             // The new button lands at the end of the layout, after right, so it is recognized by
             // its object name and not by its position. The layout shows it from the event loop,
             // so it becomes visible during a later settle().
             w.page->layout()->addWidget(again);
         }, "opener"},
        {"the opener went for good: its neighbour, not the window's first control", [](Window &w) { delete w.named("opener"); },
            "left"},
        // A busy form of the opener stands disabled while the dialog is open; the enabled one
        // takes the focus back when it shows.
        {"the opener shows again only later", [](Window &w) { w.named("opener")->setEnabled(false); }, "opener"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.actOnOpener();
        QDialog *dialog = dialogWith(&w.window, [](QDialog *d, QVBoxLayout *col) { button(d, col, "ok"); });
        auto closed = openDialogUntilClosed(dialog);
        settle();
        c.meanwhile(w);
        dialog->reject();
        // Lets the keeper try to give the focus back while the opener is still disabled; enabling
        // it earlier would turn the last case into the first.
        settle();
        // Acts in the last case only: in the first two the opener is enabled already, and in the
        // third named() returns null.
        if (QPushButton *opener = w.named("opener"); opener && !opener->isEnabled())
            opener->setEnabled(true);
        settle();
        ASSERT_NE(w.window.focusWidget(), nullptr);
        EXPECT_EQ(w.window.focusWidget()->objectName(), QString::fromLatin1(c.backOn));
        EXPECT_TRUE(closed.isReady());
    }
}

// Opened by a click, the dialog gives the focus back to the control clicked, also when the click
// left the focus where it stood (a tool button takes the focus by Tab only).
TEST(FocusKeeper, ADialogOpenedByAClickGivesTheFocusBackToTheControlClicked)
{
    for (const Qt::FocusPolicy policy : {Qt::StrongFocus, Qt::TabFocus}) {
        SCOPED_TRACE(policy == Qt::TabFocus ? "by Tab only" : "by a click too");
        Window w;
        // Puts the focus on another control first, so a return to left would show that the click
        // was ignored in favour of the old focus.
        w.named("left")->setFocus(Qt::TabFocusReason);
        auto *opener = new QToolButton(w.page);
        opener->setObjectName(QStringLiteral("tool"));
        opener->setFocusPolicy(policy);
        w.page->layout()->addWidget(opener);
        opener->show();
        settle();
        // The press lands on the icon the button holds.
        auto *icon = new QWidget(opener);
        icon->resize(4, 4);
        icon->show();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), icon->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        // A plain widget does not accept the press, so Qt passes it on to its parent, the tool
        // button. The control to return to is therefore an ancestor of the widget first hit.
        QApplication::sendEvent(icon, &press);
        QDialog *dialog = dialogWith(&w.window, [](QDialog *d, QVBoxLayout *col) { button(d, col, "ok"); });
        auto closed = openDialogUntilClosed(dialog);
        settle();
        dialog->reject();
        settle();
        EXPECT_EQ(w.window.focusWidget(), opener);
        EXPECT_TRUE(closed.isReady());
    }
}

// A window whose content is one holder given the focus as a whole, as the program's window does
// with its content: a sidebar control, then the page (the landing area) with a back arrow first.
struct HeldWindow {
    HeldWindow()
    {
        FocusKeeper::install();
        auto *outer = new QVBoxLayout(&window);
        outer->addWidget(holder);
        auto *column = new QVBoxLayout(holder);
        auto *sidebar = new QPushButton(QStringLiteral("sidebar"), holder);
        sidebar->setObjectName(QStringLiteral("sidebar"));
        column->addWidget(sidebar);
        // Marks the page as the place to land. With the sidebar outside it and the back arrow
        // marked as a way out, import is the first control left, which is what the test expects.
        page->setProperty(FocusKeeper::kLandingProperty, true);
        auto *row = new QVBoxLayout(page);
        auto *back = new QToolButton(page);
        back->setObjectName(QStringLiteral("back"));
        back->setFocusPolicy(Qt::StrongFocus);
        back->setProperty(FocusKeeper::kDismissesProperty, true);
        row->addWidget(back);
        for (const char *name : {"import", "filter"}) {
            auto *made = new QPushButton(QString::fromLatin1(name), page);
            made->setObjectName(QString::fromLatin1(name));
            row->addWidget(made);
        }
        column->addWidget(page);
        window.resize(300, 300);
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        settle();
    }
    QWidget window;
    // Declared before page, which takes it as its parent.
    QWidget *holder = new QWidget(&window);
    QWidget *page = new QWidget(holder);
};

TEST(FocusKeeper, ADialogOpenedOverNoControlLeavesTheFocusOnThePagesFirstControl)
{
    const struct {
        const char *name;
        std::function<void(HeldWindow &)> before;
    } cases[] = {
        {"the window's holder had the focus", [](HeldWindow &w) { w.holder->setFocus(Qt::OtherFocusReason); }},
        {"nothing had it", [](HeldWindow &w) {
             if (QWidget *focus = w.window.focusWidget())
                 focus->clearFocus();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HeldWindow w;
        c.before(w);
        QDialog *dialog = dialogWith(&w.window, [](QDialog *d, QVBoxLayout *col) { button(d, col, "share"); });
        auto closed = openDialogUntilClosed(dialog);
        settle();
        // The answer comes from the keyboard.
        pressKey(dialog->focusWidget(), Qt::Key_Space);
        dialog->accept();
        settle();
        // QApplication::focusWidget() is null unless a window of the application is active, so
        // activation is checked before the focus itself.
        EXPECT_TRUE(w.window.isActiveWindow());
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("import"));
    }
}

// A picker opened from a dialog whose page reads what was picked: the page's controls are gone
// when the picker closes and the next ones come a moment later, given the focus by the page.
TEST(FocusKeeper, ADialogWhosePageIsBetweenTwoStatesWhenAPickerOverItClosesHasTheKeyboardBack)
{
    Window w;
    QDialog *outer = dialogWith(&w.window, [](QDialog *d, QVBoxLayout *col) { backArrow(d, col); });
    auto *page = new QWidget(outer);
    auto *pageColumn = new QVBoxLayout(page);
    auto *choose = new QPushButton(QStringLiteral("choose"), page);
    choose->setObjectName(QStringLiteral("choose"));
    pageColumn->addWidget(choose);
    outer->layout()->addWidget(page);
    auto outerClosed = openDialogUntilClosed(outer);
    settle();
    outer->activateWindow();
    QApplication::setActiveWindow(outer);
    choose->setFocus(Qt::TabFocusReason);
    pressKey(choose, Qt::Key_Space);
    QDialog *picker = dialogWith(outer, [](QDialog *d, QVBoxLayout *col) { button(d, col, "open"); });
    auto pickerClosed = openDialogUntilClosed(picker);
    settle();
    // Without an active picker, closing it would have no keyboard to hand back and the checks
    // below would prove nothing.
    ASSERT_TRUE(picker->isActiveWindow());
    // The page reads the files: nothing of it takes the focus meanwhile.
    choose->hide();
    // The button is destroyed in the settle() after the picker closes, so the picker's opener is
    // already hidden when the focus is due back, and only the back arrow is left to take it.
    choose->deleteLater();
    picker->accept();
    settle();
    auto *confirm = new QPushButton(QStringLiteral("confirm"), page);
    confirm->setObjectName(QStringLiteral("confirm"));
    pageColumn->addWidget(confirm);
    // Shown at once, because the layout would show it only from the event loop and the setFocus()
    // below needs a visible control to take effect immediately.
    confirm->show();
    confirm->setFocus(Qt::OtherFocusReason);
    settle();
    EXPECT_TRUE(outer->isActiveWindow());
    // Compares against the application's focus and not the dialog's remembered one, so it also
    // proves that the keyboard went back to the outer dialog.
    EXPECT_EQ(QApplication::focusWidget(), confirm);
    outer->reject();
    settle();
    EXPECT_TRUE(pickerClosed.isReady());
    EXPECT_TRUE(outerClosed.isReady());
}

TEST(FocusKeeper, AFocusedControlThatGoesLeavesTheFocusNearIt)
{
    const struct {
        const char *name;
        std::function<void(Window &)> go;
        const char *focusOn;
    } cases[] = {
        // Qt would move on to the window's next control, which for the page's last one is the first
        // control of the window.
        {"hidden and made again by the page", [](Window &w) {
             QPushButton *right = w.named("right");
             right->hide();
             right->deleteLater();
             auto *again = new QPushButton(QStringLiteral("right"), w.page);
             again->setObjectName(QStringLiteral("right"));
             w.page->layout()->addWidget(again);
         }, "right"},
        {"deleted without a word", [](Window &w) { delete w.named("right"); }, "left"},
        {"hidden for good", [](Window &w) { w.named("right")->hide(); }, "left"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.named("right")->setFocus(Qt::TabFocusReason);
        c.go(w);
        settle();
        ASSERT_NE(w.window.focusWidget(), nullptr);
        EXPECT_EQ(w.window.focusWidget()->objectName(), QString::fromLatin1(c.focusOn));
    }
}

TEST(FocusKeeper, TellsWhetherTheKeyboardIsInUse)
{
    Window w;
    QPushButton *opener = w.named("opener");
    pressKey(opener, Qt::Key_Tab);
    // Checked without settle(), so the answer has to change while the press is being delivered.
    // The same holds for the mouse press below, which turns it back to false.
    EXPECT_TRUE(FocusKeeper::keyboardInUse());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), opener->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(opener, &press);
    EXPECT_FALSE(FocusKeeper::keyboardInUse());
}

} // namespace
} // namespace quintrel
