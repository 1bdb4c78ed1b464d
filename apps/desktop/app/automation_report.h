#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>

namespace quintrel {

// With QUINTREL_AUTOMATION_DIR set, the program leaves what automation needs there once a
// screen is up: "<name>.json" (when it was shown, in UTC ms, the window's geometry, the
// object names of every visible widget and where the first of each name lies in the window)
// and "<name>.png" (the window as the screen shows it).
// The signed-in shell is "shell", a start-up message "startup-message". Without the variable
// nothing is written.
QString automationReportFolder();
void writeAutomationReport(const QString &folder, QWidget &window, const QString &name);

} // namespace quintrel
