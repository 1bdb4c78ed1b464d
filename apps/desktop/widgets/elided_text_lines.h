#pragma once

#include <QtCore/QString>
#include <QtCore/qnamespace.h>

class QFont;

namespace quintrel {

// The text cut to at most maxLines lines of the width, the last ending with an ellipsis, else the
// text itself; for a right-to-left label a text that wraps comes back broken into its lines.
QString elidedTextLines(const QString &text, const QFont &font, double width, int maxLines,
    Qt::LayoutDirection direction = Qt::LeftToRight);

} // namespace quintrel
