#pragma once

#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>

class QDialog;

namespace quintrel {

// Where a dialog's frame opens: its centre on the centre of the frame of the window it came
// from, moved the least to stay inside the available area of that window's screen (its top-left
// corner kept inside where the frame is larger than the area).
QPoint placedDialogFrame(const QRect &openerFrame, const QSize &dialogFrame, const QRect &available);

// Opens every dialog of the application where `placedDialogFrame` says, whatever opens it (an
// opener, exec(), show()). Qt's own placement guesses a window manager's frame and title bar and
// puts a dialog that much above and beside the centre: on a display without a window manager it
// lands over the window's title row. Here the frame the dialog will get is taken to be the one
// its window has. A dialog the program moved itself before showing it keeps its place.
class DialogPlacement final : public QObject {
    Q_OBJECT
public:
    // The application's one placement, made on the first call; it lives as long as the application.
    static DialogPlacement &install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    DialogPlacement();
    static void place(QDialog &dialog);
};

} // namespace quintrel
