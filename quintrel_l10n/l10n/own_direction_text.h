#pragma once

#include <QtCore/QString>
#include <QtCore/qnamespace.h>

namespace quintrel {

// A text shown on its own (a table cell, an inspector value, a one-line label) laid out in its
// own direction, the direction of its first strong character: a signed figure or a Latin name
// keeps its order and an ellipsis at its own end in a right-to-left page. A text that already
// carries direction marks (a sentence whose values are isolated) is left as it is.
QString inOwnDirection(const QString &text);

// A line of a right-to-left page laid out right to left whatever it opens with: a line that starts
// with a Latin file name, a figure or an isolated value would otherwise stand at the left, its
// parts in left-to-right order. Carries one right-to-left mark in front; a left-to-right page's
// text is left as it is.
QString inPageDirection(const QString &text, Qt::LayoutDirection page);

} // namespace quintrel
