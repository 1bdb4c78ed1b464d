#pragma once

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtGui/QImage>

#include <functional>

class QPainter;

namespace quintrel {

// Remembers what one unchanging drawing made of the pixels beneath it. When the same drawing
// (same key) meets the same pixels again, the remembered result is copied in, which is the
// picture drawing it again would give; anything else is drawn. A key is remembered with its
// pixels from its second drawing on, so a drawing whose key changes every frame costs no
// copies. Serves
// untransformed, unclipped, opaque source-over painting on a premultiplied image; other
// painting always draws. One per drawing site and painter, used by one thread at a time.
class OverlayPaintMemo {
public:
    // reach: the device rectangle the drawing stays inside
    void paint(QPainter &painter, const QRectF &reach, const QList<double> &key, const std::function<void()> &draw);

private:
    QList<double> m_key;
    QRect m_box;
    // m_before and m_after hold the key's drawing at m_box
    bool m_captured = false;
    QImage m_before;
    QImage m_after;
};

} // namespace quintrel
