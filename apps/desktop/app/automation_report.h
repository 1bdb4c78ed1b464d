#pragma once

#include <QtCore/QString>

class QWidget;

namespace quintrel {

// With QUINTREL_AUTOMATION_DIR set, the program leaves what automation needs there once
// the signed-in shell is on screen: "shell.json" (when it was shown, in UTC ms, the window's geometry and the object
// names of every visible widget) and "shell.png" (the window as the screen shows it).
// Without it nothing is written.
QString automationReportFolder();
void writeShellAutomationReport(const QString &folder, QWidget &window);

} // namespace quintrel
