/*
 * Fits a black box of a given aspect ratio into the widget and stacks the preview layers inside
 * it. placeBox() does the work at construction and on each resize: it computes the box, rounds its
 * corners with a mask and stretches the layers over it. The stack from the bottom is base layer,
 * preview, then the extra layers in the builder's order.
 */
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_composite_preview_widget.h"

#include "quintrel_ui/features/video_overlay/presentation/video_overlay_static_preview_widget.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>

#include <cmath>

namespace quintrel {

namespace {

// The black box itself; its children are the layers.
class CompositePreviewBoxWidget final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Black shows wherever the layers above leave the box uncovered.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
    }
};

QRegion compositePreviewRoundedRegion(QSize size, double radius)
{
    if (radius <= 0)
        return QRegion(QRect(QPoint(), size));
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(), QSizeF(size)), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

} // namespace

QRect compositePreviewBox(QSize available, double aspect)
{
    // The negated comparison also refuses a NaN aspect; the result is then an empty rectangle.
    if (available.isEmpty() || !(aspect > 0) || !std::isfinite(aspect))
        return {};
    double width = available.width();
    double height = width / aspect;
    // Full width is tried first. At aspect 2, 400 x 100 would need a height of 200, so height
    // becomes 100 and width 200, placed at (100, 0).
    if (height > available.height()) {
        height = available.height();
        width = height * aspect;
    }
    const int w = int(std::lround(width));
    const int h = int(std::lround(height));
    return QRect((available.width() - w) / 2, (available.height() - h) / 2, w, h);
}

VideoOverlayCompositePreviewWidget::VideoOverlayCompositePreviewWidget(double aspect, QWidget *baseLayer,
    VideoOverlayStaticPreviewWidget *preview, double cornerRadius, OverlayExtraLayersBuilder extraLayers,
    QWidget *parent)
    : QWidget(parent)
    , m_aspect(aspect)
    , m_cornerRadius(cornerRadius)
    , m_extraLayersBuilder(std::move(extraLayers))
    , m_box(new CompositePreviewBoxWidget(this))
    , m_baseLayer(baseLayer)
    , m_preview(preview)
{
    m_box->setObjectName(QStringLiteral("video-overlay-composite-box"));
    // Either layer may be null. The order matters: the preview is raised last and so lies over the
    // base layer.
    for (QWidget *layer : {m_baseLayer, m_preview}) {
        if (layer) {
            layer->setParent(m_box);
            layer->raise();
        }
    }
    placeBox();
}

void VideoOverlayCompositePreviewWidget::resizeEvent(QResizeEvent *) { placeBox(); }

void VideoOverlayCompositePreviewWidget::placeBox()
{
    const QRect box = compositePreviewBox(size(), m_aspect);
    m_box->setGeometry(box);
    m_box->setMask(compositePreviewRoundedRegion(box.size(), m_cornerRadius));
    for (QWidget *layer : {m_baseLayer, m_preview})
        if (layer)
            layer->setGeometry(QRect(QPoint(), box.size()));
    // The extra layers are built for one box size. If the box merely moves they move with it as
    // children, so they are kept.
    if (!m_extraLayersBuilder || box.size() == m_extraLayersSize)
        return;
    // The previous extra layers are deleted here, before the builder's new list replaces the
    // pointers to them.
    qDeleteAll(m_extraLayers);
    m_extraLayers = m_extraLayersBuilder(m_box, box.size());
    m_extraLayersSize = box.size();
    for (QWidget *layer : m_extraLayers) {
        layer->setParent(m_box);
        layer->setGeometry(QRect(QPoint(), box.size()));
        layer->raise();
        layer->show();
    }
}

} // namespace quintrel
