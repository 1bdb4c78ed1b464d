#pragma once

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>

#include <utility>

namespace quintrel::testing {

// The first and last columns of a label where its text leaves ink, drawn over a blank image
// of the label's size ({-1, -1} without any): where the text stands inside its box.
inline std::pair<int, int> labelInkColumns(QLabel &label)
{
    QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int first = -1;
    int last = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qAlpha(image.pixel(x, y)) > 96) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

// Whether `whole` draws, from the first inked column of `part` to its right edge, exactly what
// `part` draws there: the two are labels of one size and font, `part` holding the text that
// should end the line on the right.
inline bool drawsAtItsRightEnd(QLabel &whole, QLabel &part)
{
    if (whole.size() != part.size())
        return false;
    const auto draw = [](QLabel &label) {
        QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage a = draw(whole);
    const QImage b = draw(part);
    const int from = labelInkColumns(part).first;
    if (from < 0)
        return false;
    for (int x = from; x < a.width(); ++x)
        for (int y = 0; y < a.height(); ++y)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

} // namespace quintrel::testing
