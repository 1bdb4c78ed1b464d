#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtGui/QColor>

#include <vector>

class QImage;
class QPainter;
class QPainterPath;

namespace quintrel {

// Strokes a path antialiased with round caps and joins. Qt rasterises a long stroke of many
// short curves a few scan lines at a time and walks the whole outline again for each: on an
// untransformed, unclipped, opaque source-over premultiplied image this covers the pixels near
// the finely flattened path itself instead, each by its distance from the path, which draws the
// same line many times faster; painting shifted by whole pixels draws it shifted. Other painting,
// and lines under a pixel wide, stroke through the painter. One per drawing site and painter,
// used by one thread at a time.
class OverlayRoundStroke {
public:
    void stroke(QPainter &painter, const QPainterPath &path, double width, const QColor &colour);

private:
    // shift: the painter's, in whole pixels
    void coverOnImage(QImage &image, const QPainterPath &path, QPoint shift, double radius, const QColor &colour);
    // The path's points, flattened; each run of connected points starts at an index in m_runStarts.
    void flatten(const QPainterPath &path);

    std::vector<QPointF> m_points;
    std::vector<std::size_t> m_runStarts;
    // per pixel of the box being covered: its squared distance from the nearest segment so far,
    // kept for the columns [m_rowFirst, m_rowEnd) of each row that a segment reached
    std::vector<float> m_nearest;
    std::vector<int> m_rowFirst;
    std::vector<int> m_rowEnd;
};

} // namespace quintrel
