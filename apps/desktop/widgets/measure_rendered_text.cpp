/*
 * Measures text without drawing it, through a QTextLayout that lives only for the call. A context
 * taken from a widget, or filled in by the caller, supplies the base font, direction and scaling.
 * Lines are then created one by one until the text ends or the allowed count is passed, and the
 * widest accepted line gives the width.
 */
#include "apps/desktop/widgets/measure_rendered_text.h"

#include "apps/desktop/widgets/desktop_text_scale.h"

#include <QtGui/QTextLayout>
#include <QtGui/QTextOption>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>

namespace quintrel {

RenderedTextContext RenderedTextContext::of(const QWidget *widget)
{
    RenderedTextContext context;
    // Without a widget the defaults stand: left to right, scale 1.0.
    if (!widget)
        return context;
    context.font = widget->font();
    context.direction = widget->layoutDirection();
    context.locale = widget->locale();
    // The widget's font already follows the screen's font dpi: no scaling on top of it.
    context.textScale = 1.0;
    return context;
}

RenderedTextMeasure measureRenderedText(
    const RenderedTextContext &context, const QString &text, int maxLines, const QFont &style, double maxWidth)
{
    // Properties set on the style win; the rest come from the context's font.
    QFont font = style.resolve(context.font);
    if (context.textScale > 0 && context.textScale != 1.0) {
        // A font sized in points reports a pixel size of -1, so only the unit in use is scaled: 13
        // px at 1.3 gives 16.9, rounded to 17.
        if (font.pixelSize() > 0)
            font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * context.textScale))));
        else
            font.setPointSizeF(font.pointSizeF() * context.textScale);
    }
    QString laid = text;
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setTextDirection(context.direction);
    const bool bounded = std::isfinite(maxWidth);
    option.setWrapMode(bounded ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    RenderedTextMeasure measure;
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        if (bounded)
            line.setLineWidth(std::max(1.0, maxWidth));
        else
            line.setLineWidth(1e6); // only line separators break it
        ++lines;
        // With maxLines 2, a third line sets the flag and leaves before its width counts; a limit
        // of 0 acts as 1.
        if (lines > std::max(1, maxLines)) {
            measure.exceedsMaxLines = true;
            break;
        }
        measure.width = std::max(measure.width, double(line.naturalTextWidth()));
    }
    layout.endLayout();
    return measure;
}

} // namespace quintrel
