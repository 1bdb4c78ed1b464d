/*
 * Checks that painting with a kept memo gives exactly the same pixels as painting without one.
 * Builders make repeatable chart data from a seed, and small factories turn that data into a
 * painter for whichever memo they are handed. Each frame is then painted twice, once with the memo
 * shared by the whole sequence and once with none, and the two images are compared. The order of
 * frames matters, because what one frame leaves in the memo is what the next one finds. The text
 * test does the same one level lower, with single strings against QPainter::drawText.
 */
#include "apps/desktop/widgets/desktop_chart_paint_memo.h"
#include "apps/desktop/features/lap_charts/lap_corner_rotation_views.h"
#include "apps/desktop/features/lap_charts/lap_delta_segment_bars.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <functional>

using namespace quintrel;

// Its own namespace: the tests of this folder share one unity source.
namespace lap_paint_memo_test {

namespace {

QFont pixelFont(const QString &family, int pixels, int weight = QFont::Normal)
{
    QFont font(family);
    // Pixels instead of points keep the text size independent of the screen's DPI, so the fixed
    // heights and insets used below fit on any machine.
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// The size is in logical units; the offset moves the painter before anything is drawn, so the same
// coordinates can land on other fractions of a pixel.
struct Surface {
    QSize size;
    double pixelRatio = 1;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QPointF offset;
};

QImage paintOn(const Surface &surface, const std::function<void(QPainter &)> &paint)
{
    // A 90 x 40 surface at ratio 2 gets 180 x 80 pixels, and with the ratio set on the image the
    // painter still works in 90 x 40. Both steps are needed: without the second, the drawing would
    // fill only a quarter of the image.
    QImage image(surface.size * surface.pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(surface.pixelRatio);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setLayoutDirection(surface.direction);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(surface.offset);
    paint(painter);
    return image;
}

// A painter for a frame, given the memo it is to use.
template <typename Painter>
using PainterFor = std::function<Painter(std::shared_ptr<DesktopChartPaintMemo>)>;

// A first paint fills a memo, the next ones draw from it: each must show what a painter with a
// memo of its own shows, which builds every outline and text afresh.
template <typename Painter>
void expectSameAsFresh(const std::vector<std::pair<PainterFor<Painter>, QSizeF>> &frames, Qt::LayoutDirection direction)
{
    const auto memo = std::make_shared<DesktopChartPaintMemo>();
    // The second pass comes back to the first frame with whatever the last one left in the memo,
    // so that change is compared too.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto &[painterFor, size] = frames[i];
            const Surface surface{size.toSize(), 1, direction, {}};
            // The painter is built anew for each paint, as a widget would on each update; only
            // what hangs on the memo, or is captured by the factory, lives on between frames.
            const QImage kept = paintOn(surface, [&](QPainter &p) { painterFor(memo).paint(p, size); });
            const QImage fresh = paintOn(surface, [&](QPainter &p) { painterFor(nullptr).paint(p, size); });
            EXPECT_TRUE(kept == fresh) << "pass " << pass << " frame " << i << " direction " << direction;
        }
    }
}

LapDeltaSegmentBarsPainter::Inputs segmentInputs(std::optional<double> cursor, std::shared_ptr<DesktopChartPaintMemo> memo,
                                                 double textScale = 1)
{
    LapDeltaSegmentBarsPainter::Inputs common;
    common.gainColor = QColor::fromRgba(LapDeltaTracePainter::kGainedColor);
    common.lossColor = QColor::fromRgba(LapDeltaTracePainter::kLostColor);
    common.neutralColor = Qt::gray;
    common.zeroLineColor = Qt::darkGray;
    common.valueStyle = {pixelFont(QStringLiteral("DejaVu Sans"), 11), Qt::white};
    common.labelStyle = {pixelFont(QStringLiteral("DejaVu Sans Mono"), 10), Qt::lightGray};
    common.cursorFraction = cursor;
    common.cursorColor = Qt::white;
    common.textScale = textScale;
    common.plotTop = 22;
    common.memo = std::move(memo);
    return common;
}

LapDeltaSegmentGroupsList groupsOf(int segments, int laps, int seed)
{
    auto groups = std::make_shared<std::vector<LapDeltaSegmentGroup>>();
    for (int s = 0; s < segments; ++s) {
        LapDeltaSegmentGroup group;
        // Only the fourth segment has a label that differs from its short one, so a row of four or
        // more has one name that needs far more room than its neighbours.
        group.label = s == 3 ? QStringLiteral("Turn four, long name") : QStringLiteral("T%1").arg(s + 1);
        group.shortLabel = QStringLiteral("T%1").arg(s + 1);
        group.start = s / double(segments);
        // Each segment leaves 7 percent of its slot empty: of 12, the first ends at 0.0775 and the
        // second starts at 0.0833.
        group.end = (s + 0.93) / segments;
        for (int l = 0; l < laps; ++l) {
            // The remainder runs from 0 to 8, so values lie between -0.284 and 0.284 and include
            // zero. With seed 0, segment 1 and lap 2 give 13 % 9 = 4, hence 0; another seed shifts
            // the pattern without changing the layout.
            std::optional<double> seconds = ((s * 7 + l * 3 + seed) % 9 - 4) * 0.071;
            // Leaves some laps without a time: with seed 0 the first is segment 0, lap index 5.
            if ((s + l + seed) % 11 == 5)
                seconds = std::nullopt;
            group.values.push_back({QStringLiteral("Lap %1").arg(l + 1), QColor::fromHsv(l * 50, 200, 230), seconds});
        }
        groups->push_back(std::move(group));
    }
    return groups;
}

LapDeltaSegmentBarsList barsOf(int segments, int seed)
{
    // Unlike the groups, these bars touch, as each ends where the next starts. Values run from
    // -0.52 to 0.52 in steps of 0.13.
    auto bars = std::make_shared<std::vector<LapDeltaSegmentBar>>();
    for (int s = 0; s < segments; ++s)
        bars->push_back({QStringLiteral("S%1").arg(s + 1), s / double(segments), (s + 1.0) / segments, ((s * 5 + seed) % 9 - 4) * 0.13,
                         std::nullopt});
    return bars;
}

LapCornerRotationBarsPainter::Inputs rotationInputs(int corners, int seed, std::optional<double> cursor)
{
    auto bars = std::make_shared<std::vector<LapCornerRotationBar>>();
    // Bars fill 60 percent of their slot, with the fourth value at the middle of the bar. The
    // figures run from -11.1 to 11.1, and with seed 0 corner 3 gets exactly zero, the case with no
    // height to either side.
    for (int c = 0; c < corners; ++c)
        bars->push_back({c / double(corners), (c + 0.6) / corners, ((c + seed) % 7 - 3) * 3.7, (c + 0.3) / corners, QString()});
    LapCornerRotationBarsPainter::Inputs in;
    in.bars = bars;
    in.analyzedColor = Qt::cyan;
    in.referenceColor = Qt::magenta;
    in.levelColor = Qt::gray;
    in.zeroLineColor = Qt::darkGray;
    in.valueStyle = {pixelFont(QStringLiteral("DejaVu Sans"), 11, QFont::DemiBold), Qt::white};
    in.cursorX = cursor;
    in.cursorColor = Qt::white;
    in.topInset = 22;
    return in;
}

} // namespace

TEST(DesktopChartPaintMemo, TextsDrawAsDrawingAtThePointDoes)
{
    const QFont fonts[] = {QFont(), pixelFont(QStringLiteral("DejaVu Sans"), 11), pixelFont(QStringLiteral("DejaVu Sans"), 14),
                           pixelFont(QStringLiteral("DejaVu Sans Mono"), 9, QFont::Bold)};
    // Figures, names in both directions, and texts a static layout would break or tab.
    const QString texts[] = {QStringLiteral("+0.46"), QStringLiteral("-1.20"), QStringLiteral("T12"), QStringLiteral("+12°"),
                             QStringLiteral("Turn 10"), QString::fromUtf8("פנייה 3"), QString::fromUtf8("منعطف 4"),
                             QStringLiteral("a\tb"), QStringLiteral("a\nb"), QString(QChar(0x2066)) + QStringLiteral("-3") + QChar(0x2069)};
    // Fractional positions matter because antialiased glyphs change with them: (3.25, 20.5) under
    // the offset (0.5, -12.25) lands at (3.75, 8.25).
    const QPointF baselines[] = {{3, 20}, {3.25, 20.5}, {10.13, 20.77}, {-2.4, 31.01}};
    const Surface surfaces[] = {{{90, 40}, 1, Qt::LeftToRight, {}},
                                {{90, 40}, 1, Qt::RightToLeft, {}},
                                {{90, 40}, 1, Qt::LeftToRight, {0.5, -12.25}},
                                {{90, 40}, 2, Qt::LeftToRight, {}},
                                {{90, 40}, 2, Qt::RightToLeft, {1, 3}}};
    for (const auto &surface : surfaces) {
        // One memo serves all fonts, texts and baselines of a surface. After the first baseline a
        // text has already been drawn with its font, so the later ones check that a kept layout
        // can be moved to another position, and that fonts do not mix.
        DesktopChartPaintMemo memo;
        for (const auto &font : fonts) {
            for (const auto &text : texts) {
                for (const auto &baseline : baselines) {
                    const auto drawn = [&](QPainter &p) {
                        p.setFont(font);
                        p.setPen(Qt::white);
                        p.drawText(baseline, text);
                    };
                    // Twice: once laid out on the way, once from the memo.
                    for (int pass = 0; pass < 2; ++pass) {
                        const auto kept = [&](QPainter &p) {
                            // Spans one paint call, and the text set is a reference obtained
                            // through it, so it is declared before the set and outlives its use.
                            DesktopChartPaintMemo::Paint paint(memo);
                            auto &set = paint.texts(font, surface.direction);
                            p.setFont(font);
                            p.setPen(Qt::white);
                            set.draw(p, baseline, text);
                            // Compared without tolerance: callers that place text by its width
                            // must get the same position whichever way they measure.
                            EXPECT_EQ(set.advance(text), QFontMetricsF(font).horizontalAdvance(text));
                        };
                        EXPECT_TRUE(paintOn(surface, kept) == paintOn(surface, drawn))
                            << text.toStdString() << " at " << baseline.x() << "," << baseline.y() << " ratio " << surface.pixelRatio
                            << " direction " << surface.direction << " pass " << pass;
                    }
                }
            }
        }
    }
}

TEST(DesktopChartPaintMemo, SegmentRowsShowTheSameAsBuiltAfresh)
{
    using Painter = LapDeltaSegmentBarsPainter;
    // These lists are held by the factories and shared between frames, so a moved cursor comes
    // with the very same list. The second list has the same shape but other values, which must not
    // be drawn from what the first one left.
    const auto six = groupsOf(12, 6, 0);
    const auto otherSix = groupsOf(12, 6, 4);
    const auto three = groupsOf(5, 3, 1);
    // The kept painters also keep the picture under the cursor, as the widgets do; the fresh
    // ones draw everything.
    const auto layer = std::make_shared<LapDeltaSegmentBarsLayer>();
    const auto inputs = [layer](std::optional<double> cursor, std::shared_ptr<DesktopChartPaintMemo> memo, double textScale) {
        // The memo is copied, not moved, because the next line still tests it.
        auto in = segmentInputs(cursor, memo, textScale);
        if (memo)
            in.layer = layer;
        return in;
    };
    const auto grouped = [inputs](LapDeltaSegmentGroupsList groups, std::optional<int> hovered, std::optional<double> cursor,
                                  double textScale = 1) {
        return PainterFor<Painter>([=](auto memo) { return Painter::grouped(groups, hovered, inputs(cursor, memo, textScale)); });
    };
    // Each barsOf call below makes a list of its own, so the first two single frames differ in
    // their list object although its contents are equal.
    const auto single = [inputs](LapDeltaSegmentBarsList bars, std::optional<double> cursor) {
        return PainterFor<Painter>([=](auto memo) { return Painter::single(bars, inputs(cursor, memo, 1)); });
    };
    // Frame by frame as the widgets paint: the cursor moves, the width changes and back, the
    // hovered segment, the data and the text scale change.
    const std::vector<std::pair<PainterFor<Painter>, QSizeF>> frames = {
        {grouped(six, std::nullopt, 0.4), {1600, 154}},
        {grouped(six, std::nullopt, 0.41), {1600, 154}},
        {grouped(six, 3, 0.42), {1600, 154}},
        {grouped(six, 3, 0.42), {640, 154}},
        {grouped(six, std::nullopt, 0.43), {1600, 154}},
        {grouped(otherSix, std::nullopt, 0.43), {1600, 154}},
        {grouped(otherSix, std::nullopt, 0.43, 1.3), {1600, 154}},
        {grouped(three, 1, std::nullopt), {333, 120}},
        {single(barsOf(12, 0), 0.2), {1600, 154}},
        {single(barsOf(12, 0), 0.25), {1600, 154}},
        {single(barsOf(12, 3), 0.25), {801, 154}},
    };
    // The memo starts empty for each direction, but the layer above is made once, so the
    // right-to-left run begins with the picture the left-to-right run left.
    for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft})
        expectSameAsFresh<Painter>(frames, direction);
}

TEST(DesktopChartPaintMemo, RotationRowsShowTheSameAsBuiltAfresh)
{
    using Painter = LapCornerRotationBarsPainter;
    const auto rotation = [](int corners, int seed, std::optional<double> cursor, double textScale = 1) {
        return PainterFor<Painter>([=](auto memo) {
            // Built inside the factory, so every paint gets a new bars list with equal contents;
            // reuse must not depend on the list staying the same object to give the right picture.
            auto in = rotationInputs(corners, seed, cursor);
            in.textScale = textScale;
            in.memo = memo;
            return Painter(in);
        });
    };
    const std::vector<std::pair<PainterFor<Painter>, QSizeF>> frames = {
        {rotation(12, 0, 0.4), {1600, 118}},       {rotation(12, 0, 0.45), {1600, 118}}, {rotation(12, 0, 0.45), {500, 118}},
        {rotation(12, 0, 0.5), {1600, 118}},       {rotation(12, 2, 0.5), {1600, 118}},  {rotation(12, 2, 0.5, 1.5), {1600, 118}},
        {rotation(4, 1, std::nullopt), {300, 90}},
    };
    for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft})
        expectSameAsFresh<Painter>(frames, direction);
}

} // namespace lap_paint_memo_test
