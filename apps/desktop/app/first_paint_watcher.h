#pragma once

#include <functional>

class QWidget;

namespace quintrel {

// Calls back once, when the widget's first paint is done and on screen, ahead of other work
// queued by then.
// Nothing is called when the widget goes first.
void callAfterFirstPaint(QWidget &widget, std::function<void()> callback);

} // namespace quintrel
