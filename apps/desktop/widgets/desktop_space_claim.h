#pragma once

#include <QtWidgets/QWidget>

namespace quintrel {

// Marks a control of our own that acts on Space when focused, as a button does, so that the
// window's play and pause on Space leaves the key to it.
inline constexpr const char *kDesktopTakesSpaceProperty = "desktopTakesSpace";

inline void claimDesktopSpaceKey(QWidget *control) { control->setProperty(kDesktopTakesSpaceProperty, true); }

} // namespace quintrel
