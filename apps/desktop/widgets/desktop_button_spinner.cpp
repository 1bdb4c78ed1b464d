/*
 * Paints a three-quarter ring into a pixmap and sets it as the button's icon at each step of a
 * turn animation. setSpinning starts and stops that animation, and the event filter pauses it
 * while the button is hidden. The object is a child of its button, so it is destroyed with it.
 */
#include "apps/desktop/widgets/desktop_button_spinner.h"

#include "apps/desktop/widgets/desktop_spinner.h"

#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QAbstractButton>

namespace quintrel {

DesktopButtonSpinner::DesktopButtonSpinner(QAbstractButton *button, QColor colour, int size, double stroke)
    : QObject(button)
    , m_button(button)
    , m_colour(colour)
    , m_size(size)
    , m_stroke(stroke)
    , m_turn(desktopSpinnerTurn(this, [this](double angle) {
        m_angle = angle;
        draw();
    }))
{
    setObjectName(QStringLiteral("desktop-button-spinner"));
    button->installEventFilter(this);
}

void DesktopButtonSpinner::setSpinning(bool spinning)
{
    if (spinning == m_spinning)
        return;
    m_spinning = spinning;
    if (!spinning) {
        m_turn->stop();
        return;
    }
    // Drawn once at once, so the ring is there before the animation's first step and also when the
    // button is still hidden and the animation waits for its Show event.
    draw();
    if (m_button->isVisible())
        m_turn->start();
}

bool DesktopButtonSpinner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_button && m_spinning) {
        if (event->type() == QEvent::Show)
            m_turn->start();
        else if (event->type() == QEvent::Hide)
            m_turn->stop();
    }
    return QObject::eventFilter(watched, event);
}

void DesktopButtonSpinner::draw()
{
    const qreal ratio = m_button->devicePixelRatioF();
    QPixmap frame(QSize(m_size, m_size) * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_colour, m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Half the pen lies outside the arc's path, and one more pixel is left for smoothing: size 16
    // with stroke 2 gives an inset of 2 and a 12 x 12 arc box.
    const double inset = m_stroke / 2 + 1;
    // Qt angles run counter-clockwise in sixteenths of a degree.
    painter.drawArc(QRectF(inset, inset, m_size - 2 * inset, m_size - 2 * inset), int(-m_angle * 16), 270 * 16);
    painter.end();
    QIcon icon;
    icon.addPixmap(frame, QIcon::Normal);
    icon.addPixmap(frame, QIcon::Disabled); // a busy button is disabled, its ring stays clear
    m_button->setIcon(icon);
}

} // namespace quintrel
