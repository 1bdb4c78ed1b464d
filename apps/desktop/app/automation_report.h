#pragma once

#include <QtCore/QList>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

namespace quintrel {

// With QUINTREL_AUTOMATION_DIR set, the program leaves what automation needs there once a
// screen is up: "<name>.json" (when it was shown, in UTC ms, the window's geometry, the
// object names of every visible widget and where the first of each name lies in the window)
// and "<name>.png" (the window as the screen shows it).
// The report lists too the texts that do not fit their boxes ("clipped") and the widget that has
// the keyboard focus ("focus": its name, class, box and the part of it shown, or null).
// The signed-in shell is "shell", a start-up message "startup-message". Without the variable
// nothing is written.
QString automationReportFolder();

// A shown label or button whose text needs more room than its box gives it.
struct ClippedText {
    QString objectName;
    QString text;
    QSize needed;
    QSize box;
};
// Every visible label, button and table column title below the root whose text does not fit
// its box. Labels that elide on purpose (names of any length) are left out: they end in an
// ellipsis.
QList<ClippedText> clippedTextsIn(const QWidget &root);

void writeAutomationReport(const QString &folder, QWidget &window, const QString &name);

} // namespace quintrel
