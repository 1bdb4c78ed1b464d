#pragma once

#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"

#include <QtCore/QSizeF>
#include <QtWidgets/QWidget>

namespace quintrel {

// The preview's box inside an available area: at most 880 wide, of the layout's aspect.
QSizeF layoutPreviewStageSize(QSizeF available, double aspect);
// Width over height of a layout's video: 16:9, or 9:16 for a portrait one.
double layoutPreviewAspect(VideoOverlayLayoutOrientation orientation);

// The detail preview on the container colour at 35 %: the largest box of the layout's shape, at
// most 880 wide, centred, outlined 1 wide with a radius of 4 and the preview 1 inside it.
class LayoutPreviewStage final : public QWidget {
public:
    explicit LayoutPreviewStage(QWidget *parent);

    void setCompact(bool compact);
    int margin() const { return m_margin; }
    void setContent(QWidget *content, double aspect);

protected:
    void resizeEvent(QResizeEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    QRectF box() const;
    void place();

    QWidget *m_content = nullptr;
    double m_aspect = 16.0 / 9.0;
    int m_margin = 16;
};

} // namespace quintrel
