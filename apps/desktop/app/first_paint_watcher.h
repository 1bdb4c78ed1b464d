#pragma once

#include <functional>

class QWidget;

namespace quintrel {

// Calls back once, on the loop turn after the widget's first paint, when it is on screen.
// Nothing is called when the widget goes first.
void callAfterFirstPaint(QWidget &widget, std::function<void()> callback);

} // namespace quintrel
