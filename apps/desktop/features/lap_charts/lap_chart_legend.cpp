/*
 * Draws a small box of text lines over a lap chart and sizes itself to fit them. New content
 * enters through setInputs, which stores it, refreshes the accessible text and size, and sets the
 * visibility. sizeHint and paintEvent then read the same stored inputs and measure with the same
 * fonts, line height and entryWidth. Nothing measured is cached, so a change to one of these
 * calculations has to be matched in the other.
 */
#include "apps/desktop/features/lap_charts/lap_chart_legend.h"

#include "apps/desktop/theme/desktop_theme.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

namespace quintrel {

LapChartLegend::LapChartLegend(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Hidden until setInputs brings a title or an entry.
    hide();
}

void LapChartLegend::setInputs(Inputs inputs)
{
    // Equal inputs need no new layout or repaint, but visibility is still set, so a legend hidden
    // from outside shows again.
    if (inputs == m_inputs) {
        setVisible(!isEmpty());
        return;
    }
    // Stored first, because lines() and sizeHint() below read m_inputs.
    m_inputs = std::move(inputs);
    setAccessibleName(lines().join(u'\n'));
    updateGeometry();
    adjustSize();
    update();
    setVisible(!isEmpty());
}

QStringList LapChartLegend::lines() const
{
    QStringList out;
    if (m_inputs.title)
        out.append(*m_inputs.title);
    for (size_t i = 0; i < m_inputs.entries.size(); ++i) {
        // The names list may be shorter than the entries: with three entries and two names, the
        // third line is the value alone.
        const QString name = i < size_t(m_inputs.names.size()) ? m_inputs.names[qsizetype(i)] : QString();
        out.append(name.isEmpty() ? m_inputs.entries[i].value : name + u' ' + m_inputs.entries[i].value);
    }
    return out;
}

QFont LapChartLegend::valueFont() const { return DesktopTheme::monospaceFont(DesktopMetrics::legendTextSize); }

QFont LapChartLegend::nameFont() const
{
    QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
    // Names take the values' point size, since lineHeight() is worked out from the value font
    // alone.
    font.setPointSizeF(valueFont().pointSizeF());
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    return font;
}

QFont LapChartLegend::titleFont() const
{
    QFont font = nameFont();
    font.setWeight(QFont::DemiBold);
    return font;
}

int LapChartLegend::lineHeight() const
{
    // The text size as this screen draws it, times the line height.
    const double pixels = valueFont().pointSizeF() * logicalDpiY() / 72.0;
    // Rounded up to whole pixels: 9 points at 96 dpi are 12 pixels, and a factor of 1.4 would make
    // 16.8, so 17.
    return int(std::ceil(pixels * DesktopMetrics::legendLineHeight));
}

// The index must be below entries.size(); a missing or empty name adds neither its width nor its
// gap.
int LapChartLegend::entryWidth(size_t index) const
{
    const QFontMetricsF values(valueFont(), this);
    const QFontMetricsF names(nameFont(), this);
    double width = DesktopMetrics::legendSwatchWidth + DesktopMetrics::legendSwatchGap
        + values.horizontalAdvance(m_inputs.entries[index].value);
    if (index < size_t(m_inputs.names.size()) && !m_inputs.names[qsizetype(index)].isEmpty())
        width += names.horizontalAdvance(m_inputs.names[qsizetype(index)]) + DesktopMetrics::legendNameGap;
    return int(std::ceil(width));
}

QSize LapChartLegend::sizeHint() const
{
    if (isEmpty())
        return {0, 0};
    int width = 0;
    if (m_inputs.title)
        width = int(std::ceil(QFontMetricsF(titleFont(), this).horizontalAdvance(*m_inputs.title)));
    for (size_t i = 0; i < m_inputs.entries.size(); ++i)
        width = std::max(width, entryWidth(i));
    // A title and three entries make four lines.
    const int count = int(m_inputs.entries.size()) + (m_inputs.title ? 1 : 0);
    return {width + 2 * DesktopMetrics::legendPaddingH, count * lineHeight() + 2 * DesktopMetrics::legendPaddingV};
}

void LapChartLegend::changeEvent(QEvent *event)
{
    // The size does not depend on the reading direction, so mirroring needs just a repaint.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange)
        update();
    QWidget::changeEvent(event);
}

void LapChartLegend::paintEvent(QPaintEvent *)
{
    if (isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(DesktopColors::tint(DesktopColors::surface, 0.78));
    p.drawRoundedRect(QRectF(rect()), DesktopMetrics::legendRadius, DesktopMetrics::legendRadius);
    // Off again so that the colour bars keep sharp edges.
    p.setRenderHint(QPainter::Antialiasing, false);
    // Lines end at the reading end of the box: its right, mirrored in a right-to-left page.
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    const int end = width() - DesktopMetrics::legendPaddingH;
    const int line = lineHeight();
    // Positions are worked out from the left and flipped here: in a box 100 wide, an item 20 wide
    // at 10 lands at 70 when mirrored.
    const auto xOf = [&](double leftToRight, double w) { return mirrored ? width() - leftToRight - w : leftToRight; };
    const auto text = [&](const QFont &font, const QColor &color, double x, int top, const QString &value, double w) {
        p.setFont(font);
        p.setPen(color);
        // The spare pixel keeps a fractional width from clipping the last glyph. AlignAbsolute
        // stops Qt from swapping left for right, as xOf has already mirrored the box.
        p.drawText(QRectF(xOf(x, w), top, w + 1, line), Qt::AlignVCenter | Qt::AlignLeft | Qt::AlignAbsolute | Qt::TextSingleLine, value);
    };
    int top = DesktopMetrics::legendPaddingV;
    if (m_inputs.title) {
        const double w = QFontMetricsF(titleFont(), this).horizontalAdvance(*m_inputs.title);
        text(titleFont(), DesktopColors::of(DesktopColors::onSurface), end - w, top, *m_inputs.title, w);
        top += line;
    }
    const QFontMetricsF values(valueFont(), this);
    const QFontMetricsF names(nameFont(), this);
    for (size_t i = 0; i < m_inputs.entries.size(); ++i) {
        const auto &entry = m_inputs.entries[i];
        // Starting a full entryWidth before the end lines up the values of all entries there, to
        // within a pixel of rounding.
        double x = end - entryWidth(i);
        const int barTop = top + (line - DesktopMetrics::legendSwatchHeight) / 2;
        p.fillRect(QRectF(xOf(x, DesktopMetrics::legendSwatchWidth), barTop, DesktopMetrics::legendSwatchWidth,
                          DesktopMetrics::legendSwatchHeight),
                   entry.color);
        x += DesktopMetrics::legendSwatchWidth + DesktopMetrics::legendSwatchGap;
        if (i < size_t(m_inputs.names.size()) && !m_inputs.names[qsizetype(i)].isEmpty()) {
            const QString &name = m_inputs.names[qsizetype(i)];
            const double w = names.horizontalAdvance(name);
            text(nameFont(), DesktopColors::of(DesktopColors::onSurfaceVariant), x, top, name, w);
            x += w + DesktopMetrics::legendNameGap;
        }
        text(valueFont(), DesktopColors::of(DesktopColors::onSurface), x, top, entry.value, values.horizontalAdvance(entry.value));
        top += line;
    }
}

} // namespace quintrel
