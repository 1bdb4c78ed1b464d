/*
 * Checks where dialogs open relative to their window. The first test feeds plain rectangles to the
 * placement function, and the second installs the placement for the application and shows real
 * windows, with and without frames. There each dialog has the window as its parent, and its
 * position is read back after it is shown.
 */
#include "quintrel_ui/platform/dialog_placement.h"

#include "quintrel_ui/platform/dialog_until_closed.h"
#include "quintrel_core/platform/start_detached.h"

#include <QtGui/QScreen>
#include <QtGui/QShowEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(DialogPlacement, AFrameOpensCentredOverItsWindowAndInsideTheScreensRoom)
{
    const QRect screen(0, 0, 1280, 720);
    // Each axis is centred first and then held inside the room. Near the far edge x is 1100 + (400
    // - 300) / 2 = 1150, pulled back to 1280 - 300 = 980. For the tall dialog y is (720 - 900) / 2
    // = -90, and the top limit wins over the bottom one, giving 0.
    const struct {
        const char *what;
        QRect opener;
        QSize dialog;
        QRect available;
        QPoint expected;
    } cases[] = {
        {"over the window's centre", {100, 50, 800, 600}, {400, 300}, screen, {300, 200}},
        {"a dialog wider than its window", {400, 200, 200, 100}, {600, 300}, screen, {200, 100}},
        {"a window near the start edge", {-300, -100, 400, 300}, {300, 200}, screen, {0, 0}},
        {"a window near the far edge", {1100, 600, 400, 300}, {300, 200}, screen, {980, 520}},
        {"a dialog taller than the room keeps its title bar on screen", {0, 0, 1280, 720}, {400, 900}, screen, {440, 0}},
        {"a second screen below a panel", {1920, 32, 1280, 688}, {400, 300}, {1920, 32, 1280, 688}, {2360, 226}},
        {"an odd size sits half a pixel to the start", {0, 0, 101, 101}, {50, 50}, screen, {25, 25}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(placedDialogFrame(c.opener, c.dialog, c.available), c.expected) << c.what;
}

// Sizes itself as it shows, as a dialog that measures its polished rows does.
class GrowingDialog final : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void showEvent(QShowEvent *event) override
    {
        // The size changes while the show is already under way, so a position worked out from the
        // earlier 100 x 100 would be off centre.
        resize(300, 240);
        QDialog::showEvent(event);
    }
};

// With a window manager's frames round the windows, and without any (a bare display, where Qt's
// own placement puts a dialog 40 pixels above the centre, over the window's title row).
TEST(DialogPlacement, EveryDialogOpensCentredOverTheWindowItCameFromAtItsFinalSize)
{
    // This comes before any dialog is shown; the plain show() calls below rely on it and ask for
    // no placement themselves.
    DialogPlacement::install();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    for (const bool framed : {true, false}) {
        SCOPED_TRACE(framed ? "framed" : "without frames");
        const Qt::WindowFlags frames = framed ? Qt::WindowFlags() : Qt::FramelessWindowHint;
        QWidget window(nullptr, Qt::Window | frames);
        window.setGeometry(available.x() + 40, available.y() + 60, 500, 400);
        window.show();
        const auto expectCentredOverWindow = [&](const QWidget &dialog, const char *what) {
            // Whole frames are compared, title bars included. One pixel of difference is allowed
            // because centres are rounded to whole pixels.
            const QPoint off = dialog.frameGeometry().center() - window.frameGeometry().center();
            EXPECT_LE(std::abs(off.x()), 1) << what << ": " << off.x() << "," << off.y();
            EXPECT_LE(std::abs(off.y()), 1) << what << ": " << off.x() << "," << off.y();
        };
        {
            auto *dialog = new QDialog(&window, Qt::Dialog | frames);
            dialog->resize(200, 120);
            startDetached(openDialogUntilClosed(dialog));
            // Lets the events of the detached opening run before the position is read.
            QCoreApplication::processEvents();
            expectCentredOverWindow(*dialog, "opened by the opener");
            dialog->reject();
            // Deferred deletion is not carried out by processEvents here, so it is flushed by hand
            // and the closed dialog is gone before the next case.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        {
            GrowingDialog dialog(&window, Qt::Dialog | frames);
            dialog.resize(100, 100);
            dialog.show();
            EXPECT_EQ(dialog.size(), QSize(300, 240));
            expectCentredOverWindow(dialog, "a dialog sized as it shows");
            // Shown again after its window moved: over the window where it is now.
            dialog.hide();
            // Moved while the dialog is hidden, so a position remembered from the first show would
            // be off by 30 and 20 pixels.
            window.move(window.x() + 30, window.y() + 20);
            dialog.show();
            expectCentredOverWindow(dialog, "shown again");
        }
        {
            // A dialog the program placed itself stays there.
            QDialog dialog(&window, Qt::Dialog | frames);
            dialog.resize(120, 80);
            const QPoint chosen(available.x() + 5, available.y() + 7);
            // The move has to come before show(), since it is what marks the position as chosen.
            dialog.move(chosen);
            dialog.show();
            EXPECT_EQ(dialog.pos(), chosen);
        }
        {
            // A window half off the screen: the dialog stays whole inside the screen's room.
            window.move(available.right() - 100, available.bottom() - 100);
            QDialog dialog(&window, Qt::Dialog | frames);
            dialog.resize(300, 200);
            dialog.show();
            const QRect frame = dialog.frameGeometry();
            EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y();
        }
    }
}

} // namespace
} // namespace quintrel
