/*
 * Tests the lap chart painters by drawing them into small images and looking at chosen pixels, and
 * the window and stack rules by plain figures. The helpers build a series, wrap it in a trace with
 * a time range and render a painter on black, so the expected column follows from time, range and
 * image width. Painters with a kept layer are compared with painters without one, in an order
 * where each paint finds what the one before left. Further checks cover when a painter asks for a
 * repaint and which area a moved cursor touches.
 */
#include "apps/desktop/features/lap_charts/lap_chart_stack.h"
#include "apps/desktop/features/lap_charts/lap_chart_window.h"
#include "apps/desktop/features/lap_charts/lap_trace_painters.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quintrel;

namespace {

constexpr QRgb kBlack = 0xFF000000;
const QColor kRed = QColor::fromRgb(255, 0, 0);
const QColor kBlue = QColor::fromRgb(0, 0, 255);
const QColor kGrid = QColor::fromRgb(40, 40, 40);
const QColor kCursor = QColor::fromRgb(255, 255, 255);

TelemetryTraceSeries series(std::vector<TelemetryTracePoint> points, std::optional<double> min = std::nullopt,
                            std::optional<double> max = std::nullopt)
{
    return TelemetryTraceSeries::make(TelemetryTraceKind::speed, std::move(points), false, min, max);
}

// With the default range of 0 to 1000 ms, a 200-pixel image has 5 ms to a pixel, so a point at 250
// ms stands in column 50.
LapChartTrace trace(TelemetryTraceSeries s, QColor color, qint64 start = 0, qint64 end = 1000)
{
    return LapChartTrace{std::move(s), color, start, end, nullptr, 1.0};
}

QImage render(const LapChartPainter &painter, int width = 200, int height = 100)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(kBlack);
    QPainter p(&image);
    painter.paint(p, QSizeF(width, height));
    return image;
}

// Searches the whole column, for checks where only the presence of a colour counts and not its
// exact row.
bool columnHas(const QImage &image, int x, const std::function<bool(QColor)> &test)
{
    for (int y = 0; y < image.height(); ++y)
        if (test(image.pixelColor(x, y)))
            return true;
    return false;
}

// Antialiased one-pixel lines may cover a pixel by half.
bool reddish(QColor c) { return c.red() > 90 && c.green() < 60 && c.blue() < 60; }

} // namespace

TEST(LapChartWindow, ProjectsCentresZoomsAndHolds)
{
    const LapChartWindow full;
    EXPECT_EQ(full.project(0.25), 0.25);
    EXPECT_EQ(full.project(std::nullopt), std::nullopt);
    // An empty window has no width to divide by, so it gives no position, even for the point it
    // stands on.
    EXPECT_EQ((LapChartWindow{0.3, 0.3}).project(0.3), std::nullopt);
    // The focus keeps its relative place: halving the full window around 0.3 gives 0.3 - 0.3 * 0.5
    // = 0.15 to 0.65. Then the limits: a width of 2 is cut to the full window, a width of 0.001 is
    // raised to 0.02 around the focus, and 0.6 to 1.2 is shifted back to 0.4 to 1 with its width
    // kept.
    const struct {
        LapChartWindow from;
        double factor, focus;
        LapChartWindow expected;
    } zooms[] = {{{0, 1}, 0.5, 0.3, {0.15, 0.65}},
                 {{0.2, 0.4}, 10, 0.3, {0, 1}},
                 {{0.4, 0.41}, 0.1, 0.405, {0.395, 0.415}},
                 {{0.6, 1}, 1.5, 0.6, {0.4, 1}}};
    for (const auto &z : zooms) {
        const auto got = z.from.zoomed(z.factor, z.focus);
        EXPECT_NEAR(got.start, z.expected.start, 1e-12) << z.factor;
        EXPECT_NEAR(got.end, z.expected.end, 1e-12) << z.factor;
    }
    const LapChartWindow middle{0.4, 0.6};
    // At the ends the window is shifted, not shortened: centring a width of 0.2 on 0.99 would give
    // 0.89 to 1.09, so it becomes 0.8 to 1.
    EXPECT_NEAR(middle.centredOn(0.01).start, 0.0, 1e-12);
    EXPECT_NEAR(middle.centredOn(0.99).end, 1.0, 1e-12);
    EXPECT_NEAR(middle.centredOn(0.99).start, 0.8, 1e-12);
    EXPECT_EQ(full.centredOn(0.5), full);
    const LapChartWindow held{0.2, 0.7};
    // A position close to an edge does not count as held although it is inside: 0.205 is only
    // 0.005 in and fails, 0.22 is 0.02 in and passes.
    EXPECT_TRUE(held.holds(0.22));
    EXPECT_TRUE(held.holds(0.68));
    EXPECT_FALSE(held.holds(0.205));
    EXPECT_FALSE(held.holds(0.695));
}

TEST(LapChartStackRules, PinnedHeightRulerStepsZoomLabelAndPinch)
{
    // The minimum is less than the sum of the charts: 176 for two of 132, which add up to 264.
    // With no charts it is 0, whatever else is passed.
    EXPECT_EQ(LapChartStack::minimumPinnedHeight({132, 132}, 22.0, true), 176);
    EXPECT_EQ(LapChartStack::minimumPinnedHeight({132}, std::nullopt, false), 134);
    EXPECT_EQ(LapChartStack::minimumPinnedHeight({}, 22.0, true), 0);
    // The title band clears the taller of the title and the header control, with the inset above
    // and a gap below: the plot starts under both.
    const struct {
        int title, control, band;
    } bands[] = {{16, 26, 32}, {16, 0, 22}, {30, 26, 36}, {0, 0, 6}};
    for (const auto &b : bands)
        EXPECT_EQ(LapChartStack::titleBandHeight(b.title, b.control), b.band) << b.title << " " << b.control;
    // Up to 4000 m the chosen step gives at most 8 intervals: 800 m fits 8 of 100, while 801 m
    // would need more and moves on to 200. At 45,000 m the step of 5000 gives 9, so 8 is not a
    // limit for every length.
    const struct {
        double metres, step;
    } steps[] = {{800, 100}, {801, 200}, {2000, 250}, {4000, 500}, {45'000, 5000}};
    for (const auto &s : steps)
        EXPECT_EQ(lapDistanceRulerStep(s.metres), s.step) << s.metres;
    EXPECT_EQ(LapChartStack::zoomLabel({0.25, 0.5}, 5000.0), QStringLiteral("1250\u20132500 m"));
    double last = 1;
    // The last scale is passed by reference and moves only when a factor is returned. The ignored
    // 1.01 leaves it at 1, which is why 1.03 yields 1 / 1.03 and not 1.01 / 1.03; small changes
    // thus add up until they count.
    EXPECT_EQ(LapChartStack::pinchFactor(last, 1.0), std::nullopt);
    EXPECT_EQ(LapChartStack::pinchFactor(last, 1.01), std::nullopt);
    const auto factor = LapChartStack::pinchFactor(last, 1.03);
    ASSERT_TRUE(factor);
    EXPECT_DOUBLE_EQ(*factor, 1 / 1.03);
    EXPECT_EQ(last, 1.03);
    EXPECT_EQ(LapChartStack::pinchFactor(last, 0), std::nullopt);
    // Opposite turns give inverse factors, so one step out and one step in restore the window's
    // width.
    EXPECT_EQ(LapChartStack::wheelFactor(120), 1.2);
    EXPECT_DOUBLE_EQ(LapChartStack::wheelFactor(-120), 1 / 1.2);
    // Half the width, held between 64 and 2048: 10 would give 5 and 1000 gives 500, while 10,000
    // would give 5000.
    EXPECT_EQ(lapChartPointBudget(10), 64);
    EXPECT_EQ(lapChartPointBudget(1000), 500);
    EXPECT_EQ(lapChartPointBudget(10'000), 2048);
}

TEST(LapLineTracePainter, DrawsTheFirstLapOnTopWithTheCursorDot)
{
    // A rising line in red over a flat blue one at the top of the red's scale.
    const auto red = trace(series({{0, 0}, {1000, 10}}), kRed);
    const auto blue = trace(series({{0, 20}, {1000, 20}}), kBlue);
    const LapLineTracePainter painter({red, blue}, 0.5, kGrid, kCursor, {});
    const auto image = render(painter);
    // The blue line lies on the top edge: beyond the first lap's maximum.
    EXPECT_TRUE(columnHas(image, 50, [](QColor c) { return c.blue() > 90 && c.red() < 60; }));
    // The cursor dot sits on the red line at the middle: half height.
    EXPECT_TRUE(reddish(image.pixelColor(102, 50)) || reddish(image.pixelColor(98, 50)));
    // Column 100 of 200 is 500 ms, where the red line has the value 5, half of its scale and so
    // half of the height.
    const auto y = painter.crossingY(100, QSizeF(200, 100));
    ASSERT_TRUE(y);
    EXPECT_NEAR(*y, 50, 1e-9);

    // Without traces: the grid alone, no cursor.
    const auto grid = render(LapLineTracePainter({}, 0.5, kGrid, kCursor, {}));
    EXPECT_EQ(grid.pixelColor(100, 25), kGrid);
    // A cursor at 0.5 would stand in this very column, so black between the grid lines shows that
    // none was drawn.
    EXPECT_EQ(grid.pixelColor(100, 10), QColor(kBlack));
}

TEST(LapLineTracePainter, AValueThatIsNotFiniteBreaksTheLine)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Both are tried because they behave differently in comparisons: NaN fails every ordering
    // test, while infinity passes a plain "greater than".
    for (const double bad : {nan, inf}) {
        const auto broken = trace(series({{0, 5}, {250, 5}, {500, bad}, {750, 5}, {1000, 5}}, 0.0, 10.0), kRed);
        const LapLineTracePainter painter({broken}, 0.5, kGrid, kCursor, {});
        const auto image = render(painter, 400, 100);
        EXPECT_TRUE(columnHas(image, 50, reddish)) << bad;
        EXPECT_TRUE(columnHas(image, 350, reddish)) << bad;
        // Between 250 and 750 ms nothing is drawn, and the cursor gets no dot there.
        EXPECT_FALSE(columnHas(image, 170, reddish)) << bad;
        EXPECT_FALSE(columnHas(image, 230, reddish)) << bad;
        EXPECT_FALSE(painter.crossingY(200, QSizeF(400, 100))) << bad;
    }
}

TEST(LapLineTracePainter, ASteppedSeriesHoldsOnlyForItsHoldWindow)
{
    auto stepped = series({{0, 5}, {5000, 5}}, 0.0, 10.0);
    stepped.stepped = true;
    stepped.holdWindow = std::chrono::milliseconds(1000);
    // At 10 ms to a pixel the first value holds up to column 100. Column 50 is inside, while 250
    // and 300 lie past the hold and before the next point at 5000 ms, so there is neither line nor
    // crossing.
    const LapLineTracePainter painter({trace(stepped, kRed, 0, 5000)}, 0.5, kGrid, kCursor, {});
    const auto image = render(painter, 500, 100);
    EXPECT_TRUE(columnHas(image, 50, reddish));
    EXPECT_FALSE(columnHas(image, 300, reddish));
    EXPECT_FALSE(painter.crossingY(250, QSizeF(500, 100)));
}

TEST(LapDeltaTracePainter, FillsLostTimeRedAndGainedTimeGreen)
{
    // Behind in the first half, ahead in the second.
    const auto delta = trace(series({{0, 0}, {250, 1}, {500, 0}, {750, -1}, {1000, 0}}), kRed);
    const LapDeltaTracePainter painter(delta, {}, std::nullopt, kGrid, kCursor, {});
    const auto image = render(painter);
    // The fill is expected at 35 percent opacity; over black that is simply 0.35 of each channel,
    // and the comparison allows 3 for rounding.
    const auto blended = [](QRgb colour) {
        const QColor c = QColor::fromRgba(colour);
        return QColor(int(std::lround(c.red() * 0.35)), int(std::lround(c.green() * 0.35)), int(std::lround(c.blue() * 0.35)));
    };
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
    };
    // Zero lies at row 50 and lost time goes up from it. In column 50 the value is 1, so row 40 is
    // filled and row 60, on the other side of zero, stays black.
    EXPECT_TRUE(near(image.pixelColor(50, 40), blended(LapDeltaTracePainter::kLostColor)));
    EXPECT_TRUE(near(image.pixelColor(150, 60), blended(LapDeltaTracePainter::kGainedColor)));
    EXPECT_EQ(image.pixelColor(50, 60), QColor(kBlack));
    EXPECT_EQ(painter.normalize(0), 0.5);
    // The peak of 1 reaches about 0.963 of the height, which leaves a margin between the curve and
    // the edge.
    EXPECT_NEAR(painter.normalize(1), 0.5 + 1 / 2.16, 1e-12);

    // All-zero series map to half height and fill nothing.
    const LapDeltaTracePainter flat(trace(series({{0, 0}, {1000, 0}}, 0.0, 0.0), kRed), {}, std::nullopt, kGrid, kCursor, {});
    // With a peak of zero there is no range to divide by, so even a value of 3 gets the middle.
    EXPECT_EQ(flat.normalize(3), 0.5);
}

TEST(LapDeltaTracePainter, AKeptLayerPaintsTheSamePictureAsDrawingAfresh)
{
    const auto filled = trace(series({{0, 0}, {250, 1}, {500, 0}, {750, -1}, {1000, 0}}), kRed);
    const auto other = trace(series({{0, 0.5}, {1000, -0.5}}), kBlue);
    const auto moreBehind = trace(series({{0, 0}, {500, 2}, {1000, 1}}), kBlue);
    auto layer = std::make_shared<LapTraceLayerCache>();
    struct Case {
        const char *name;
        std::vector<LapChartTrace> others;
        std::optional<double> cursor;
        LapChartWindow window;
    };
    // The first paint fills the layer; a moved cursor reuses it; other traces or a zoom draw it anew.
    const std::vector<Case> cases{
        {"first", {other}, 0.25, {}},
        {"cursor moved", {other}, 0.75, {}},
        {"other traces", {moreBehind}, 0.75, {}},
        {"zoomed", {moreBehind}, 0.75, {0, 0.5}},
    };
    // The cases share one layer and must run in this order, since each starts from the picture the
    // one before left. The painters are new each time, so nothing but the layer carries over.
    for (const auto &c : cases) {
        const LapDeltaTracePainter kept(filled, c.others, c.cursor, kGrid, kCursor, c.window, layer);
        const LapDeltaTracePainter direct(filled, c.others, c.cursor, kGrid, kCursor, c.window);
        EXPECT_EQ(render(kept), render(direct)) << c.name;
    }
}

TEST(LapChartPainters, RepaintOnlyForOtherSeriesWindowsOrCursors)
{
    const auto s = series({{0, 0}, {1000, 1}});
    const LapLineTracePainter a({trace(s, kRed)}, 0.2, kGrid, kCursor, {});
    // Copies of one series count as the same, and the start and end of the trace are not compared:
    // 5 to 6 in place of 0 to 1000 asks for no repaint.
    const LapLineTracePainter same({trace(s, kRed, 5, 6)}, 0.2, kGrid, kCursor, {});
    const LapLineTracePainter moved({trace(s, kRed)}, 0.3, kGrid, kCursor, {});
    // Equal points in a separately made series do count as a change, so a caller that wants to
    // avoid repaints has to pass on the series it already has.
    const LapLineTracePainter copied({trace(series({{0, 0}, {1000, 1}}), kRed)}, 0.2, kGrid, kCursor, {});
    const LapLineTracePainter zoomed({trace(s, kRed)}, 0.2, kGrid, kCursor, {0, 0.5});
    EXPECT_FALSE(same.shouldRepaint(a));
    EXPECT_TRUE(moved.shouldRepaint(a));
    EXPECT_TRUE(copied.shouldRepaint(a));
    EXPECT_TRUE(zoomed.shouldRepaint(a));
}

TEST(LapLineTracePainter, AKeptLayerPaintsTheSamePictureAndOnlyTheCursorStripsChange)
{
    const auto s = series({{0, 0}, {500, 8}, {1000, 2}});
    const auto other = series({{0, 5}, {1000, 5}});
    auto layer = std::make_shared<LapTraceLayerCache>();
    const LapLineTracePainter direct({trace(s, kRed), trace(other, kBlue)}, 0.25, kGrid, kCursor, {});
    const LapLineTracePainter first({trace(s, kRed), trace(other, kBlue)}, 0.25, kGrid, kCursor, {}, layer);
    EXPECT_EQ(render(first), render(direct));
    // The same traces with the cursor moved: drawn from the kept layer, alike pixel for pixel.
    const LapLineTracePainter moved({trace(s, kRed), trace(other, kBlue)}, 0.75, kGrid, kCursor, {}, layer);
    const LapLineTracePainter movedDirect({trace(s, kRed), trace(other, kBlue)}, 0.75, kGrid, kCursor, {});
    EXPECT_EQ(render(moved), render(movedDirect));
    // The cursor moves from column 50 to 150, and the area must cover both with at least 3 pixels
    // to spare, over the full height: the old line and dot have to be erased as well as the new
    // ones drawn. An empty result stands for the whole picture.
    const auto area = moved.changedArea(first, QSizeF(200, 100));
    ASSERT_TRUE(area);
    EXPECT_LE(area->left(), 50 - 3);
    EXPECT_GE(area->right(), 150 + 3);
    EXPECT_EQ(area->height(), 100);
    // Other series or another window change the whole picture; so does a series handed anew
    // whose contents are the same.
    const LapLineTracePainter zoomed({trace(s, kRed), trace(other, kBlue)}, 0.75, kGrid, kCursor, {0, 0.5}, layer);
    EXPECT_FALSE(zoomed.changedArea(moved, QSizeF(200, 100)));
    const LapLineTracePainter copied({trace(series({{0, 0}, {500, 8}, {1000, 2}}), kRed), trace(other, kBlue)}, 0.75, kGrid, kCursor, {},
                                     layer);
    EXPECT_FALSE(copied.changedArea(moved, QSizeF(200, 100)));
    // The layer was last painted for the full window, so this shows that it is not reused for a
    // zoomed one.
    EXPECT_EQ(render(zoomed), render(LapLineTracePainter({trace(s, kRed), trace(other, kBlue)}, 0.75, kGrid, kCursor, {0, 0.5})));
}

TEST(LapDistanceRulerPainter, KeepsTheEndLabelsInsideTheChart)
{
    // 4000 m over 400 pixels is 10 m to a pixel, so a step of 500 m puts a tick at every 50th
    // column.
    const LapDistanceRulerPainter ruler(4000, {}, kGrid, kCursor);
    EXPECT_EQ(ruler.step(), 500);
    const auto image = render(ruler, 400, 18);
    EXPECT_EQ(image.pixelColor(0, 1), kGrid);
    EXPECT_EQ(image.pixelColor(50, 1), kGrid);
    // The label for 4000 m belongs to the right edge, where centring would cut it. A red value
    // above 100 can't come from the grid colour, which has only 40.
    EXPECT_TRUE(columnHas(image, 398, [](QColor c) { return c.red() > 100; }));
}
