/*
 * Paints a ring with an arc turning on it, driven by an endless animation that passes each angle
 * to a callback. The spinner stores the angle and asks for a repaint, and its animation runs only
 * from a show event to the next hide event. desktopSpinnerTurn returns the animation stopped, so
 * its caller has to start it.
 */
#include "apps/desktop/widgets/desktop_spinner.h"

#include "apps/desktop/theme/desktop_theme.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>

namespace quintrel {

QVariantAnimation *desktopSpinnerTurn(QObject *owner, std::function<void(double)> onAngle)
{
    auto *turn = new QVariantAnimation(owner);
    turn->setStartValue(0.0);
    // 360 and 0 draw the same picture, so the loop restarts without a jump.
    turn->setEndValue(360.0);
    turn->setDuration(1000);
    turn->setLoopCount(-1);
    QObject::connect(turn, &QVariantAnimation::valueChanged, owner,
        [onAngle = std::move(onAngle)](const QVariant &value) { onAngle(value.toDouble()); });
    return turn;
}

DesktopSpinner::DesktopSpinner(int diameter, double stroke, QWidget *parent)
    : QWidget(parent)
    , m_stroke(stroke)
    , m_turn(desktopSpinnerTurn(this, [this](double angle) {
        m_angle = angle;
        update();
    }))
{
    setObjectName(QStringLiteral("desktop-spinner"));
    setFixedSize(diameter, diameter);
}

void DesktopSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half the stroke falls outside the path, so a stroke of 3 is inset by 2 to stay within the
    // widget.
    const double inset = m_stroke / 2 + 0.5;
    const QRectF circle = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    p.setPen(QPen(DesktopColors::of(DesktopColors::outlineVariant), m_stroke));
    p.drawEllipse(circle);
    QPen arc(DesktopColors::of(DesktopColors::primary), m_stroke);
    arc.setCapStyle(Qt::RoundCap);
    // The arc spans 100 degrees. At an angle of 90 it starts at -1440, which is six o'clock, so
    // growing angles turn it clockwise.
    p.setPen(arc);
    // Qt angles run counter-clockwise in sixteenths of a degree.
    p.drawArc(circle, int(-m_angle * 16), 100 * 16);
}

void DesktopSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void DesktopSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_turn->stop();
}

} // namespace quintrel
