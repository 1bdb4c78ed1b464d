/*
 * Checks the time-by-segment bars and the corner rotation bars and dial, largely by painting them
 * into an image in memory and reading single pixels back. The helpers at the top build the inputs
 * in flat, fully saturated colours, so that an exact colour match tells which part was drawn
 * where. Functions that choose, format or place something are called directly with tables of
 * cases. The widget tests call the tap and hover methods themselves, with a position and a width,
 * and so need no real pointer. Expected positions are derived from the same band calculation that
 * the painters' inputs lead to, so the plot top passed to both has to agree.
 */
#include "apps/desktop/features/lap_charts/lap_corner_rotation_views.h"
#include "apps/desktop/features/lap_charts/lap_delta_segment_bars.h"

#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include <cmath>
#include <limits>

using namespace quintrel;

// Its own namespace: the tests of this folder share one unity source.
namespace lap_segment_test {

namespace {

constexpr QRgb kBlack = 0xFF000000;
const QColor kGain = QColor::fromRgb(0, 255, 0);
const QColor kLoss = QColor::fromRgb(255, 0, 0);
const QColor kNeutral = QColor::fromRgb(128, 128, 128);
// Dark and purely blue: none of the gain, loss or black pixels has any blue, so a trace of it
// gives the zero line away even where it is blended.
const QColor kZero = QColor::fromRgb(0, 0, 80);
const QColor kCursor = QColor::fromRgb(255, 255, 255);
// The first two equal the loss and gain colours, so a picture cannot tell a lap's bar from a
// verdict bar; clusters and verdict bars are therefore rendered in separate images.
const QColor kLapA = QColor::fromRgb(255, 0, 0);
const QColor kLapB = QColor::fromRgb(0, 255, 0);
const QColor kLapC = QColor::fromRgb(0, 0, 255);
// Stands for a figure that could not be worked out. The tests expect it to be passed over just
// like a missing value.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// White text matters here: the searches for figures look for light pixels, and none of the bar
// colours is light enough to be mistaken for them.
LapChartTextStyle style() { return {QFont(QStringLiteral("DejaVu Sans"), 10), QColor(Qt::white)}; }

// The default plot top of 22 is the one the tests pass to plotBands; change one without the other
// and the zero line they compute no longer matches the picture.
LapDeltaSegmentBarsPainter::Inputs common(double plotTop = 22)
{
    LapDeltaSegmentBarsPainter::Inputs in;
    in.gainColor = kGain;
    in.lossColor = kLoss;
    in.neutralColor = kNeutral;
    in.zeroLineColor = kZero;
    in.valueStyle = style();
    in.labelStyle = style();
    in.cursorColor = kCursor;
    in.plotTop = plotTop;
    return in;
}

// The painter gets the image's own size in pixels, so a fraction of the lap times the width is a
// column: 0.25 of 400 px is column 100.
QImage render(const LapChartPainter &painter, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(kBlack);
    QPainter p(&image);
    painter.paint(p, QSizeF(width, height));
    return image;
}

// Each call makes a new shared list. That is what the repaint checks rely on, since two lists with
// equal contents are still two objects.
LapDeltaSegmentBarsList barsOf(std::vector<LapDeltaSegmentBar> bars)
{
    return std::make_shared<const std::vector<LapDeltaSegmentBar>>(std::move(bars));
}

LapDeltaSegmentGroupsList groupsOf(std::vector<LapDeltaSegmentGroup> groups)
{
    return std::make_shared<const std::vector<LapDeltaSegmentGroup>>(std::move(groups));
}

// An empty entry is a lap without a time for this segment; it keeps its place, so the laps after
// it keep their numbers and colours. The colours repeat from the fourth lap on.
LapDeltaSegmentGroup group(QString label, double start, double end, std::vector<std::optional<double>> seconds)
{
    const QColor colors[] = {kLapA, kLapB, kLapC};
    LapDeltaSegmentGroup g{std::move(label), std::nullopt, start, end, {}, std::nullopt};
    for (size_t i = 0; i < seconds.size(); ++i)
        g.values.push_back({QStringLiteral("Lap %1").arg(i + 1), colors[i % 3], seconds[i]});
    return g;
}

// Searches towards the end row in either direction and stops short of it; -1 means not found. The
// match is exact, so an edge row blended by antialiasing is skipped.
int firstRowWith(const QImage &image, int x, const QColor &color, int from, int to)
{
    for (int y = from; y != to; y += from < to ? 1 : -1)
        if (image.pixelColor(x, y) == color)
            return y;
    return -1;
}

const AppLocalizations &english()
{
    // Looked up once and kept for the life of the program, which is what makes returning a
    // reference valid.
    static const auto l10n = lookupAppLocalizations(AppLocale{"en", {}, {}});
    return *l10n;
}

// The rotations are percentages of the total, so with the default total of 100 a difference in
// percent is also one in degrees: 50 against 40 is 10°. With a total of 90, 60 against 50 is 9°.
LapCornerRotation rotation(double analyzedPercent, double referencePercent, double total = 100)
{
    LapCornerRotation r;
    r.cornerIndex = 0;
    r.startFraction = 0.1;
    r.endFraction = 0.3;
    r.apexFraction = 0.2;
    r.totalRotationDegrees = total;
    r.analyzedPercentAtApex = analyzedPercent;
    r.referencePercentAtApex = referencePercent;
    r.turnsClockwise = true;
    return r;
}

} // namespace

TEST(LapDeltaSegments, ChoosesTheCutFormatsSecondsAndPlacesTheBands)
{
    using S = LapDeltaSegmentation;
    // The preferred cut holds where the lap has it; otherwise the other one steps in, and with
    // neither there is no cut.
    const struct {
        bool corners;
        S preferred;
        bool sectors;
        std::optional<S> expected;
    } cuts[] = {{true, S::sectors, true, S::sectors},
                {true, S::sectors, false, S::corners},
                {false, S::corners, true, S::sectors},
                {false, S::sectors, false, std::nullopt}};
    for (const auto &c : cuts)
        EXPECT_EQ(resolveLapDeltaSegmentation(c.corners, c.preferred, c.sectors), c.expected) << c.corners << c.sectors;
    EXPECT_EQ(nameOf(S::corners), QStringLiteral("LapDeltaSegmentation.corners"));

    // The sign comes from the value before rounding, so -0.004 reads "-0.00" while an exact 0 has
    // no sign.
    const struct {
        double seconds;
        QString text;
    } texts[] = {{0.456, QStringLiteral("+0.46")},
                 {-1.2, QStringLiteral("-1.20")},
                 {-0.004, QStringLiteral("-0.00")},
                 {0.004, QStringLiteral("+0.00")},
                 {0, QStringLiteral("0.00")},
                 {-0.005, QStringLiteral("-0.01")},
                 {-0.08, QStringLiteral("-0.08")}};
    // One form in every language, as the lap times are.
    for (const auto &t : texts)
        EXPECT_EQ(LapDeltaSegmentBars::formatSeconds(t.seconds), t.text) << t.seconds;

    // The limit is judged on the size of the value and belongs to the coloured side: 0.049 is
    // neutral, 0.05 is already a loss. Positive seconds are time lost.
    const struct {
        double seconds;
        QColor expected;
    } colors[] = {{0.3, kLoss}, {-0.2, kGain}, {0.049, kNeutral}, {-0.049, kNeutral}, {0, kNeutral}, {0.05, kLoss}};
    for (const auto &c : colors)
        EXPECT_EQ(lapDeltaSegmentBarColor(kGain, kLoss, kNeutral, c.seconds), c.expected) << c.seconds;

    const auto bands = LapDeltaSegmentBars::plotBands(style(), 1, 154, 22);
    EXPECT_EQ(bands.top, 22);
    // The labels under the plot take their room from its bottom. Without them, as the call with
    // false shows, the plot runs to the full height of 154.
    EXPECT_LT(bands.bottom, 154 - 4);
    EXPECT_DOUBLE_EQ(bands.zero, (bands.top + bands.bottom) / 2);
    EXPECT_EQ(LapDeltaSegmentBars::plotBands(style(), 1, 154, 22, false).bottom, 154);
    // The plot top of 60 lies below a chart of 40 px. All three bands collapse onto 40 instead of
    // the top ending up beneath the bottom, which would give bars of negative height.
    const auto squeezed = LapDeltaSegmentBars::plotBands(style(), 1, 40, 60);
    EXPECT_EQ(squeezed, (LapChartPlotBands{40, 40, 40}));
    // With no room for a plot nothing is drawn.
    const auto bars = barsOf({{QStringLiteral("S1"), 0, 1, 0.3, std::nullopt}});
    const auto empty = render(LapDeltaSegmentBarsPainter::single(bars, common(60)), 100, 40);
    for (int y = 0; y < 40; ++y)
        EXPECT_EQ(empty.pixel(50, y), kBlack) << y;
}

TEST(LapDeltaSegments, OneLapGetsVerdictBarsAndNeutralUnderAFiftiethOfASecond)
{
    // Four equal quarters of a 400 px image, so the bars' middles are the columns 50, 150, 250 and
    // 350 used below.
    const auto bars = barsOf({{QStringLiteral("S1"), 0, 0.25, 0.30, std::nullopt},
                              {QStringLiteral("S2"), 0.25, 0.5, -0.20, std::nullopt},
                              {QStringLiteral("S3"), 0.5, 0.75, 0.04, std::nullopt},
                              {QStringLiteral("S4"), 0.75, 1, 0, std::nullopt}});
    const auto painter = LapDeltaSegmentBarsPainter::single(bars, common());
    const auto image = render(painter, 400, 154);
    const auto bands = LapDeltaSegmentBars::plotBands(style(), 1, 154, 22);
    // Cut down to a whole row, so most checks stay some pixels away from it and do not depend on
    // how the line itself is rounded.
    const int zero = int(bands.zero);
    // Lost time rises in the loss colour, gained time hangs in the gain colour.
    EXPECT_EQ(image.pixelColor(50, zero - 20), kLoss);
    EXPECT_NE(image.pixelColor(50, zero + 20), kLoss);
    EXPECT_EQ(image.pixelColor(150, zero + 20), kGain);
    EXPECT_NE(image.pixelColor(150, zero - 20), kGain);
    // +0.04 is a short neutral bar above zero, 0 a neutral line on zero.
    const int neutralTop = firstRowWith(image, 250, kNeutral, 0, zero);
    EXPECT_GT(neutralTop, zero - 10);
    EXPECT_GT(neutralTop, 0);
    EXPECT_EQ(image.pixelColor(250, zero + 3).red(), image.pixelColor(350, zero + 3).red()); // only the band below
    // The line may fall on either side of the rounded row and be drawn in the neutral colour or
    // the zero line's, so any of three rows with either colour will do.
    bool zeroLine = false;
    for (int y = zero - 1; y <= zero + 1; ++y)
        zeroLine = zeroLine || image.pixelColor(350, y) == kNeutral || image.pixelColor(350, y).blue() > 0;
    EXPECT_TRUE(zeroLine);
    // The bars keep 1.5 px free at each end of the segment.
    EXPECT_NE(image.pixelColor(0, zero - 20), kLoss);
    EXPECT_EQ(image.pixelColor(2, zero - 20), kLoss);
    // The figure of the loss sits above its bar, in the value colour.
    const int barTop = firstRowWith(image, 50, kLoss, 0, zero);
    bool figure = false;
    for (int y = std::max(0, barTop - 16); y < barTop; ++y)
        for (int x = 20; x < 80; ++x)
            figure = figure || image.pixelColor(x, y).lightness() > 200;
    EXPECT_TRUE(figure);
    // The even bars say their figures as well: "+0.04" over the short one, "0.00" under the line.
    const auto inked = [&](int middle, int from, int to) {
        // The rows are clamped to the image because a figure near the top or bottom would
        // otherwise send the search outside it. The columns need no clamp: 350 + 30 is still below
        // 400.
        for (int y = std::max(0, from); y < std::min(image.height(), to); ++y)
            for (int x = middle - 30; x < middle + 30; ++x)
                if (image.pixelColor(x, y).lightness() > 200)
                    return true;
        return false;
    };
    EXPECT_TRUE(inked(250, neutralTop - 16, neutralTop));
    EXPECT_TRUE(inked(350, zero + 1, zero + 18));
    // Same list object: no repaint; a new list, cursor or plot top: repaint.
    EXPECT_FALSE(LapDeltaSegmentBarsPainter::single(bars, common()).shouldRepaint(painter));
    // The copy holds equal bars, so the pointer is all that differs. Changing a list in place
    // would therefore go unnoticed; new data needs a new list.
    EXPECT_TRUE(LapDeltaSegmentBarsPainter::single(barsOf(*bars), common()).shouldRepaint(painter));
    auto moved = common();
    moved.cursorFraction = 0.5;
    EXPECT_TRUE(LapDeltaSegmentBarsPainter::single(bars, moved).shouldRepaint(painter));
    EXPECT_TRUE(LapDeltaSegmentBarsPainter::single(bars, common(30)).shouldRepaint(painter));
}

TEST(LapDeltaSegments, ThreeLapsInAHundredPixelsMakeA70PixelClusterOf22PixelBars)
{
    // The cluster takes 70 of the 100 px and starts at 15. Two gaps of 2 px leave 66, or 22 for
    // each bar, so the bars cover columns 15 to 36, 39 to 60 and 63 to 84.
    const auto groups = groupsOf({group(QStringLiteral("T1"), 0, 1, {0.3, 0.2, 0.1})});
    const auto image = render(LapDeltaSegmentBarsPainter::grouped(groups, std::nullopt, common()), 100, 154);
    // Three rows above zero, low enough for the shortest bar, 0.1 s, to cross this row as well as
    // the tallest.
    const int y = int(LapDeltaSegmentBars::plotBands(style(), 1, 154, 22).zero) - 3;
    int first = -1, last = -1;
    int counts[3] = {0, 0, 0};
    for (int x = 0; x < 100; ++x) {
        const QColor c = image.pixelColor(x, y);
        for (int i = 0; i < 3; ++i)
            if (c == (QColor[]){kLapA, kLapB, kLapC}[i]) {
                ++counts[i];
                if (first < 0)
                    first = x;
                last = x;
            }
    }
    // Counts of exactly 22 also show that the bars stand on whole pixels: a blended edge column
    // would match no colour and be missing from the count.
    EXPECT_EQ(counts[0], 22);
    EXPECT_EQ(counts[1], 22);
    EXPECT_EQ(counts[2], 22);
    EXPECT_EQ(first, 15);
    EXPECT_EQ(last - first + 1, 70);
    // 2 px gaps between the bars.
    EXPECT_NE(image.pixelColor(37, y), kLapA);
    EXPECT_NE(image.pixelColor(37, y), kLapB);
    EXPECT_EQ(image.pixelColor(39, y), kLapB);

    // A cluster of 5 px has no room; a verdict bar of 5 px has.
    const auto narrowGroups = groupsOf({group(QStringLiteral("T1"), 0, 0.05, {0.3, 0.2})});
    // A segment of 0.05 is 5 px wide here. At 70 % that is 3.5 px, and less a gap of 2 px it
    // leaves 0.75 px for each of two bars, while the verdict bar still has 5 - 2 × 1.5 = 2 px.
    const auto narrow = render(LapDeltaSegmentBarsPainter::grouped(narrowGroups, std::nullopt, common()), 100, 154);
    const auto narrowBar = render(LapDeltaSegmentBarsPainter::single(barsOf({{QString(), 0, 0.05, 0.3, std::nullopt}}), common()), 100, 154);
    bool cluster = false, verdict = false;
    for (int x = 0; x < 5; ++x) {
        cluster = cluster || narrow.pixelColor(x, y) == kLapA;
        verdict = verdict || narrowBar.pixelColor(x, y) == kLoss;
    }
    EXPECT_FALSE(cluster);
    EXPECT_TRUE(verdict);

    // Every value under 0.05 s: the neutral band fills the plot's halves and each group still
    // says its largest figure, so a quiet chart tells how close the laps came.
    const auto quiet = groupsOf({group(QStringLiteral("T1"), 0, 0.5, {0.04, -0.03}), group(QStringLiteral("T2"), 0.5, 1, {0.01, kNan}),
                                 group(QStringLiteral("T3"), 0.5, 1, {kNan, std::nullopt})});
    // The results are positions within each group: 0.04 outweighs -0.03, a NaN loses to any
    // number, and a group without a single number gets none.
    EXPECT_EQ(LapDeltaSegmentGroupBars::largestInEachGroup(*quiet), (std::vector<std::optional<int>>{0, 0, std::nullopt}));
}

TEST(LapDeltaSegments, LargestValuesGetTheirFiguresAndSmallerOnesGiveWay)
{
    // Size counts without the sign, so -0.3 and 0.3 tie and the earlier one, at position 1, is
    // taken. In the second group the missing value and the NaN are passed over.
    const auto largest = LapDeltaSegmentGroupBars::largestInEachGroup(
        *groupsOf({group(QString(), 0, 1, {0.1, -0.3, 0.3}), group(QString(), 0, 1, {std::nullopt, kNan, 0.06}),
                   group(QString(), 0, 1, {0.04})}));
    EXPECT_EQ(largest, (std::vector<std::optional<int>>{1, 2, 0}));

    const QSizeF text(30, 12);
    // Equal magnitudes that would overlap: the earlier one wins.
    const std::vector<QRectF> bars{{10, 50, 20, 30}, {36, 60, 20, 20}};
    // Centred over their bars, the figures would cover 5 to 35 and 31 to 61 across and share two
    // rows, so they collide. Both results keep their places in the list; the loser is just empty.
    const auto tie = placeLapDeltaFigures(bars, {{bars[0], 0.2, text}, {bars[1], 0.2, text}}, 200);
    EXPECT_TRUE(tie[0].has_value());
    EXPECT_FALSE(tie[1].has_value());
    // Larger first whatever the order; a rising bar's figure on its top, a falling one's under it.
    const std::vector<QRectF> apart{{10, 50, 20, 30}, {100, 80, 20, 30}};
    const auto placed = placeLapDeltaFigures(apart, {{apart[0], 0.1, text}, {apart[1], -0.5, text}}, 200);
    ASSERT_TRUE(placed[0] && placed[1]);
    EXPECT_EQ(placed[0]->bottom(), 50);
    // The falling bar starts at 80 and is 30 high, so its figure hangs from 110.
    EXPECT_EQ(placed[1]->top(), 110);
    // Pushed inside the chart at both edges.
    const std::vector<QRectF> edges{{0, 50, 4, 30}, {196, 50, 4, 30}};
    // Centred on its bar the left figure would run from -13 to 17 and the right one from 183 to
    // 213. Both are moved inwards, to 0 to 30 and 170 to 200, and not dropped.
    const auto inside = placeLapDeltaFigures(edges, {{edges[0], 0.3, text}, {edges[1], 0.2, text}}, 200);
    ASSERT_TRUE(inside[0] && inside[1]);
    EXPECT_EQ(inside[0]->left(), 0);
    EXPECT_EQ(inside[1]->right(), 200);
    // A neighbouring bar blocks the figure, even a zero-height one on the line.
    const std::vector<QRectF> blocked{{10, 50, 20, 30}, {25, 40, 20, 0}};
    // The figure would cover 38 to 50 in height and the flat bar lies at 40. QRectF::intersects
    // reports no overlap with a rectangle of zero height, so this case needs handling of its own.
    EXPECT_FALSE(placeLapDeltaFigures(blocked, {{blocked[0], 0.3, text}}, 200)[0].has_value());

    // A shared edge goes to the later span, so 0.4 gives 1. The last span also answers for
    // everything up to the end of the lap, which is why 0.9 gives 1 although the span stops at
    // 0.8; before the first span and past 1 there is nothing.
    const std::vector<std::pair<double, double>> spans{{0.1, 0.4}, {0.4, 0.8}};
    const struct {
        double f;
        std::optional<int> expected;
    } hits[] = {{0.05, std::nullopt}, {0.1, 0}, {0.4, 1}, {0.9, 1}, {1.0, 1}, {1.01, std::nullopt}};
    for (const auto &h : hits)
        EXPECT_EQ(lapStretchIndexAt(spans, h.f), h.expected) << h.f;
}

TEST(LapDeltaSegments, GroupedChartHoversTapsReadsOutAndLabels)
{
    std::optional<QString> tapped;
    LapDeltaSegmentGroupBars::Inputs in;
    in.groups = groupsOf({group(QStringLiteral("Turn 1"), 0, 0.5, {0.12, -0.08}), group(QStringLiteral("Turn 2"), 0.5, 1, {std::nullopt, 0.3})});
    in.neutralColor = kNeutral;
    in.zeroLineColor = kZero;
    in.valueStyle = in.labelStyle = style();
    in.onTap = [&](const LapDeltaSegmentGroup &g) { tapped = g.label; };
    // The card is created under the parent it is given, so Qt destroys it along with that parent
    // at the latest.
    in.readoutBuilder = [](const LapDeltaSegmentGroup &g, QWidget *parent) {
        auto *card = new QLabel(g.label, parent);
        card->setObjectName(QStringLiteral("lap-analysis-segment-readout"));
        return card;
    };
    LapDeltaSegmentGroupBars chart(in);
    chart.resize(400, 154);
    EXPECT_EQ(chart.objectName(), QStringLiteral("lap-analysis-segment-groups"));
    // A lap without a time is still named, with "--" in place of its figure, so a listener hears
    // that it is missing.
    EXPECT_EQ(LapDeltaSegmentGroupBars::semanticsLabel(*in.groups),
              QStringLiteral("Turn 1: Lap 1 +0.12, Lap 2 -0.08; Turn 2: Lap 1 --, Lap 2 +0.30"));
    // Time figures read the same in every language.
    EXPECT_EQ(chart.accessibleName(), QStringLiteral("Turn 1: Lap 1 +0.12, Lap 2 -0.08; Turn 2: Lap 1 --, Lap 2 +0.30"));

    // The right edge, 400 of 400, still belongs to the last group. A chart without width has no
    // groups to hit, which also keeps the position from being divided by zero.
    EXPECT_EQ(chart.groupAt(400, 400), 1);
    EXPECT_EQ(chart.groupAt(10, 0), std::nullopt);
    chart.setHovered(1);
    ASSERT_NE(chart.readout(), nullptr);
    EXPECT_EQ(chart.readout()->objectName(), QStringLiteral("lap-analysis-segment-readout"));
    // The card may lie under the pointer. If it took mouse events, the chart would see the pointer
    // leave, drop the card and get the pointer back, over and over.
    EXPECT_TRUE(chart.readout()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The hovered segment disappears when the list shrinks below it.
    in.groups = groupsOf({(*in.groups)[0]});
    chart.setInputs(in);
    // Position 1 no longer exists in a list of one group. Keeping it would read past the end of
    // the list the next time the hovered group is looked up.
    EXPECT_EQ(chart.hovered(), std::nullopt);
    EXPECT_EQ(chart.readout(), nullptr);

    // The card stands 4 px beside its segment: right of it at 80 + 4 = 84, or left of it at 280 -
    // 4 - 50 = 226. In the fourth case the left side would give 170 - 4 - 200 = -34 and is held at
    // 0. In the last, neither side has room and the card is centred: 60 - 50 = 10.
    const struct {
        double start, end, card, width, expected;
    } cards[] = {{0.1, 0.2, 50, 400, 84}, {0.7, 0.8, 50, 400, 226}, {0.05, 0.1, 50, 400, 44}, {0.85, 0.95, 200, 200, 0},
                 {0.4, 0.6, 100, 120, 10}};
    for (const auto &c : cards)
        EXPECT_DOUBLE_EQ(LapDeltaSegmentGroupBars::readoutLeft(c.start, c.end, c.card, c.width), c.expected) << c.start << " " << c.card;

    LapDeltaSegmentBars::Inputs single;
    single.bars = barsOf({{QStringLiteral("S1"), 0.1, 0.5, 0.2, std::nullopt}, {QStringLiteral("S2"), 0.5, 1, -0.1, 0.7}});
    single.onTap = [&](const LapDeltaSegmentBar &b) { tapped = b.label; };
    LapDeltaSegmentBars bars(single);
    // Emptied before a tap, so a label left over from an earlier one cannot pass for this one's
    // result.
    tapped.reset();
    bars.handleTapAt(QPointF(400, 10), QSizeF(400, 154));
    EXPECT_EQ(tapped, QStringLiteral("S2"));
    tapped.reset();
    // 20 of 400 is 0.05, ahead of the first segment's start at 0.1, so the tap hits nothing. The
    // call after it, with no width, must be ignored as well.
    bars.handleTapAt(QPointF(20, 10), QSizeF(400, 154));
    EXPECT_EQ(tapped, std::nullopt);
    bars.handleTapAt(QPointF(20, 10), QSizeF(0, 154));
    EXPECT_EQ(tapped, std::nullopt);
}

TEST(LapDeltaSegments, ThePlotKeepsItsLeftToRightAxisInArabic)
{
    // Set before the chart is built, so the chart has to override it for itself. It is global to
    // the process and is put back right after the grab, ahead of the first check.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    LapDeltaSegmentBars::Inputs in;
    in.bars = barsOf({{QStringLiteral("S1"), 0, 0.5, 0.3, std::nullopt}, {QStringLiteral("S2"), 0.5, 1, -0.2, std::nullopt}});
    in.neutralColor = kNeutral;
    in.zeroLineColor = kZero;
    in.lossColor = kLoss;
    in.gainColor = kGain;
    in.valueStyle = in.labelStyle = style();
    in.plotTop = 22;
    LapDeltaSegmentBars chart(in);
    chart.resize(200, 154);
    const auto image = chart.grab().toImage();
    QApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(chart.layoutDirection(), Qt::LeftToRight);
    const int zero = int(LapDeltaSegmentBars::plotBands(style(), 1, 154, 22).zero);
    EXPECT_EQ(image.pixelColor(40, zero - 20), kLoss); // the first segment stays on the left
    EXPECT_EQ(image.pixelColor(160, zero + 20), kGain);

    const auto arabic = lookupAppLocalizations(AppLocale{"ar", {}, {}});
    const auto described = lapCornerRotationDescription(rotation(50, 40), *arabic);
    EXPECT_FALSE(described.isEmpty());
    EXPECT_NE(described, lapCornerRotationDescription(rotation(50, 40), english()));
}

TEST(LapCornerRotationViews, DescribesEachCornerInWords)
{
    // Each part is rounded on its own: the slip difference of 6 - 2.6 = 3.4 is told as 3°, and
    // -4.4 m as 4 m later, the negative sign meaning later.
    auto named = rotation(50, 40); // 10° further round
    named.cornerName = QStringLiteral("Hairpin");
    named.analyzedSlipAtApex = 6;
    named.referenceSlipAtApex = 2.6;
    named.halfTurnOffsetMetres = -4.4;
    // Below 2° the corner counts as level, and the sentence then stops there: the slip difference
    // of 1.5° and the 0.3 m are not mentioned.
    auto level = rotation(50, 48.4); // 1.6°
    level.halfTurnOffsetMetres = 0.3;
    level.analyzedSlipAtApex = 3;
    level.referenceSlipAtApex = 1.5;
    auto less = rotation(40, 42.4); // -2.4°
    less.cornerIndex = 2;
    less.turnLabel = QStringLiteral("3A");
    const struct {
        LapCornerRotation r;
        const char *description;
    } cases[] = {{named, "Hairpin: 10° further round by the apex, 3° more slide, half-turned 4 m later"},
                 {level, "T1: level at the apex"},
                 {less, "T3: 2° less far round by the apex"}};
    for (const auto &c : cases)
        EXPECT_EQ(lapCornerRotationDescription(c.r, english()), QString::fromUtf8(c.description));
    // The short name takes the turn label, while the full name of a corner without a name of its
    // own is counted from its index: 2 gives "T3".
    EXPECT_EQ(lapCornerRotationShortName(less, english()), QStringLiteral("3A"));
    EXPECT_EQ(lapCornerRotationName(less, english()), QStringLiteral("T3"));

    // A value that rounds to zero loses its sign here, unlike the seconds of the segment bars,
    // which keep theirs.
    const struct {
        double v;
        const char *text;
    } degrees[] = {{12.4, "+12°"}, {-2.6, "-3°"}, {0.4, "0°"}, {-0.4, "0°"}};
    for (const auto &d : degrees)
        EXPECT_EQ(LapCornerRotationBarsPainter::formatDegrees(d.v), QString::fromUtf8(d.text)) << d.v;

    // The function maps lap fractions onto the chart's axis. Doubling them makes it visible that
    // start, apex and end all pass through it: 0.1, 0.2 and 0.3 become 0.2, 0.4 and 0.6.
    const auto bars = lapCornerRotationBarsFor({named, less}, english(), [](double f) { return f * 2; });
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_DOUBLE_EQ(bars[0].startX, 0.2);
    EXPECT_DOUBLE_EQ(bars[0].apexX, 0.4);
    EXPECT_NEAR(bars[0].value, 10, 1e-9);
    // The extent is the largest size regardless of sign, here 10 against 2.4. A NaN must not get
    // into it, or every bar scaled by it would be lost, so a list with nothing else gives 0.
    EXPECT_NEAR(LapCornerRotationBarsPainter::extentFor(bars), 10, 1e-9);
    EXPECT_EQ(LapCornerRotationBarsPainter::extentFor({{0, 1, kNan, 0, {}}}), 0);
    // Both bars span 0.2 to 0.6, so 0.7 misses them. The end itself still counts, and where bars
    // overlap the first in the list answers.
    EXPECT_EQ(LapCornerRotationBarsPainter::barAt(bars, 0.7), std::nullopt);
    EXPECT_EQ(LapCornerRotationBarsPainter::barAt(bars, 0.6)->description, bars[0].description);
}

TEST(LapCornerRotationViews, BarsRiseForMoreHangForLessAndStayLevelUnderTwoDegrees)
{
    // One bar for each case: level at 1.6°, less at -2.4°, more at 10°, and one of 0.005 × 400 = 2
    // px in width.
    LapCornerRotationBarsPainter::Inputs in;
    in.bars = std::make_shared<const std::vector<LapCornerRotationBar>>(std::vector<LapCornerRotationBar>{
        {0, 0.25, 1.6, 0.1, {}}, {0.25, 0.5, -2.4, 0.4, {}}, {0.5, 0.75, 10, 0.6, {}}, {0.8, 0.805, 10, 0.8, {}}});
    in.analyzedColor = kLapA;
    in.referenceColor = kLapC;
    in.levelColor = kNeutral;
    in.zeroLineColor = kZero;
    in.valueStyle = style();
    in.topInset = 22;
    const LapCornerRotationBarsPainter painter(in);
    const auto image = render(painter, 400, 118);
    const double y0 = (22 + 118) / 2.0; // 70
    // Level: 2 px high in the level colour, above the line.
    int levelRows = 0;
    for (int y = 60; y < 80; ++y)
        levelRows += image.pixelColor(50, y) == kNeutral;
    // The height of a level bar is fixed and not scaled from its 1.6°. The range also takes in the
    // zero line, whose different colour keeps it out of the count.
    EXPECT_EQ(levelRows, 2);
    EXPECT_EQ(image.pixelColor(50, int(y0) - 2), kNeutral);
    // -2.4° hangs below in the reference colour; +10° rises in the analysed colour.
    EXPECT_EQ(image.pixelColor(150, int(y0) + 2), kLapC);
    EXPECT_NE(image.pixelColor(150, int(y0) - 3), kLapC);
    EXPECT_EQ(image.pixelColor(250, int(y0) - 20), kLapA);
    // A bar of 2 px width still shows, without a label.
    const QColor thin = image.pixelColor(321, int(y0) - 20);
    // At 2 px the edges may be blended, so a strong red without any blue is enough instead of the
    // exact colour.
    EXPECT_GT(thin.red(), 100);
    EXPECT_EQ(thin.blue(), 0);

    EXPECT_FALSE(LapCornerRotationBarsPainter(in).shouldRepaint(painter));
    auto cursor = in;
    cursor.cursorX = 0.5;
    EXPECT_TRUE(LapCornerRotationBarsPainter(cursor).shouldRepaint(painter));

    std::optional<double> tapped;
    LapCornerRotationBars view({in, [&](const LapCornerRotationBar &b) { tapped = b.apexX; }});
    // 300 of 400 is 0.75, the end of the third bar, which still counts as a hit; the bar is
    // recognised by its apex at 0.6. At 310 the tap falls at 0.775, in the gap before the bar at
    // 0.8, and a width of 0 must not be divided by.
    view.handleTapAt(300, 400);
    EXPECT_EQ(tapped, 0.6);
    tapped.reset();
    view.handleTapAt(310, 400); // between bars
    view.handleTapAt(10, 0);
    EXPECT_EQ(tapped, std::nullopt);
}

TEST(LapCornerRotationViews, DialDrawsTheTurnAndSaysHowFarEachLapHasGone)
{
    const QColor variant = kNeutral;
    // 60 % against 50 % of 90° makes the 9° expected once the corner is behind the car.
    LapCornerRotationDial::Inputs in{rotation(60, 50, 90), {}, kLapA, kLapC, LapCornerRotationDial::kCompactWidth, true, {}};
    in.rotation.turnLabel = QStringLiteral("1");
    // Caption and figure are judged apart: 40 - 38.5 = 1.5° is below 2° and so reads as level, yet
    // the figure rounds to "+2°". While approaching there is nothing to compare, and a dash stands
    // in for the figure.
    const struct {
        LapCornerRotationReading reading;
        const char *caption;
        const char *figure;
        QColor color;
    } cases[] = {{{LapCornerRotationPhase::approaching, 0, 0, {}, {}}, "Approaching", "–", variant},
                 {{LapCornerRotationPhase::turning, 40, 38.5, {}, {}}, "Level", "+2°", variant},
                 {{LapCornerRotationPhase::turning, 40, 30, {}, {}}, "Turned more", "+10°", kLapA},
                 {{LapCornerRotationPhase::turning, 30, 40, {}, {}}, "Turned less", "-10°", kLapC},
                 // After the exit: the apex difference (9°), not the last reading.
                 {{LapCornerRotationPhase::exited, 90, 90, {}, {}}, "At the apex", "+9°", kLapA}};
    for (const auto &c : cases) {
        in.reading = c.reading;
        const auto t = LapCornerRotationDial::textsFor(in, english(), variant);
        EXPECT_EQ(t.header, QStringLiteral("1 · 90°"));
        EXPECT_EQ(t.caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(t.figure, QString::fromUtf8(c.figure));
        EXPECT_EQ(t.figureColor, c.color) << c.caption;
    }
    in.reading = {LapCornerRotationPhase::turning, 40, 30, 3.24, -1.0};
    const auto slips = LapCornerRotationDial::textsFor(in, english(), variant);
    // Slip is shown by its size, so -1.0 loses its sign.
    EXPECT_EQ(slips.slips, std::make_pair(QStringLiteral("3.2°"), QStringLiteral("1.0°")));
    EXPECT_EQ(slips.accessibleLabel, QStringLiteral("1 · 90°. Turned more. +10°. Slip angle 3.2°, 1.0°"));
    const auto german = lookupAppLocalizations(AppLocale{"de", {}, {}});
    // The slip figures follow the language, with a decimal comma in German, while the seconds of
    // the segment bars keep one form everywhere.
    EXPECT_EQ(LapCornerRotationDial::textsFor(in, *german, variant).slips, std::make_pair(QStringLiteral("3,2°"), QStringLiteral("1,0°")));

    {
        // Renamed by its page before it is first shown, the card keeps its surface fill.
        LapCornerRotationDial renamed(in, english());
        // The fill has to survive a change of object name, which anything that finds the card by
        // its name would not.
        renamed.setObjectName(QStringLiteral("desktop-lap-rotation-dial"));
        renamed.resize(renamed.sizeHint().expandedTo(QSize(152, 64)));
        QImage shot(renamed.size(), QImage::Format_ARGB32_Premultiplied);
        // Cleared to transparent first, so the alpha read near the left edge can come from the
        // card's own fill alone.
        shot.fill(Qt::transparent);
        renamed.render(&shot);
        EXPECT_GT(shot.pixelColor(3, renamed.height() / 2).alpha(), 200);
    }
    bool closed = false;
    in.onClose = [&] { closed = true; };
    LapCornerRotationDial dial(in, english());
    dial.resize(dial.sizeHint().expandedTo(QSize(152, 64)));
    auto *close = dial.findChild<QToolButton *>(QStringLiteral("lap-corner-rotation-dial-close"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Close"));
    EXPECT_EQ(close->size(), QSize(20, 20));
    EXPECT_EQ(dial.dial()->size(), QSize(56, 56));
    close->click();
    EXPECT_TRUE(closed);

    // Wide corners are centred with radius 0.36 s; others move against the turn and down.
    LapCornerRotationDialPainter::Fields f;
    // A total of 150° is wide and stays in the middle, with a radius of 0.36 × 100 = 36; at 90°
    // the centre moves and the radius grows to 40.
    f.totalRotation = 150;
    f.turnsClockwise = true;
    const auto wide = LapCornerRotationDialPainter(f).geometryFor(QSizeF(100, 100));
    EXPECT_EQ(wide.centre, QPointF(50, 50));
    EXPECT_DOUBLE_EQ(wide.radius, 36);
    f.totalRotation = 90;
    const auto tight = LapCornerRotationDialPainter(f).geometryFor(QSizeF(100, 100));
    // Moved by 12 px, to 50 - 12 across and 50 + 12 down. For a turn the other way just the
    // sideways move is mirrored, which gives 62.
    EXPECT_EQ(tight.centre, QPointF(38, 62));
    EXPECT_DOUBLE_EQ(tight.radius, 40);
    f.turnsClockwise = false;
    EXPECT_EQ(LapCornerRotationDialPainter(f).geometryFor(QSizeF(100, 100)).centre, QPointF(62, 62));

    // Approaching: the analysed car only, no reference tick or car.
    f.analyzedColor = kLapA;
    f.referenceColor = kLapC;
    f.trackColor = kNeutral;
    f.surfaceColor = QColor(Qt::black);
    f.referenceDegrees = 45;
    f.analyzedDegrees = 30;
    // Exact matches only, so blended edge pixels are left out and the checks compare with loose
    // lower bounds instead of precise counts.
    const auto countOf = [](const QImage &image, const QColor &color) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, y) == color;
        return n;
    };
    // The reference still has its 45° set, so its absence from the picture comes from this flag
    // and not from missing data.
    f.showReference = false;
    const auto approaching = render(LapCornerRotationDialPainter(f), 100, 100);
    EXPECT_EQ(countOf(approaching, kLapC), 0);
    EXPECT_GT(countOf(approaching, kLapA), 50);
    f.showReference = true;
    EXPECT_GT(countOf(render(LapCornerRotationDialPainter(f), 100, 100), kLapC), 10);
    // A slip under half a degree draws no travel line.
    f.analyzedSlip = 0.4;
    const auto small = render(LapCornerRotationDialPainter(f), 100, 100);
    f.analyzedSlip = 8;
    // The travel line is drawn in the analysed car's colour, so a slip of 8° must add pixels of
    // that colour to those of the car itself.
    EXPECT_GT(countOf(render(LapCornerRotationDialPainter(f), 100, 100), kLapA), countOf(small, kLapA));
    EXPECT_TRUE(LapCornerRotationDialPainter(f).shouldRepaint(LapCornerRotationDialPainter(LapCornerRotationDialPainter::Fields{})));
    EXPECT_FALSE(LapCornerRotationDialPainter(f).shouldRepaint(LapCornerRotationDialPainter(f)));
}

TEST(LapCornerRotationViews, DialHeaderStaysWholeAndClearOfTheCloseButtonInEitherDirection)
{
    QFont mono(QStringLiteral("monospace"), 11);
    // The hint asks for a fixed-pitch substitute where no family of that name is installed, so the
    // line breaks can be reasoned about in characters.
    mono.setStyleHint(QFont::TypeWriter);
    const QFontMetrics metrics(mono);
    // Room for nine characters, measured from the font and not written as a number. "T1 · 90°" has
    // eight and fits; "Turn 12 · 90°" has thirteen and breaks, with the dot staying at the end of
    // its line.
    const int width = metrics.horizontalAdvance(QStringLiteral("Turn 12 ·"));
    const struct {
        const char *header;
        const char *lines;
    } cases[] = {{"T1 · 90°", "T1 · 90°"},
                 {"Turn 12 · 90°", "Turn 12 ·\n90°"},
                 {"Turn 12 · Sachs · 140°", "Turn 12 ·\nSachs ·\n140°"}};
    for (const auto &c : cases)
        EXPECT_EQ(LapCornerRotationDial::headerLines(QString::fromUtf8(c.header), metrics, width), QString::fromUtf8(c.lines)) << c.header;
    // A word wider than the room is cut with an ellipsis rather than run past it.
    const QString cut = LapCornerRotationDial::headerLines(QStringLiteral("Hockenheimring · 90°"), metrics, width);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("Hocken"))) << cut.toStdString();
    EXPECT_TRUE(cut.contains(QChar(0x2026)));
    // The cut line is measured with its ellipsis, which has to fit into the room too.
    for (const auto &line : cut.split(QLatin1Char('\n')))
        EXPECT_LE(metrics.horizontalAdvance(line), width);

    for (const bool compact : {true, false})
        for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            LapCornerRotationDial::Inputs in{rotation(60, 50, 90), {}, kLapA, kLapC,
                                             compact ? LapCornerRotationDial::kCompactWidth : LapCornerRotationDial::kFullWidth, compact, {}};
            // Label and name are both long, so the header has to break whichever of the two it is
            // built from.
            in.rotation.turnLabel = QStringLiteral("Turn 1 · Sachs curve");
            in.rotation.cornerName = QStringLiteral("Turn 1 · Sachs curve");
            LapCornerRotationDial dial(in, english());
            dial.setLayoutDirection(direction);
            dial.resize(dial.sizeHint());
            dial.show();
            // No event loop runs here after show(), so the layout is applied by hand; without it
            // the positions read below could still be the unset ones.
            dial.layout()->activate();
            QLabel *header = dial.header();
            const QFontMetrics fm(header->font());
            // contentsRect() counts from the label's own corner. Moving it by the label's position
            // makes it comparable with the close button's geometry.
            const QRect text = header->contentsRect().translated(header->pos());
            for (const auto &line : header->text().split(QLatin1Char('\n')))
                EXPECT_LE(fm.horizontalAdvance(line), text.width()) << line.toStdString();
            QString whole = dial.texts().header;
            // A break takes the place of a space, so both are removed before comparing. What is
            // left must match the full header, which shows that nothing was cut to an ellipsis.
            EXPECT_EQ(header->text().remove(QLatin1Char('\n')).remove(QLatin1Char(' ')), whole.remove(QLatin1Char(' ')));
            EXPECT_FALSE(text.intersects(dial.closeButton()->geometry())) << compact << direction;
        }
}

TEST(LapCornerRotationViews, DialFitsItsLimitsByScalingDownNotByCutting)
{
    LapCornerRotationDial::Inputs full{rotation(60, 50, 90), {LapCornerRotationPhase::turning, 40, 30, 3.24, -1.0}, kLapA, kLapC,
                                       LapCornerRotationDial::kFullWidth, false, {}};
    full.rotation.turnLabel = QStringLiteral("1");
    LapCornerRotationDial::Inputs compact = full;
    compact.compact = true;
    compact.width = LapCornerRotationDial::kCompactWidth;
    // Measured from a card built for the purpose, because the height depends on the font. Limits
    // taken from it are sure to be too low on every machine.
    const auto naturalHeight = [](const LapCornerRotationDial::Inputs &in) { return LapCornerRotationDial(in, english()).sizeHint().height(); };
    // Each scaled case is tight in one direction alone, so width and height are shown to force the
    // scaling independently.
    const struct {
        const char *name;
        LapCornerRotationDial::Inputs in;
        QSize limit;
        bool scaled;
    } cases[] = {
        {"full, room enough", full, {400, 400}, false},
        {"full, narrow", full, {100, 400}, true},
        {"full, low", full, {400, naturalHeight(full) - 30}, true},
        {"compact, room enough", compact, {400, 400}, false},
        {"compact, narrow", compact, {100, 400}, true},
        {"compact, low", compact, {400, naturalHeight(compact) - 20}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built by the plain constructor, without a limit, as the measure for the fitted card.
        const LapCornerRotationDial natural(c.in, english());
        // The card comes back without a parent, so the test has to own and delete it.
        std::unique_ptr<LapCornerRotationDial> dial(LapCornerRotationDial::fitted(c.in, english(), c.limit));
        dial->resize(dial->sizeHint());
        dial->layout()->activate();
        // The whole card, face and texts, within the limit: nothing of it is cut off.
        EXPECT_LE(dial->width(), c.limit.width());
        EXPECT_LE(dial->sizeHint().height(), c.limit.height());
        // The limit must be met by a smaller card and not by a capped height, which would cut off
        // its lower texts; this value is Qt's way of saying there is no cap.
        EXPECT_EQ(dial->maximumHeight(), QWIDGETSIZE_MAX);
        if (!c.scaled) {
            EXPECT_EQ(dial->width(), natural.width());
            EXPECT_EQ(dial->dial()->width(), natural.dial()->width());
            continue;
        }
        // Smaller as a whole: the face keeps its share of the card and the type shrinks with it.
        const double factor = double(dial->width()) / natural.width();
        EXPECT_LT(factor, 1.0);
        EXPECT_NEAR(dial->dial()->width(), natural.dial()->width() * factor, 2.0);
        EXPECT_LT(dial->header()->font().pointSizeF(), natural.header()->font().pointSizeF());
    }
}

} // namespace lap_segment_test
