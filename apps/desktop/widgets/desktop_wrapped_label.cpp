#include "apps/desktop/widgets/desktop_wrapped_label.h"

#include "apps/desktop/widgets/elided_text_lines.h"

#include <QtCore/QEvent>

#include <utility>

namespace quintrel {

DesktopWrappedLabel::DesktopWrappedLabel(QString text, QWidget *parent, int maxLines)
    : QLabel(parent)
    , m_fullText(std::move(text))
    , m_maxLines(maxLines)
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
    // Before it is shown the label has no width of its own yet; its first resize breaks it.
    if (isVisible() && (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange))
        showLines();
}

void DesktopWrappedLabel::showLines()
{
    const QString shown = elidedTextLines(m_fullText, font(), contentsRect().width(), m_maxLines, layoutDirection());
    if (shown != text())
        setText(shown);
}

} // namespace quintrel
