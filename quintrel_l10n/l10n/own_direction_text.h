#pragma once

#include <QtCore/QString>

namespace quintrel {

// A text shown on its own (a table cell, an inspector value, a one-line label) laid out in its
// own direction, the direction of its first strong character: a signed figure or a Latin name
// keeps its order and an ellipsis at its own end in a right-to-left page. A text that already
// carries direction marks (a sentence whose values are isolated) is left as it is.
QString inOwnDirection(const QString &text);

} // namespace quintrel
