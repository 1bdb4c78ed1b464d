#include "apps/desktop/widgets/desktop_elided_label.h"

#include "quintrel_l10n/l10n/own_direction_text.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QStyle>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

bool isDirectionMark(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

DesktopElidedLabel::DesktopElidedLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    // It draws its text itself, plainly; the label must never parse it as markup either (names
    // from other members reach it).
    setTextFormat(Qt::PlainText);
    setFullText(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void DesktopElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    setText(text);
    measureInk();
    updateGeometry();
    update();
}

void DesktopElidedLabel::measureInk()
{
    // The font's rows, widened where the text's ink reaches further: some faces draw the
    // underscore below their descent at some sizes. The invisible direction marks come from a
    // fallback face and have no ink; they do not count.
    QString inked = m_fullText;
    inked.removeIf(isDirectionMark);
    const QFontMetrics fm(font());
    const QRect ink = inked.isEmpty() ? QRect() : fm.tightBoundingRect(inked);
    m_above = ink.isEmpty() ? fm.ascent() : std::max(fm.ascent(), -ink.top());
    m_below = ink.isEmpty() ? fm.descent() : std::max(fm.descent(), ink.bottom() + 1);
}

QSize DesktopElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(QStringLiteral("…")) + 2, m_above + m_below);
}

QSize DesktopElidedLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(m_fullText) + 2, m_above + m_below);
}

void DesktopElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        measureInk();
        updateGeometry();
    }
}

void DesktopElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    // Cut at the text's logical end and laid out in its own direction, so a left-to-right name
    // in a right-to-left page ends in its ellipsis on the right. The direction is given to the
    // layout rather than by isolating marks: no face of the label's draws those, and finding
    // that out reads the character sets of the system's faces one after the other.
    const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideRight, area.width());
    const std::optional<Qt::LayoutDirection> direction = ownDirectionOf(shown);
    int forced = 0;
    if (direction)
        forced = *direction == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    // A fallback face (of marks the text carries) can have a taller line than the label's font:
    // placed by that line the text would sink and lose its underscores and the feet of its
    // descenders. The baseline goes where the text's own rows put it.
    int baseline = area.top() + (area.height() - m_above - m_below) / 2 + m_above;
    if (alignment() & Qt::AlignTop)
        baseline = area.top() + m_above;
    else if (alignment() & Qt::AlignBottom)
        baseline = area.top() + area.height() - m_below;
    QTextLayout layout(shown, font());
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const QRectF placed(area.left(), baseline - line.ascent(), area.width(), line.height());
    // The label's alignment is a logical one: a leading name stands at the right of a
    // right-to-left page, as a plain label's does.
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask;
    painter.drawText(placed, int(horizontal | Qt::AlignTop | Qt::TextSingleLine) | forced, shown);
}

} // namespace quintrel
