#include "apps/desktop/widgets/desktop_wrapped_label.h"

#include "apps/desktop/widgets/elided_text_lines.h"

#include <QtCore/QEvent>

#include <limits>
#include <utility>

namespace quintrel {

DesktopWrappedLabel::DesktopWrappedLabel(QString text, QWidget *parent) : QLabel(parent), m_fullText(std::move(text))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(m_fullText);
}

void DesktopWrappedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    showLines();
}

void DesktopWrappedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange)
        showLines();
}

void DesktopWrappedLabel::showLines()
{
    const QString shown
        = elidedTextLines(m_fullText, font(), contentsRect().width(), std::numeric_limits<int>::max(), layoutDirection());
    if (shown != text())
        setText(shown);
}

} // namespace quintrel
