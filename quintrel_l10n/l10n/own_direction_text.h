#pragma once

#include <QtCore/QString>
#include <QtCore/qnamespace.h>

#include <optional>

namespace quintrel {

// A text shown on its own (a table cell, an inspector value, a one-line label) laid out in its
// own direction, the direction of its first strong character: a signed figure or a Latin name
// keeps its order and an ellipsis at its own end in a right-to-left page. A text that already
// carries direction marks (a sentence whose values are isolated) is left as it is.
QString inOwnDirection(const QString &text);
// The direction inOwnDirection lays a text out in, for a text drawn with a direction of its own
// instead of the marks; none for an empty text or one that carries direction marks, which keeps
// the page's.
std::optional<Qt::LayoutDirection> ownDirectionOf(const QString &text);

// A line of a right-to-left page laid out right to left whatever it opens with: a line that starts
// with a Latin file name, a figure or an isolated value would otherwise stand at the left, its
// parts in left-to-right order. Carries one right-to-left mark in front; a left-to-right page's
// text is left as it is.
QString inPageDirection(const QString &text, Qt::LayoutDirection page);

} // namespace quintrel
