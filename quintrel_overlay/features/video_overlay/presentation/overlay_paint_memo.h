#pragma once

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtGui/QImage>

#include <functional>

class QPainter;

namespace quintrel {

// Remembers what one unchanging drawing made of the pixels beneath it. When the same drawing
// (same key) meets the same pixels again, the remembered result is copied in, which is the
// picture drawing it again would give; anything else is drawn and remembered afresh. Serves
// untransformed, unclipped, opaque source-over painting on a premultiplied image; other
// painting always draws. One per drawing site and painter, used by one thread at a time.
class OverlayPaintMemo {
public:
    // reach: the device rectangle the drawing stays inside
    void paint(QPainter &painter, const QRectF &reach, const QList<double> &key, const std::function<void()> &draw);

private:
    QList<double> m_key;
    QRect m_box;
    QImage m_before;
    QImage m_after;
};

} // namespace quintrel
