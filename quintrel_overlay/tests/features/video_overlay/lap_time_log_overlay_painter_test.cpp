/*
 * Paints the lap time log into a transparent image at its 400-pixel design width, then checks
 * chosen places in it for ink or colour. The frame maker supplies the lap data, the paint helper
 * draws chrome before values and hands back the image, and the ink counter turns a cell into a
 * number to compare. Two tests go another way: label fitting runs on a made-up width function
 * without a painter, and caption spacing reads the text boxes that the context records while
 * drawing.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/lap_time_log_overlay_painter.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <algorithm>

namespace quintrel {
namespace {

// With the title and five rows the element is 0.815 of its 400-pixel design height.
constexpr int kWidth = 400;
constexpr int kHeight = 326;

// Top of row i in pixels: 136 pixels lie above the rows, and each row takes 38. Row 4 starts at
// 288 and 288 + 38 = 326, so the fifth row ends exactly at kHeight.
int rowTop(int i) { return 136 + 38 * i; }

QImage paintLog(const SessionVideoOverlayFrame &frame, bool background)
{
    // The widget fills the whole image, so positions within the element are also image pixels.
    SessionVideoLayoutWidget widget(OverlayWidgetType::lapTimeLog, OverlayBoundsPlacement {0, 0, 1, 1});
    widget.background.visible = background;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents; without this fill, leftover alpha would count as ink.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const OverlayPaintContext context(painter, QSizeF(image.size()));
    const LapTimeLogOverlayPainter log(u"Lap times"_qs);
    log.drawChrome(context, widget);
    log.drawValues(context, widget, frame);
    return image;
}

int inkIn(const QImage &image, const QRect &area)
{
    // QRect's bottom() and right() name the last row and column inside the area, hence the <=
    // below. The area must lie within the image, as pixel() has no valid answer outside it.
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ink += qAlpha(image.pixel(x, y)) > 0;
    return ink;
}

// Lap 7 is the current one, with laps 6 and 5 in the log, newest first. The current delta is "--",
// so the signed deltas come from the log alone.
SessionVideoOverlayFrame logFrame(bool timed)
{
    SessionVideoOverlayFrame frame;
    frame.lapMetric = overlayMetricText(u"Lap"_qs, u"7"_qs);
    frame.lapTimeMetric = overlayMetricText(u"Time"_qs, u"1:02.3"_qs);
    frame.deltaMetric = overlayMetricText(u"Delta"_qs, u"--"_qs);
    frame.sessionBestLapMetric = overlayMetricText(u"Session best"_qs, u"1:01.9"_qs);
    frame.lapIsTimed = timed;
    frame.lapLog = {{u"6"_qs, u"1:02.0"_qs, u"-0.100"_qs}, {u"5"_qs, u"1:03.0"_qs, u"+0.900"_qs}};
    return frame;
}

TEST(LapTimeLogOverlayPainter, ASessionBestLabelTooWideShrinksWholeThenTakesTwoLinesAndOnlyThenGetsCutShort)
{
    // Ten units of width a character at size 1.
    const auto widthOf = [](const QString &text, double size) { return text.size() * 10.0 * size; };
    struct Case {
        const char *name;
        QString label;
        double room;
        double twoLineSize; // what two lines may be for the band's height
        SessionBestLabelFit expected;
    };
    const QString arabic = QStringLiteral("أفضل لفة في الجلسة"); // 18 characters
    const QString french = QStringLiteral("MEILLEUR DE LA SESSION"); // 22 characters
    // At size 1 the three longest labels are 180, 220 and 150 wide. Shrinking whole is enough at
    // 96 / 120 = 0.8, but 130 / 220 is about 0.59, so the French label splits. Its wider lines
    // would be 13, 11 or 14 characters, and 11 wins, 110 wide. The Arabic label in 70 splits into
    // 8 and 9 characters, giving 70 / 90. Where two lines may only be 0.5, or no space offers a
    // break, the text is cut at 0.7: 70 / 7 leaves ten characters, ellipsis included.
    const std::vector<Case> cases = {
        {"fits", QStringLiteral("SESSION BEST"), 120, 0, {QStringLiteral("SESSION BEST"), 1.0}},
        {"a little wide", QStringLiteral("SESSION BEST"), 96, 1, {QStringLiteral("SESSION BEST"), 0.8}},
        {"right-to-left words stay together", arabic, 144, 1, {arabic, 0.8}},
        {"two lines, broken where the wider is narrowest", french, 130, 1,
            {QStringLiteral("MEILLEUR DE"), 1.0, QStringLiteral("LA SESSION")}},
        {"two lines as large as the band allows", french, 130, 0.9,
            {QStringLiteral("MEILLEUR DE"), 0.9, QStringLiteral("LA SESSION")}},
        {"two right-to-left lines", arabic, 70, 1,
            {QStringLiteral("أفضل لفة"), 70.0 / 90, QStringLiteral("في الجلسة")}},
        {"a band too low for two lines", arabic, 70, 0.5, {QStringLiteral("أفضل لفة…"), 0.7}},
        {"one long word", QStringLiteral("SESSIONBESTZEIT"), 70, 1, {QStringLiteral("SESSIONBE…"), 0.7}},
        {"no room", QStringLiteral("BEST"), 0, 1, {QStringLiteral("BEST"), 0.7}},
    };
    for (const Case &c : cases) {
        const SessionBestLabelFit fit = fitSessionBestLabel(c.label, 1.0, c.room, widthOf, c.twoLineSize);
        EXPECT_EQ(fit.text, c.expected.text) << c.name;
        EXPECT_EQ(fit.secondLine, c.expected.secondLine) << c.name;
        EXPECT_NEAR(fit.fontSize, c.expected.fontSize, 1e-9) << c.name;
        // With no room the label comes back uncut at 0.7, wider than the room, so the limit holds
        // only for a positive room. The 1e-9 absorbs rounding where a line fills its room exactly,
        // as 120 × 0.8 = 96 does.
        if (c.room > 0) {
            EXPECT_LE(widthOf(fit.text, fit.fontSize), c.room + 1e-9) << c.name;
            EXPECT_LE(widthOf(fit.secondLine, fit.fontSize), c.room + 1e-9) << c.name;
        }
    }
}

// Captions of several words keep a clear gap between columns, so that the time's and the
// delta's captions in Arabic do not read as one phrase.
TEST(LapTimeLogOverlayPainter, ColumnCaptionsOfSeveralWordsKeepAClearGap)
{
    SessionVideoOverlayFrame frame = logFrame(true);
    frame.lapMetric = overlayMetricText(QStringLiteral("اللفة"), u"7"_qs);
    frame.lapTimeMetric = overlayMetricText(QStringLiteral("زمن اللفة"), u"1:02.3"_qs);
    frame.deltaMetric = overlayMetricText(QStringLiteral("مقابل القياسي"), u"+10.18"_qs);
    SessionVideoLayoutWidget widget(OverlayWidgetType::lapTimeLog, OverlayBoundsPlacement {0, 0, 1, 1});
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    OverlayPaintContext context(painter, QSizeF(image.size()));
    std::vector<OverlayTextBox> boxes;
    context.recordTextBoxes(&boxes);
    const LapTimeLogOverlayPainter log(u"Lap times"_qs);
    // No chrome is needed: the captions come from the frame's metrics and are painted together
    // with the values.
    log.drawValues(context, widget, frame);
    const auto boxOf = [&](const QString &text) {
        const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const OverlayTextBox &b) { return b.text == text; });
        // A caption that was not drawn yields an empty box, which the ASSERT below catches before
        // any gap is measured from zeros.
        return found == boxes.end() ? QRectF() : found->box;
    };
    const QRectF lap = boxOf(QStringLiteral("اللفة")), time = boxOf(QStringLiteral("زمن اللفة")),
                 delta = boxOf(QStringLiteral("مقابل القياسي"));
    ASSERT_FALSE(lap.isEmpty() || time.isEmpty() || delta.isEmpty());
    // At least a caption's height between neighbours: more than a space between two words.
    EXPECT_GE(time.left() - lap.right(), time.height());
    EXPECT_GE(delta.left() - time.right(), time.height());
    // The columns run left to right even with Arabic captions, so the delta is the last one and
    // must still end inside the image.
    EXPECT_LE(delta.right(), kWidth);
}

TEST(LapTimeLogOverlayPainter, RowsShowTheCurrentLapAndRecentLaps)
{
    // Hidden background: texts only, so empty cells show as no ink at all.
    QImage image = paintLog(logFrame(false), false);
    EXPECT_EQ(qAlpha(image.pixel(200, 2)), 0); // no accent bar
    // Row 0 spans y 136 to 173 and these cells cover 140 to 169, clear of the neighbouring rows.
    const QRect lapCell(20, rowTop(0) + 4, 60, 30), timeCell(114, rowTop(0) + 4, 120, 30);
    EXPECT_GT(inkIn(image, lapCell), 0);
    EXPECT_EQ(inkIn(image, timeCell), 0); // an untimed lap shows its number only
    EXPECT_GT(inkIn(paintLog(logFrame(true), false), timeCell), 0);

    // Two log entries fill rows 1 and 2; rows 3 and 4 stay empty.
    EXPECT_GT(inkIn(image, QRect(0, rowTop(1) + 2, kWidth, 34)), 0);
    EXPECT_GT(inkIn(image, QRect(0, rowTop(2) + 2, kWidth, 34)), 0);
    EXPECT_EQ(inkIn(image, QRect(0, rowTop(3) + 2, kWidth, 34)), 0);
    // The height is 326 - 288 - 3 = 35, so the last line read is y 324, still inside the image.
    EXPECT_EQ(inkIn(image, QRect(0, rowTop(4) + 2, kWidth, kHeight - rowTop(4) - 3)), 0);
    // The faster lap's delta is green, the slower one's red.
    const auto hasColour = [&](const QRect &area, QRgb colour) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                // Only opaque pixels count: the image is premultiplied, so the channels of a
                // partly covered edge pixel are scaled down and no longer show the text's own
                // colour.
                if (qAlpha(p) == 255 && std::abs(qRed(p) - qRed(colour)) < 12 && std::abs(qGreen(p) - qGreen(colour)) < 12 &&
                    std::abs(qBlue(p) - qBlue(colour)) < 12)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(hasColour(QRect(250, rowTop(1), 130, 38), overlay_colors::kGreen));
    EXPECT_TRUE(hasColour(QRect(250, rowTop(2), 130, 38), overlay_colors::kRed));
    // Row 0 holds the current lap, whose delta "--" has no sign to colour.
    EXPECT_FALSE(hasColour(QRect(250, rowTop(0), 130, 38), overlay_colors::kGreen));
}

TEST(LapTimeLogOverlayPainter, BandsAndStripesWithABackground)
{
    const QImage image = paintLog(SessionVideoOverlayFrame {}, true);
    const QRgb accent = image.pixel(200, 2);
    EXPECT_GT(qGreen(accent), 150);
    // Odd rows are a shade lighter than even ones.
    EXPECT_GT(qBlue(image.pixel(390, rowTop(1) + 19)), qBlue(image.pixel(390, rowTop(0) + 19)));
    // Each row is read half-way down (19 of 38) and 10 pixels from the right edge. The second pair
    // shows that the shades alternate and that row 1 is no special case.
    EXPECT_GT(qBlue(image.pixel(390, rowTop(3) + 19)), qBlue(image.pixel(390, rowTop(2) + 19)));
    // The reference height undoes the element's share of it: 326 / 0.815 = 400, while {1, false}
    // has the smaller share 0.335, so 100 becomes about 298.5.
    EXPECT_NEAR(LapTimeLogOverlayPainter::referenceRectOf({0, 0, 400, 326}, {}).height, 400, 1e-9);
    EXPECT_NEAR(LapTimeLogOverlayPainter::referenceRectOf({0, 0, 400, 100}, {1, false}).height, 100 / 0.335, 1e-9);
}

} // namespace
} // namespace quintrel
