#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_memo.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

QImage canvasWith(QColor under)
{
    QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(QRectF(10.5, 5, 70, 50), under);
    return image;
}

void ring(QPainter &painter, double radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(45, 212, 191, 200), 3.3));
    painter.drawEllipse(QPointF(40.3, 30.7), radius, radius);
    painter.restore();
}

// What the memo copies in is the picture drawing again would give; a change beneath, a new key
// or painting it cannot read back draws afresh. A key is taken in on its second drawing, so a
// key new every time always draws.
TEST(OverlayPaintMemo, CopiesOnlyOverTheSamePixelsAndKey)
{
    struct Step {
        QColor under;
        double radius;
        QTransform transform;
        bool draws;
    };
    const QColor grey(10, 13, 16, 190);
    const QList<Step> steps {
        {grey, 20, {}, true},
        {grey, 20, {}, true},
        {grey, 20, {}, false},
        {QColor(200, 0, 0, 90), 20, {}, true},
        {QColor(200, 0, 0, 90), 20, {}, false},
        {QColor(200, 0, 0, 90), 22.5, {}, true},
        {QColor(200, 0, 0, 90), 21, {}, true},
        {QColor(200, 0, 0, 90), 22.5, {}, true},
        {QColor(200, 0, 0, 90), 22.5, {}, true},
        {QColor(200, 0, 0, 90), 22.5, {}, false},
        {QColor(200, 0, 0, 90), 22.5, QTransform::fromTranslate(1, 0), true},
    };
    OverlayPaintMemo memo;
    for (int i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        QImage expected = canvasWith(step.under);
        {
            QPainter painter(&expected);
            painter.setTransform(step.transform);
            ring(painter, step.radius);
        }
        QImage image = canvasWith(step.under);
        bool drew = false;
        {
            QPainter painter(&image);
            painter.setTransform(step.transform);
            const double reach = step.radius + 5;
            memo.paint(painter, QRectF(40.3 - reach, 30.7 - reach, 2 * reach, 2 * reach), {step.radius}, [&] {
                drew = true;
                ring(painter, step.radius);
            });
        }
        EXPECT_EQ(drew, step.draws) << i;
        EXPECT_EQ(image, expected) << i;
    }
}

} // namespace
} // namespace quintrel
