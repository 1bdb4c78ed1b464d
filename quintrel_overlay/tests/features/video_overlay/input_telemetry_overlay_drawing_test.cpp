#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"
#include "quintrel_overlay/features/video_overlay/presentation/painter/input_telemetry_overlay_painter.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace quintrel {
namespace {

// The element fills a 1600 x 600 canvas: the bars' numbers stand at (1032, 114) and (1144, 114),
// the dial's centre at (1400, 300) with a radius of 216.
constexpr int kCanvasWidth = 1600;
constexpr int kCanvasHeight = 600;
constexpr double kDialX = 0.875 * kCanvasWidth;
constexpr double kDialY = 0.5 * kCanvasHeight;
constexpr double kDialRadius = 0.36 * kCanvasHeight;

QImage inputValuesDrawn(const SessionVideoOverlayFrame &frame, bool showGear = true)
{
    QImage image(kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        const OverlayPaintContext context(painter, QSizeF(kCanvasWidth, kCanvasHeight));
        SessionVideoLayoutWidget element(OverlayWidgetType::inputTelemetry, OverlayBoundsPlacement {0, 0, 1, 1});
        element.inputTelemetryConfig.showGear = showGear;
        InputTelemetryOverlayPainter(nullptr, OverlayTraceClock::video, QString()).drawValues(context, element, frame);
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The highest opacity of the pixels in the box whose colour `matches`; 0 when none does.
int strongestInk(const QImage &image, const QRect &box, const std::function<bool(QColor)> &matches)
{
    int strongest = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 0 && matches(pixel))
                strongest = std::max(strongest, pixel.alpha());
        }
    return strongest;
}

// The rows of the box where `a` and `b` differ, as (first, last); (-1, -1) when they agree.
std::pair<int, int> rowsThatDiffer(const QImage &a, const QImage &b, const QRect &box)
{
    int first = -1, last = -1;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return {first, last};
}

// The bounds of the pixels in the box that hold any ink.
QRect inkBounds(const QImage &image, const QRect &box)
{
    QRect bounds;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (image.pixelColor(x, y).alpha() > 24)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// A bar's number is drawn in its channel's colour, whole when the value is known and "--" at
// 40 % when it is not.
TEST(InputTelemetryDrawing, ABarsNumberIsFullWhenKnownAndFadedWhenMissing)
{
    const auto reddish = [](QColor c) { return c.red() > 150 && c.green() < 120; };
    const auto greenish = [](QColor c) { return c.green() > 150 && c.red() < 120; };
    const QRect brakeNumber(1032 - 48, 114 - 40, 96, 80);
    const QRect throttleNumber(1144 - 48, 114 - 40, 96, 80);

    SessionVideoOverlayFrame known;
    known.brakePercent = 57;
    known.throttlePercent = 133; // beyond full: the number still reads the value
    const QImage withValues = inputValuesDrawn(known);
    EXPECT_GE(strongestInk(withValues, brakeNumber, reddish), 250);
    EXPECT_GE(strongestInk(withValues, throttleNumber, greenish), 250);

    const QImage without = inputValuesDrawn(SessionVideoOverlayFrame {});
    for (const auto &[box, matches] : {std::pair {brakeNumber, std::function<bool(QColor)>(reddish)}, {throttleNumber, greenish}}) {
        const int strongest = strongestInk(without, box, matches);
        EXPECT_GT(strongest, 60) << "no number drawn";
        EXPECT_LE(strongest, 0.4 * 255 + 2);
    }
    // "--": a low mark as wide as about two digits, not a digit's glyph nor one dash.
    for (const QRect &box : {brakeNumber, throttleNumber}) {
        const QRect digits = inkBounds(withValues, box);
        const QRect dashes = inkBounds(without, box);
        ASSERT_FALSE(dashes.isEmpty());
        EXPECT_LT(dashes.height() * 3, digits.height()) << dashes.height() << " of " << digits.height();
        EXPECT_GT(dashes.width() * 10, digits.height() * 6) << dashes.width() << " against " << digits.height();
    }
}

// A frame without a gear shows "-" for it, as a gear whose text is "-" would.
TEST(InputTelemetryDrawing, AFrameWithoutAGearShowsADash)
{
    SessionVideoOverlayFrame frame;
    frame.speedMetric = overlayMetricText(QStringLiteral("Speed"), QStringLiteral("88"));
    SessionVideoOverlayFrame dash = frame;
    dash.gearMetric = overlayMetricText(QStringLiteral("Gear"), QStringLiteral("-"));
    SessionVideoOverlayFrame fourth = frame;
    fourth.gearMetric = overlayMetricText(QStringLiteral("Gear"), QStringLiteral("4"));

    const QImage none = inputValuesDrawn(frame);
    EXPECT_EQ(none, inputValuesDrawn(dash));
    const QRect gear(int(kDialX - 0.6 * kDialRadius), int(kDialY - 0.6 * kDialRadius), int(1.2 * kDialRadius), int(0.5 * kDialRadius));
    EXPECT_NE(none.copy(gear), inputValuesDrawn(fourth).copy(gear));
}

// With the gear hidden the speed moves up into the dial's middle and grows; its unit moves down.
TEST(InputTelemetryDrawing, WithTheGearHiddenTheSpeedMovesIntoTheDialAndGrows)
{
    SessionVideoOverlayFrame slow;
    slow.speedMetric = overlayMetricText(QStringLiteral("Speed"), QStringLiteral("111"));
    SessionVideoOverlayFrame fast = slow;
    fast.speedMetric = overlayMetricText(QStringLiteral("Speed"), QStringLiteral("208"));
    // Inside the ring; with the gear shown, below it (the first draw of a text may differ from
    // the next by a pixel's shade, so the gear's rows are left out where it is drawn).
    const QRect inside(int(kDialX - 0.45 * kDialRadius), int(kDialY - 0.75 * kDialRadius), int(0.9 * kDialRadius),
        int(1.5 * kDialRadius));
    const QRect belowTheGear = inside.adjusted(0, int(0.65 * kDialRadius), 0, 0);

    // Only the number differs between the two speeds: where the images differ is where it stands.
    const auto [shownTop, shownBottom] = rowsThatDiffer(inputValuesDrawn(slow, true), inputValuesDrawn(fast, true), belowTheGear);
    const auto [hiddenTop, hiddenBottom] = rowsThatDiffer(inputValuesDrawn(slow, false), inputValuesDrawn(fast, false), inside);
    ASSERT_GE(shownTop, 0);
    ASSERT_GE(hiddenTop, 0);
    const double shownMiddle = (shownTop + shownBottom) / 2.0;
    const double hiddenMiddle = (hiddenTop + hiddenBottom) / 2.0;
    EXPECT_NEAR(shownMiddle, kDialY + 0.62 * kDialRadius, 0.08 * kDialRadius);
    EXPECT_NEAR(hiddenMiddle, kDialY - 0.12 * kDialRadius, 0.08 * kDialRadius);
    // 0.018 against 0.011 of the same basis.
    EXPECT_NEAR(double(hiddenBottom - hiddenTop) / (shownBottom - shownTop), 0.018 / 0.011, 0.25);

    // The unit sits under the gear, or lower in the dial without it.
    SessionVideoOverlayFrame withUnit = slow;
    withUnit.speedMetric = overlayMetricText(QStringLiteral("Speed"), QStringLiteral("111 km/h"));
    const auto [unitShownTop, unitShownBottom] = rowsThatDiffer(inputValuesDrawn(slow, true), inputValuesDrawn(withUnit, true), belowTheGear);
    const auto [unitHiddenTop, unitHiddenBottom] = rowsThatDiffer(inputValuesDrawn(slow, false), inputValuesDrawn(withUnit, false), inside);
    ASSERT_GE(unitShownTop, 0);
    ASSERT_GE(unitHiddenTop, 0);
    EXPECT_NEAR((unitShownTop + unitShownBottom) / 2.0, kDialY + 0.22 * kDialRadius, 0.08 * kDialRadius);
    EXPECT_NEAR((unitHiddenTop + unitHiddenBottom) / 2.0, kDialY + 0.42 * kDialRadius, 0.08 * kDialRadius);
}

} // namespace
} // namespace quintrel
