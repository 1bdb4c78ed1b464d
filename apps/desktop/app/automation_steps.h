#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QString>

class QWidget;

namespace quintrel {

class TimerService;

// With QUINTREL_AUTOMATION_DIR holding "steps.json", the signed-in shell runs its steps in
// order, so an end-to-end run can drive screens the way a user would (widgets are found by
// object name in every window of the program; a name ending in "*" stands for every name that begins
// with the rest):
//   {"click": name}                                clicks the visible, enabled widget of that object name with the mouse
//   {"click": name, "posted": true}                clicks from the event loop: for a button whose dialog runs a loop of its own
//   {"click": name, "at": [x, y]}                  clicks at that point of it (fractions of its size), where the pointer would land
//   {"drag": name, "from": [x, y], "to": [x, y]}   presses at one point of it, moves in steps to the other and releases
//   {"wheel": name, "at": [x, y], "delta": n, "modifiers": "Ctrl"}  turns the wheel by n eighths of a degree over that point
//   {"contextMenu": name, "row": n}                opens the context menu of row n of that list or table
//   {"trigger": name}                              triggers the enabled action of that name in an open menu
//   {"waitVisible": name}                          until a widget of that name shows
//   {"waitVisible": name, "absent": true}          until no widget of that name shows
//   {"waitFor": name, "property": p, "equals": v}  until the visible widget's property reads v (no property: until it shows)
//   {"waitFor": name, "property": p, "matches": r} until the property's text matches the regular expression r
//   {"waitFor": name, "enabled": b}                until the visible widget is enabled, or not
//   {"key": "Shift+Right", "times": n, "to": name} key presses sent to that widget (or the focused one)
//   {"type": text, "into": name}                   text typed into that widget (or the focused one)
//   {"typeFile": file, "into": name}               the first line of that file of the folder typed in, once it exists
//   {"waitFile": file}                             until that file of the folder exists
//   {"wait": ms}                                   lets the program run on
//   {"resize": [width, height]}                    resizes the window
//   {"report": name}                               writes the automation report of that name
//   {"report": name, "window": key}                the same of the shown window (a dialog) of that name
//   {"copiedLine": file}                           writes the first line of the clipboard's text to that file
// With "pattern": true a name is a regular expression that the whole object name must match,
// for widgets whose names carry a generated id. A step that waits gives up after "timeoutMs"
// (30 s unless given). "steps-done.json" tells the
// steps run and the step that failed, if any. Without the file nothing happens. The sign-in
// page runs "sign-in-steps.json" the same way (done: "sign-in-steps-done.json").
QCoro::Task<> runAutomationSteps(QString folder, QPointer<QWidget> window, TimerService &timers,
    QString stepsFile = QStringLiteral("steps.json"));

} // namespace quintrel
