/*
 * Fits a preview widget into a centred box of a given aspect and paints the backdrop and outline
 * around it. A new margin, content or size leads to place, which sets the content's geometry;
 * painting works from the same box, so outline and content stay aligned.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_preview_stage.h"

#include <QtGui/QPainter>

#include <algorithm>

namespace quintrel {

namespace {

// The stage's backdrop: the container colour, this opaque.
constexpr float kBackdropOpacity = 0.35f;

} // namespace

QSizeF layoutPreviewStageSize(QSizeF available, double aspect)
{
    if (aspect <= 0 || available.isEmpty())
        return {};
    double width = std::min(available.width(), 880.0);
    double height = width / aspect;
    // For 1000 x 400 at 16:9 the width is first 880 and the height 495; that is too tall, so the
    // height becomes 400 and the width about 711.
    if (height > available.height()) {
        height = available.height();
        width = aspect * height;
    }
    return {width, height};
}

double layoutPreviewAspect(VideoOverlayLayoutOrientation orientation)
{
    return orientation == VideoOverlayLayoutOrientation::portrait ? 9.0 / 16.0 : 16.0 / 9.0;
}

LayoutPreviewStage::LayoutPreviewStage(QWidget *parent) : QWidget(parent) { setLayoutDirection(Qt::LeftToRight); }

void LayoutPreviewStage::setCompact(bool compact)
{
    m_margin = compact ? 12 : 16;
    place();
}

void LayoutPreviewStage::setContent(QWidget *content, double aspect)
{
    m_content = content;
    m_aspect = aspect;
    content->setParent(this);
    // setParent hides a widget, so it has to be shown again.
    content->show();
    place();
}

void LayoutPreviewStage::resizeEvent(QResizeEvent *) { place(); }

QRectF LayoutPreviewStage::box() const
{
    const QRectF inner = QRectF(rect()).adjusted(m_margin, m_margin, -m_margin, -m_margin);
    const QSizeF size = layoutPreviewStageSize(inner.size(), m_aspect);
    // Rounded to whole pixels, which keeps the outline sharp.
    return QRectF(inner.center() - QPointF(size.width() / 2, size.height() / 2), size).toRect();
}

void LayoutPreviewStage::place()
{
    if (m_content)
        m_content->setGeometry(box().adjusted(1, 1, -1, -1).toRect());
    update();
}

void LayoutPreviewStage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor backdrop = palette().color(QPalette::AlternateBase);
    backdrop.setAlphaF(backdrop.alphaF() * kBackdropOpacity);
    p.fillRect(rect(), backdrop);
    if (!m_content)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.setBrush(Qt::NoBrush);
    // Half a pixel inwards puts the 1 wide pen on pixel centres.
    p.drawRoundedRect(box().adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

} // namespace quintrel
