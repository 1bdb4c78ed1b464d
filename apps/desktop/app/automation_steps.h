#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>

class QWidget;

namespace quintrel {

// With QUINTREL_AUTOMATION_DIR set and a "steps.json" in it, the program plays those steps once
// the shell is up, as a user would: an array of objects, each one of
//   {"click": name}                 a click on the visible widget of that object name
//   {"key": "Shift+Right", "times": n, "to": name}  key presses sent to that widget (or the focused one)
//   {"type": text, "into": name}    text typed into that widget (or the focused one)
//   {"waitFor": name, "enabled": b} until that widget is visible (and enabled or not)
//   {"report": name}                an automation report (see automation_report.h)
// A step that finds nothing waits up to 20 s, then the rest is dropped and
// "steps-failed.json" names the step. "steps-done.json" is written after the last step.
QCoro::Task<void> playAutomationSteps(QString folder, QWidget &window);

} // namespace quintrel
