/*
 * Draws a round play or pause button on a widget spread over its whole parent and runs a callback
 * when the disc is pressed. Painting, pressing and hovering take their geometry from the same
 * disc, so what is drawn is also what reacts. An event filter on the parent keeps the size in
 * step, and the two stored labels let the tooltip switch without the localizations.
 */
#include "apps/desktop/widgets/video_paused_play_button.h"

#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <algorithm>

namespace quintrel {

namespace {

constexpr double kDiscOpacity = 0.6;
constexpr double kIconShare = 0.62;

} // namespace

VideoPausedPlayButton::VideoPausedPlayButton(std::function<void()> pressed, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent)
    , m_pressed(std::move(pressed))
{
    setObjectName(QStringLiteral("video-paused-play-button"));
    // Without tracking, moves arrive only while a button is held, and the hand cursor would not
    // follow a plain hover.
    setMouseTracking(true);
    setLocalizations(l10n);
    if (parent) {
        // A child gets no event of its own when its parent is resized, hence the filter; the
        // geometry is set once here for the size the parent already has.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
}

double VideoPausedPlayButton::diameterFor(const QSizeF &space)
{
    // A 300 x 150 space gives 45; 80 x 60 gives 18, raised to 32; 1920 x 1080 gives 324, cut to
    // 64.
    return std::clamp(0.3 * std::min(space.width(), space.height()), 32.0, 64.0);
}

void VideoPausedPlayButton::setShowsPause(bool showsPause)
{
    if (showsPause == m_showsPause)
        return;
    m_showsPause = showsPause;
    retext();
    update();
}

void VideoPausedPlayButton::setLocalizations(const AppLocalizations &l10n)
{
    m_play = l10n.play();
    m_pause = l10n.pause();
    retext();
}

void VideoPausedPlayButton::retext()
{
    const QString &text = m_showsPause ? m_pause : m_play;
    setToolTip(text);
    setAccessibleName(text);
}

QRectF VideoPausedPlayButton::disc() const
{
    const double diameter = diameterFor(QSizeF(size()));
    return QRectF((width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter);
}

bool VideoPausedPlayButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        // After the parent has placed its own layers on this resize.
        QMetaObject::invokeMethod(this, [this] { raise(); }, Qt::QueuedConnection);
    }
    // The event is passed on, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void VideoPausedPlayButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = disc();
    QColor fill(Qt::black);
    fill.setAlphaF(kDiscOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    const int iconSize = int(std::lround(circle.width() * kIconShare));
    const QPixmap icon = desktopIconPixmap(
        m_showsPause ? QStringLiteral("pause") : QStringLiteral("play_arrow"), QColor(Qt::white), iconSize);
    // The pixmap's size is in device pixels while the painter works in logical ones: 80 pixels at
    // a ratio of 2 are centred as 40.
    const QSizeF drawn = QSizeF(icon.size()) / icon.devicePixelRatio();
    painter.drawPixmap(QPointF(circle.center().x() - drawn.width() / 2, circle.center().y() - drawn.height() / 2), icon);
}

void VideoPausedPlayButton::mousePressEvent(QMouseEvent *event)
{
    const QRectF circle = disc();
    const QPointF offset = event->position() - circle.center();
    // The distance to the centre is compared with the radius, so the corners of the disc's
    // bounding square do not count. An ignored press goes on to the parent.
    if (event->button() != Qt::LeftButton || std::hypot(offset.x(), offset.y()) > circle.width() / 2) {
        event->ignore();
        return;
    }
    event->accept();
    if (m_pressed)
        m_pressed();
}

void VideoPausedPlayButton::mouseMoveEvent(QMouseEvent *event)
{
    const QRectF circle = disc();
    const QPointF offset = event->position() - circle.center();
    const bool over = std::hypot(offset.x(), offset.y()) <= circle.width() / 2;
    if (over)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    // Ignored over the disc too, so the parent keeps seeing the pointer move.
    event->ignore();
}

} // namespace quintrel
