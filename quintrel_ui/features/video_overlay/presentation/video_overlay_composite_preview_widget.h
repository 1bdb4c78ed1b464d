#pragma once

#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>

#include <functional>

namespace quintrel {

class VideoOverlayStaticPreviewWidget;

// The layers a screen adds above the preview for a box of the given size (editing handles).
using OverlayExtraLayersBuilder = std::function<QList<QWidget *>(QWidget *box, QSize size)>;

// The largest box of the aspect ratio (width / height) centred in the available space; empty
// for an empty space or an aspect that is not a positive number.
QRect compositePreviewBox(QSize available, double aspect);

// A still layout preview of fixed aspect: a black box clipped to the corner radius, holding
// the base layer, the static preview and the extra layers, each filling it.
class VideoOverlayCompositePreviewWidget final : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the base layer and the preview; either may be null.
    VideoOverlayCompositePreviewWidget(double aspect, QWidget *baseLayer, VideoOverlayStaticPreviewWidget *preview,
        double cornerRadius, OverlayExtraLayersBuilder extraLayers = {}, QWidget *parent = nullptr);

    QWidget *box() const { return m_box; }
    const QList<QWidget *> &extraLayers() const { return m_extraLayers; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeBox();

    double m_aspect;
    double m_cornerRadius;
    OverlayExtraLayersBuilder m_extraLayersBuilder;
    QWidget *m_box;
    QWidget *m_baseLayer;
    QWidget *m_preview;
    QList<QWidget *> m_extraLayers;
    QSize m_extraLayersSize;
};

} // namespace quintrel
