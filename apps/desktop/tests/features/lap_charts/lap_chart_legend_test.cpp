/*
 * Renders a legend widget into an image and measures the ink it leaves, so its layout is checked
 * on pixels and not only on the widget's own figures. Two helpers turn colours into boxes, one for
 * an entry's bar and one for its text, and the first test compares these boxes line by line in
 * both reading directions. The second test reads only the widget's properties: lines, accessible
 * name, height and hidden state.
 */
#include "apps/desktop/features/lap_charts/lap_chart_legend.h"

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <cmath>

using namespace quintrel;

namespace {

const QColor kLegendRed = QColor::fromRgb(230, 20, 20);
const QColor kLegendBlue = QColor::fromRgb(20, 40, 230);

// The box around the pixels of exactly this colour.
QRect legendInkOf(const QImage &image, const QColor &color, QRect within)
{
    // Starts null, and united() with a null box gives the other one, so the result stays null
    // exactly when no pixel matches.
    QRect box;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (image.pixelColor(x, y) == color)
                box = box.united(QRect(x, y, 1, 1));
    return box;
}

// The box around the text's light pixels.
QRect legendTextOf(const QImage &image, QRect within)
{
    QRect box;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // All three channels must be bright, which keeps the bars out of the text box: the red
            // one has 20 in green and blue, the blue one 20 in red.
            if (c.red() > 120 && c.green() > 120 && c.blue() > 120)
                box = box.united(QRect(x, y, 1, 1));
        }
    return box;
}

} // namespace

// Each line is an 8 x 2 bar in the lap's colour, 4 before its value, on lines 1.35 times as tall
// as the text; in a right-to-left page the bar stands at the right, before the value as it reads.
TEST(LapChartLegend, EachLineIsAShortBarInTheLapsColourFourBeforeItsValue)
{
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        QWidget page;
        page.setLayoutDirection(direction);
        auto *legend = new LapChartLegend(&page);
        legend->setInputs({{{kLegendRed, QStringLiteral("120 km/h")}, {kLegendBlue, QStringLiteral("--")}}, std::nullopt, {}});
        // The page is never shown, so isVisible() would be false in any case; isHidden() reads the
        // legend's own state.
        EXPECT_FALSE(legend->isHidden());
        // At 96 DPI this is 11 * 1.35 = 14.85, rounded up to 15, so two lines with 2 above and 2
        // below make 34.
        const int line = int(std::ceil(11.0 * legend->logicalDpiY() / 96.0 * 1.35));
        EXPECT_EQ(legend->lineHeight(), line);
        EXPECT_EQ(legend->height(), 2 * line + 4);
        QImage image(legend->size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        // Without DrawWindowBackground the black fill stays, so no background colour can pass for
        // text.
        legend->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        for (int i = 0; i < 2; ++i) {
            const QRect band(0, 2 + i * line, image.width(), line);
            const QRect bar = legendInkOf(image, i == 0 ? kLegendRed : kLegendBlue, band);
            ASSERT_FALSE(bar.isNull()) << i;
            EXPECT_EQ(bar.size(), QSize(8, 2)) << i;
            EXPECT_LE(std::abs(bar.center().y() - band.center().y()), 1) << i;
            const QRect text = legendTextOf(image, band);
            ASSERT_FALSE(text.isNull()) << i;
            if (direction == Qt::LeftToRight) {
                // right() is the last column inside the box, hence the + 1: after a bar ending at
                // 11 the text may start from 16 to 18.
                EXPECT_GE(text.left(), bar.right() + 1 + 4) << i;
                EXPECT_LE(text.left(), bar.right() + 1 + 4 + 2) << i;
                EXPECT_LE(text.right(), image.width() - 4) << i; // ends at the right, 4 inside
            } else {
                EXPECT_LE(text.right(), bar.left() - 1 - 4) << i;
                EXPECT_GE(text.right(), bar.left() - 1 - 4 - 2) << i;
                EXPECT_GE(text.left(), 3) << i;
            }
        }
    }
}

TEST(LapChartLegend, ATitleAndLapNamesTakeLinesOfTheirOwnAndNoEntriesHideIt)
{
    QWidget page;
    auto *legend = new LapChartLegend(&page);
    // Names pair with entries by position, and the title adds the third line to the height.
    legend->setInputs({{{kLegendRed, QStringLiteral("+0.12")}, {kLegendBlue, QStringLiteral("--")}}, QStringLiteral("T1"),
                       {QStringLiteral("Lap 3"), QStringLiteral("Lap 5")}});
    EXPECT_EQ(legend->lines(), (QStringList{QStringLiteral("T1"), QStringLiteral("Lap 3 +0.12"), QStringLiteral("Lap 5 --")}));
    EXPECT_EQ(legend->accessibleName(), legend->lines().join(u'\n'));
    EXPECT_EQ(legend->height(), 3 * legend->lineHeight() + 4);
    legend->setInputs({});
    EXPECT_TRUE(legend->isHidden());
    EXPECT_TRUE(legend->lines().isEmpty());
}
