#include "apps/desktop/widgets/desktop_elided_label.h"

#include "quintrel_l10n/l10n/own_direction_text.h"

#include <QtGui/QPainter>
#include <QtWidgets/QStyle>

namespace quintrel {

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
    updateGeometry();
    update();
}

QSize DesktopElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(QStringLiteral("…")) + 2, fm.height());
}

QSize DesktopElidedLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(m_fullText) + 2, fm.height());
}

void DesktopElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // Cut at the text's logical end and laid out in its own direction, so a left-to-right name
    // in a right-to-left page ends in its ellipsis on the right.
    const QString shown = inOwnDirection(fontMetrics().elidedText(m_fullText, Qt::ElideRight, contentsRect().width()));
    // The label's alignment is a logical one: a leading name stands at the right of a
    // right-to-left page, as a plain label's does.
    const Qt::Alignment placed = QStyle::visualAlignment(layoutDirection(), alignment());
    painter.drawText(contentsRect(), int(placed | Qt::TextSingleLine), shown);
}

} // namespace quintrel
