#pragma once

#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtGui/QFont>

#include <limits>

class QWidget;

namespace quintrel {

// Where a text would be drawn: the base font, direction, text scaling and locale.
struct RenderedTextContext {
    QFont font;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    double textScale = 1.0;
    QLocale locale;

    // The widget's own font, direction and locale, and the user's text scaling where it shows.
    static RenderedTextContext of(const QWidget *widget);
};

struct RenderedTextMeasure {
    // The text needed more lines than allowed.
    bool exceedsMaxLines = false;
    // The widest of the allowed lines, as laid out.
    double width = 0;
    bool operator==(const RenderedTextMeasure &) const = default;
};

// Lays the text out as a label would (the style's set properties over the context's font),
// at most maxWidth wide, and reports whether it fits in maxLines; nothing is kept.
RenderedTextMeasure measureRenderedText(const RenderedTextContext &context, const QString &text, int maxLines,
    const QFont &style = QFont(), double maxWidth = std::numeric_limits<double>::infinity());

} // namespace quintrel
