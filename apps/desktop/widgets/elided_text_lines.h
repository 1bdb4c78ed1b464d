#pragma once

#include <QtCore/QString>

class QFont;

namespace quintrel {

// The text cut to at most maxLines lines of the width, the last ending with an ellipsis; a text
// that wraps comes back broken into its lines, the text itself when it fits on one.
QString elidedTextLines(const QString &text, const QFont &font, double width, int maxLines);

} // namespace quintrel
