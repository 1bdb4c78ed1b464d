/*
 * Paints an antialiased ellipse that fills a fixed square; setters only store state and schedule
 * the painting through update().
 */
#include "apps/desktop/widgets/desktop_dot.h"

#include <QtGui/QPainter>

namespace quintrel {

DesktopDot::DesktopDot(int diameter, QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(diameter, diameter);
}

// The repaint comes from setColour, so it is requested even when the diameter stays the same.
void DesktopDot::present(int diameter, QColor colour)
{
    setFixedSize(diameter, diameter);
    setColour(colour);
}

void DesktopDot::setColour(QColor colour)
{
    m_colour = colour;
    update();
}

void DesktopDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    painter.drawEllipse(QRectF(rect()));
}

} // namespace quintrel
