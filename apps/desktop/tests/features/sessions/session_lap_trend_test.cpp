/*
 * Checks the lap trend chart step by step: laps become rows of timed laps with outliers flagged,
 * rows become points within a given size, and the points are painted. A tap goes the other way,
 * from an x position to a row index. Rows and points are compared as values, while painting is
 * checked on an in-memory image, by single pixels or against a second rendering.
 */
#include "apps/desktop/features/sessions/presentation/session_lap_trend.h"

#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::lap;

TEST(SessionLapTrendRules, TapsMapToTheNearestLapClampedToTheEnds)
{
    struct Case {
        int n;
        double x;
        int index;
    };
    // Five laps in 112 px stand 25 apart, from 6 to 106. At 43, (43 - 6) / 25 = 1.48 gives index
    // 1; at 44, 1.52 gives 2. 0 and 200 lie outside and are clamped to the first and last lap.
    const Case cases[] = {{0, 50, 0}, {1, 50, 0}, {5, 0, 0}, {5, 200, 4}, {5, 56, 2}, {5, 43, 1}, {5, 44, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(sessionLapTrendIndexAt(c.n, c.x, 112), c.index) << c.n << " " << c.x;
}

TEST(SessionLapTrendRules, OutliersSitOnTheBaselineAndNeverMoveTheScale)
{
    QList<SessionLapSummary> laps{lap(0, 40000, SessionLapType::out), lap(1, 60000), lap(2, 60000), lap(3, 200000),
        lap(4, 60000)};
    const auto rows = sessionLapTrendRows(laps);
    ASSERT_EQ(rows.size(), 4u); // the out lap is not timed
    EXPECT_TRUE(rows[2].outlier);
    const auto marks = sessionLapTrendMarks(rows, sessionLapKey(rows[2].lap), 112, 100);
    ASSERT_EQ(marks.size(), 4u);
    // Identical times: one line at the top (the span is 500 ms, never 0).
    EXPECT_EQ(marks[0].at, QPointF(6, 6));
    EXPECT_EQ(marks[1].at.y(), 6);
    // The third of four points lies two thirds along the 100 px plot. 86 is the baseline, 80 px
    // below the top at 6.
    EXPECT_EQ(marks[2].at, QPointF(6 + 2 * 100.0 / 3, 86));
    EXPECT_TRUE(marks[2].outlier && marks[2].selected);

    const std::vector<SessionLapTrendRow> two{{lap(1, 61000), false}, {lap(2, 60000), false}};
    const auto line = sessionLapTrendMarks(two, std::nullopt, 112, 100);
    EXPECT_EQ(line[0].at.y(), 6 + 1000 * 80.0 / 1000);
    EXPECT_EQ(line[1].at.y(), 6);
    EXPECT_TRUE(sessionLapTrendMarks({two[0]}, std::nullopt, 112, 100).empty());

    QImage image(112, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    paintSessionLapTrend(painter, two, std::nullopt, {Qt::white, Qt::gray, Qt::green, Qt::cyan, Qt::yellow, Qt::white},
        image.size(), 1);
    // Painting ends before the pixels are read. The line runs from (6, 86) to (106, 6) through
    // (56, 46), so (56, 30) keeps the background.
    painter.end();
    EXPECT_NE(image.pixelColor(106, 6), QColor(Qt::black)); // the faster second lap at the top right
    EXPECT_EQ(image.pixelColor(56, 30), QColor(Qt::black));
}

TEST(SessionLapTrendRules, TheLapLabelsStayUnderTheirPointsInARightToLeftLanguage)
{
    // Labels of different widths: mirrored, "L1" and "L12" would change places.
    std::vector<SessionLapTrendRow> rows;
    for (int n = 1; n <= 12; ++n)
        rows.push_back({lap(n, 60000 + n * 100), false});
    // Both calls paint the same rows at the same size, so a difference between the images can come
    // from the layout direction alone.
    const auto paint = [&](Qt::LayoutDirection direction) {
        QImage image(160, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setLayoutDirection(direction);
        paintSessionLapTrend(painter, rows, std::nullopt, {Qt::white, Qt::gray, Qt::green, Qt::cyan, Qt::yellow, Qt::white},
            image.size(), 1);
        painter.end();
        return image;
    };
    EXPECT_EQ(paint(Qt::RightToLeft), paint(Qt::LeftToRight));
}

} // namespace
} // namespace quintrel
