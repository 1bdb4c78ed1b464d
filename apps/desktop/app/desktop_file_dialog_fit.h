#pragma once

#include <QtCore/QObject>

class QFileDialog;

namespace quintrel {

// Qt's own file dialog opens at a size worked out for English and stock metrics; in longer or
// right-to-left languages its buttons and column titles are cut. While installed, every file
// dialog opens wide enough for its buttons and columns (within the screen), its buttons as
// wide as their texts need, its file list's cells each in their own direction with dates and
// sizes in the program's language, and the folder it shows read left to right.
class DesktopFileDialogFit final : public QObject {
    Q_OBJECT
public:
    // Watches the application's file dialogs for as long as `owner` lives.
    static DesktopFileDialogFit *install(QObject *owner);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit DesktopFileDialogFit(QObject *owner);
    static void fit(QFileDialog &dialog);
};

} // namespace quintrel
