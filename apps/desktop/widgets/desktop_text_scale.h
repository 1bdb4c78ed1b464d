#pragma once

class QWidget;

namespace quintrel {

// The user's text scaling where the widget is shown: its screen's font dpi against 96, and
// never below 1 for layout decisions that only grow with larger text.
double desktopTextScale(const QWidget *widget);

} // namespace quintrel
