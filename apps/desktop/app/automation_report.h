#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

namespace quintrel {

class TimerService;

// With QUINTREL_AUTOMATION_DIR set, the program leaves what automation needs there once a
// screen is up: "<name>.json" (when it was shown, in UTC ms, the window's geometry and the
// object names of every visible widget) and "<name>.png" (the window as the screen shows it).
// The signed-in shell is "shell", a start-up message "startup-message". Without the variable
// nothing is written.
QString automationReportFolder();
void writeAutomationReport(const QString &folder, QWidget &window, const QString &name);

// When the folder holds "steps.json" (a list of steps), runs them once the shell is up, in
// order, each waiting up to 30 s for its widget: {"click": name} clicks the visible, enabled
// widget of that object name with the mouse; {"waitVisible": name} waits for it to show;
// {"report": name} writes a report as above; {"copiedLine": file} writes the first line of the
// clipboard's text to that file. "steps-done" or "steps-failed.txt" (the step) says how it ended.
QCoro::Task<> runAutomationSteps(QString folder, QPointer<QWidget> window, TimerService &timers);

} // namespace quintrel
