/*
 * Draws a borrowed overlay painter across the whole widget. A change of the frame holder or of the
 * painter schedules a repaint through update(), and paintEvent then hands the painter the current
 * size.
 */
#include "quintrel_ui/features/video_overlay/presentation/overlay_painter_widget.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_frame_holder.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>

namespace quintrel {

OverlayPainterWidget::OverlayPainterWidget(
    SessionVideoOverlayPainter *painter, const std::shared_ptr<OverlayFrameHolder> &frame, QWidget *parent)
    : QWidget(parent)
    , m_painter(painter)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    if (frame) {
        // The guard turns a notification that arrives after the widget is gone into a no-op.
        QPointer<OverlayPainterWidget> guard(this);
        m_frameSubscription = frame->addListener([guard] {
            if (guard)
                guard->update();
        });
    }
}

OverlayPainterWidget::~OverlayPainterWidget() = default;

void OverlayPainterWidget::setPainter(SessionVideoOverlayPainter *painter)
{
    m_painter = painter;
    update();
}

void OverlayPainterWidget::paintEvent(QPaintEvent *)
{
    // A null painter is allowed and leaves the layer blank.
    if (!m_painter || width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    m_painter->paint(painter, size());
}

} // namespace quintrel
