/*
 * Replays a drawing's finished pixels when its key, its clipped box and the pixels beneath it all
 * match what was stored. The first call with a new key or box only notes them, the second captures
 * the box before and after drawing, and later calls compare and copy. If the pixels beneath have
 * changed, the drawing runs and both captures are renewed.
 */
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_memo.h"

#include <QtGui/QPaintDevice>
#include <QtGui/QPainter>

#include <cstring>

namespace quintrel {

namespace {

// The device type is tested before the cast, which holds for images alone. Transforms are refused
// because the box is in device pixels while drawImage places it in painter coordinates.
QImage *memoCanvasOf(QPainter &painter)
{
    QPaintDevice *device = painter.device();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    auto *image = static_cast<QImage *>(device);
    if (image->format() != QImage::Format_ARGB32_Premultiplied || painter.hasClipping() ||
        painter.deviceTransform().type() != QTransform::TxNone || painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    return image;
}

// Compares bytes row by row, since the two images can differ in line length. box must lie inside
// canvas, and stored must have its size.
bool memoSamePixels(const QImage &canvas, const QRect &box, const QImage &stored)
{
    const std::size_t rowBytes = std::size_t(box.width()) * 4;
    for (int y = 0; y < box.height(); ++y) {
        const uchar *row = canvas.constScanLine(box.top() + y) + std::size_t(box.left()) * 4;
        if (std::memcmp(row, stored.constScanLine(y), rowBytes) != 0)
            return false;
    }
    return true;
}

// The box of the canvas, into the pixels `into` already has when they are of the box's size: a
// drawing whose key changes every frame is remembered every frame, and fresh images that large
// cost more in page faults than the copy.
void memoCopyBox(const QImage &canvas, const QRect &box, QImage &into)
{
    if (into.size() != box.size() || into.format() != canvas.format() || !into.isDetached())
        into = QImage(box.size(), canvas.format());
    const std::size_t rowBytes = std::size_t(box.width()) * 4;
    for (int y = 0; y < box.height(); ++y)
        std::memcpy(into.scanLine(y), canvas.constScanLine(box.top() + y) + std::size_t(box.left()) * 4, rowBytes);
}

} // namespace

void OverlayPaintMemo::paint(
    QPainter &painter, const QRectF &reach, const QList<double> &key, const std::function<void()> &draw)
{
    QImage *canvas = memoCanvasOf(painter);
    const QRect box = canvas ? reach.toAlignedRect().intersected(canvas->rect()) : QRect();
    // A reach wholly off the canvas also ends here; the memory stays as it was.
    if (box.isEmpty()) {
        draw();
        return;
    }
    const bool sameDrawing = key == m_key && box == m_box;
    if (sameDrawing && m_captured && memoSamePixels(*canvas, box, m_before)) {
        painter.save();
        // Source replaces the pixels, where source-over would blend a translucent result onto them
        // again.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(box.topLeft(), m_after);
        painter.restore();
        return;
    }
    if (!sameDrawing) {
        m_key = key;
        m_box = box;
        m_captured = false;
        draw();
        return;
    }
    memoCopyBox(*canvas, box, m_before);
    draw();
    memoCopyBox(*canvas, box, m_after);
    m_captured = true;
}

} // namespace quintrel
