#include "apps/desktop/features/video_overlay/presentation/layout_preview_stage.h"

#include <algorithm>

namespace quintrel {

QSizeF layoutPreviewStageSize(QSizeF available, double aspect)
{
    if (aspect <= 0 || available.isEmpty())
        return {};
    double width = std::min(available.width(), 880.0);
    double height = width / aspect;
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
    content->show();
    place();
}

void LayoutPreviewStage::resizeEvent(QResizeEvent *) { place(); }

void LayoutPreviewStage::place()
{
    if (!m_content)
        return;
    const QRectF inner = QRectF(rect()).adjusted(m_margin, m_margin, -m_margin, -m_margin);
    const QSizeF box = layoutPreviewStageSize(inner.size(), m_aspect);
    m_content->setGeometry(QRectF(inner.center() - QPointF(box.width() / 2, box.height() / 2), box).toRect());
}

} // namespace quintrel
