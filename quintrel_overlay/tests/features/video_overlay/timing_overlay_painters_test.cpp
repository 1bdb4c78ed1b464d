/*
 * Paints timing widgets into off-screen images and checks colours at chosen pixels, so what is
 * tested is the drawn result and not the painters' state. For the sector card, paintSectors runs
 * drawChrome and then drawValues on a fresh image, and the tests change one frame step by step
 * between calls. The second test swaps between the pill and corner painters on one shared image,
 * cleared before each paint. Sample positions are in pixels and hold only for the image sizes used
 * here.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/timing_overlay_painters.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using Status = SessionVideoSectorStatus;

// Requires full opacity, so clear pixels and half-covered glyph edges never match, whatever their
// colour. The tolerance applies to each channel by itself: a red of 100 matches 88 to 112.
bool nearColour(QRgb pixel, QRgb colour, int tolerance = 12)
{
    return qAlpha(pixel) == 255 && std::abs(qRed(pixel) - qRed(colour)) <= tolerance &&
           std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance && std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

// The bottom and right of a QRect are inclusive, hence the <= in both loops. The area must lie
// inside the image, since pixel() has no valid result outside it.
int countNear(const QImage &image, QRgb colour, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += nearColour(image.pixel(x, y), colour);
    return count;
}

// The sector card at its design size: one pixel per design unit.
QImage paintSectors(const SessionVideoOverlayFrame &frame, bool values = true)
{
    SessionVideoLayoutWidget widget(OverlayWidgetType::sectorStatus, OverlayBoundsPlacement {0, 0, 1, 1});
    widget.background.visible = false; // segments and texts on a clear surface
    QImage image(606, 84, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const OverlayPaintContext context(painter, QSizeF(image.size()));
    SectorStatusOverlayPainter().drawChrome(context, widget);
    if (values)
        SectorStatusOverlayPainter().drawValues(context, widget, frame);
    return image;
}

// Four segments over 25..460 with gaps of 6: each 104.25 wide.
QPoint segmentCentre(int i) { return QPoint(qRound(25 + i * 110.25 + 52), 52); }

TEST(SectorStatusOverlayPainter, WithoutSectorTimingOnlyTheChromeShows)
{
    // A default frame has no sector data, so painting with values must equal painting without
    // them. The border pixel shows that the two equal images are not simply both empty.
    const SessionVideoOverlayFrame frame;
    EXPECT_EQ(paintSectors(frame), paintSectors(frame, false));
    EXPECT_TRUE(nearColour(paintSectors(frame).pixel(485, 40), overlay_colors::kBorder));
}

TEST(SectorStatusOverlayPainter, SegmentsReadoutsAndOutlineByMode)
{
    SessionVideoOverlayFrame frame;
    auto &comparison = frame.sectorComparisons.comparison;
    // One status per segment. Their centres fall at x = 77, 187, 298 and 408, as 25 + 110.25 + 52
    // = 187.25 rounds to 187.
    comparison.statuses = {Status::pending, Status::offTarget, Status::sessionBest, Status::pending};

    // Live: the driven sector is outlined in teal and its time is teal.
    frame.sectorProgress.sectorIndex = 1;
    frame.sectorProgress.sectorLabel = u"S2"_qs;
    frame.sectorProgress.sectorElapsed = u"12.3"_qs;
    QImage image = paintSectors(frame);
    EXPECT_TRUE(nearColour(image.pixel(segmentCentre(0)), overlay_colors::kPending));
    EXPECT_TRUE(nearColour(image.pixel(segmentCentre(1)), overlay_colors::kAmber));
    EXPECT_TRUE(nearColour(image.pixel(segmentCentre(2)), overlay_colors::kGreen));
    // A strip one pixel high along the segment's upper edge: x 140 to 229 lies inside the second
    // segment, which spans 135.25 to 239.5. More than 50 of its 90 pixels must be teal, so a few
    // stray matches are not enough.
    EXPECT_GT(countNear(image, overlay_colors::kAccent, QRect(140, 46, 90, 1)), 50);
    EXPECT_EQ(countNear(image, overlay_colors::kAccent, QRect(30, 46, 90, 1)), 0);
    EXPECT_GT(countNear(image, overlay_colors::kAccent, QRect(490, 40, 110, 30)), 0);

    // A held result without its own status takes the last completed sector's colour.
    frame.sectorProgress.holdingResult = true;
    // Only the label and delta are set, no status for the result itself. S3 is the third entry of
    // statuses, sessionBest, hence green. The frame keeps this state for the next stage.
    comparison.sectorLabel = u"S3"_qs;
    comparison.sectorDelta = u"-0.21"_qs;
    image = paintSectors(frame);
    EXPECT_GT(countNear(image, overlay_colors::kGreen, QRect(490, 40, 110, 30)), 0);

    // Lap summary: no outline, per-sector deltas, "--" in the caption colour for the missing one.
    comparison.sectorDeltas = {u"+0.10"_qs, u"+0.20"_qs, u"-0.30"_qs};
    // Three deltas for four segments leave the last one, from x 355.75 to 460, without a value.
    // The second delta is amber like its offTarget segment, while the lap delta of +0.40 turns the
    // readout red.
    comparison.lapDelta = u"+0.40"_qs;
    image = paintSectors(frame);
    EXPECT_EQ(countNear(image, overlay_colors::kAccent, QRect(140, 46, 90, 1)), 0);
    EXPECT_GT(countNear(image, overlay_colors::kCaption, QRect(355, 10, 100, 30)), 0);
    EXPECT_GT(countNear(image, overlay_colors::kAmber, QRect(135, 10, 100, 30)), 0);
    EXPECT_GT(countNear(image, overlay_colors::kRed, QRect(490, 40, 110, 30)), 0);
}

TEST(TimingPillAndCornerPainters, UnknownDeltaIsUncolouredAndNoCornerDrawsNothing)
{
    QImage image(800, 100, QImage::Format_ARGB32_Premultiplied);
    // The painter ends with the lambda, so the image is complete before the caller reads it.
    // Clearing first keeps ink of an earlier paint out of the next count.
    const auto paint = [&](const SessionVideoOverlayFrame &frame, OverlayWidgetType type) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        const OverlayPaintContext context(painter, QSizeF(image.size()));
        const SessionVideoLayoutWidget widget(type, OverlayBoundsPlacement {0, 0, 1, 1});
        if (type == OverlayWidgetType::topTimingPill)
            TimingPillOverlayPainter().drawValues(context, widget, frame);
        else
            CurrentCornerOverlayPainter().drawValues(context, widget, frame);
    };
    SessionVideoOverlayFrame frame;
    frame.lapMetric = overlayMetricText(u"Lap"_qs, u"4"_qs);
    for (const auto &[delta, greenExpected] : {std::pair {u"--"_qs, false}, {u"-0.412"_qs, true}}) {
        frame.deltaMetric = overlayMetricText(u"Delta"_qs, delta);
        paint(frame, OverlayWidgetType::topTimingPill);
        // Looks at the right half only, x 400 to 799, and compares "some green found" with the
        // expected flag: "--" must give none, "-0.412" at least one pixel.
        EXPECT_EQ(countNear(image, overlay_colors::kGreen, QRect(400, 0, 400, 100)) > 0, greenExpected);
    }
    paint(frame, OverlayWidgetType::currentCorner);
    // The frame has lap and delta texts here but no corner text. Neither term can be negative, so
    // a sum of 0 means both are 0; the second counts every pixel with any alpha, however faint.
    EXPECT_EQ(countNear(image, 0, image.rect()) + [&] {
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += qAlpha(image.pixel(x, y)) > 0;
        return ink;
    }(), 0);
    frame.cornerMetric = overlayMetricText(u"Corner"_qs, u"Eau Rouge"_qs);
    paint(frame, OverlayWidgetType::currentCorner);
    EXPECT_GT(qAlpha(image.pixel(400, 2)), 0);
}

} // namespace
} // namespace quintrel
