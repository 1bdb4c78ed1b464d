/*
 * Builds small layouts of panels and chase maps, paints them on a 200 by 100 image and reads
 * single pixels to learn what was drawn and in which order. The map is a solid red image and the
 * panels are opaque, so a pixel tells which of the two lies on top. PaintedLayout holds the
 * painter inputs and makes a new painter for each call, for the whole layout or for one band.
 * Other tests call the time searches, the title fade and the repaint check directly.
 */
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

constexpr QRgb kChaseRed = 0xFFFF0000;

// Bounds are fractions of the canvas: x 0.3 and w 0.5 cover columns 60 to 160 of the 200. Full
// background opacity lets a test compare a pixel with the panel colour itself instead of a blend.
SessionVideoLayoutWidget placedWidget(OverlayWidgetType type, double x, double y, double w, double h, qint64 z)
{
    SessionVideoLayoutWidget widget(type, OverlayBoundsPlacement {x, y, w, h});
    widget.zIndex = z;
    widget.background.opacity = 1;
    return widget;
}

struct PaintedLayout {
    SessionVideoOverlayPainterInputs inputs;

    explicit PaintedLayout(QList<SessionVideoLayoutWidget> widgets, bool withFrame = true, bool withChaseImage = true)
    {
        auto layout = std::make_shared<SessionVideoLayoutDocument>(u"test"_qs);
        layout->widgets = std::move(widgets);
        inputs.layout = layout;
        // Without a frame the holder still exists and is merely empty, so the painter meets a
        // missing frame, not a missing holder.
        inputs.frameHolder = std::make_shared<OverlayFrameHolder>(
            withFrame ? std::optional<SessionVideoOverlayFrame>(SessionVideoOverlayFrame {}) : std::nullopt);
        if (withChaseImage) {
            // The time is ignored: each request gets the same red picture.
            inputs.chaseMapFrameImage = std::make_shared<OverlayChaseFrameImage>([](qint64) {
                QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
                image.fill(kChaseRed);
                return std::optional<QImage>(image);
            });
        }
    }

    QImage paint(std::optional<int> band = std::nullopt)
    {
        // The band goes into a copy, so one PaintedLayout can be painted for band 0, then band 1,
        // without the first call affecting the second.
        SessionVideoOverlayPainterInputs bandInputs = inputs;
        bandInputs.chaseMapBand = band;
        SessionVideoOverlayPainter painter(bandInputs);
        QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter surface(&image);
        painter.paint(surface, image.size());
        return image;
    }
};

TEST(SessionVideoOverlayPainter, TimeSearchHelpers)
{
    const QList<qint64> times {0, 10, 10, 20};
    const auto timeOf = [](qint64 t) { return t; };
    // Each row is the time sought, the first index after it, and the first index at or after it.
    // For 10, which occurs twice, that is 3 and 1, on either side of the duplicates; for 25, past
    // the end, both are the list's size.
    for (const auto &[at, after, atOrAfter] :
        {std::tuple {10, 3, 1}, {25, 4, 4}, {-5, 0, 0}, {0, 1, 0}}) {
        EXPECT_EQ(firstIndexAfter(times, at, timeOf), after) << at;
        EXPECT_EQ(firstIndexAtOrAfter(times, at, timeOf), atOrAfter) << at;
    }
    EXPECT_EQ(firstIndexAfter(QList<qint64> {}, 3, timeOf), 0);
}

TEST(SessionVideoOverlayPainter, IntroTitleFadesOverItsLastHalfSecond)
{
    SessionVideoLayoutWidget title(OverlayWidgetType::introTitle, OverlayFormulaPlacement {});
    title.introTitleConfig.durationSeconds = 5;
    const auto opacity = [&](std::optional<qint64> elapsed) {
        return SessionVideoOverlayPainter::introTitleOpacity(OverlayTimelineMode::exportTimeline, title, elapsed);
    };
    EXPECT_DOUBLE_EQ(opacity(4000), 1.0);
    // 250 ms of the 5 s are left, half of the 500 ms fade, hence 0.5.
    EXPECT_DOUBLE_EQ(opacity(4750), 0.5);
    EXPECT_DOUBLE_EQ(opacity(5000), 0.0);
    EXPECT_DOUBLE_EQ(opacity(-1), 0.0);
    EXPECT_DOUBLE_EQ(opacity(std::nullopt), 0.0);
    // In design mode the title shows in full even with no elapsed time, which hides it on the
    // export timeline.
    EXPECT_DOUBLE_EQ(SessionVideoOverlayPainter::introTitleOpacity(OverlayTimelineMode::design, title, std::nullopt), 1.0);
}

TEST(SessionVideoOverlayPainter, PanelOverAChaseMapIsDrawnAfterTheMap)
{
    // Map on the left half, panel over its right part: the panel is lifted above the map.
    PaintedLayout above({placedWidget(OverlayWidgetType::mapboxChaseMap, 0, 0, 0.5, 1, 0),
        placedWidget(OverlayWidgetType::panel, 0.3, 0.2, 0.5, 0.6, 1)});
    QImage image = above.paint();
    // The map covers columns 0 to 100 and the panel 60 to 160, so 20 is map alone, 80 is both and
    // 140 is panel alone.
    EXPECT_EQ(image.pixel(20, 50), kChaseRed);
    EXPECT_EQ(image.pixel(80, 50), overlay_colors::kPanel);
    EXPECT_EQ(image.pixel(140, 50), overlay_colors::kPanel);

    // The same panel below the map keeps its chrome in the first pass, under the map.
    PaintedLayout below({placedWidget(OverlayWidgetType::panel, 0.3, 0.2, 0.5, 0.6, 0),
        placedWidget(OverlayWidgetType::mapboxChaseMap, 0, 0, 0.5, 1, 1)});
    image = below.paint();
    EXPECT_EQ(image.pixel(80, 50), kChaseRed);
    EXPECT_EQ(image.pixel(140, 50), overlay_colors::kPanel);
}

TEST(SessionVideoOverlayPainter, WithoutAFrameOrImageOnlyChromeIsDrawn)
{
    const QList<SessionVideoLayoutWidget> widgets {placedWidget(OverlayWidgetType::mapboxChaseMap, 0, 0, 0.5, 1, 0),
        placedWidget(OverlayWidgetType::panel, 0.6, 0.2, 0.3, 0.6, 1)};
    // First the frame is missing while the image is there, then the reverse. The map needs both,
    // while the panel's chrome is drawn without a frame.
    QImage image = PaintedLayout(widgets, false).paint();
    EXPECT_EQ(qAlpha(image.pixel(20, 50)), 0);
    EXPECT_EQ(image.pixel(150, 50), overlay_colors::kPanel);

    image = PaintedLayout(widgets, true, false).paint();
    EXPECT_EQ(qAlpha(image.pixel(20, 50)), 0);
}

TEST(SessionVideoOverlayPainter, BandsSplitTheLayoutAtChaseMaps)
{
    // A: below the map, overlapping nothing. B: above the map and over it (lifted). C: above, apart.
    PaintedLayout layout({placedWidget(OverlayWidgetType::panel, 0.0, 0.0, 0.1, 0.2, 0),
        placedWidget(OverlayWidgetType::mapboxChaseMap, 0.2, 0, 0.4, 1, 1),
        placedWidget(OverlayWidgetType::panel, 0.5, 0.3, 0.2, 0.4, 2),
        placedWidget(OverlayWidgetType::panel, 0.8, 0.3, 0.15, 0.4, 3)});
    // The map spans columns 40 to 120 and panel B 100 to 140. Point b lies on B just outside the
    // map, so its absence from band 0 shows that a lifted panel moves as a whole, not only the
    // part over the map.
    const QPoint a(10, 10), map(60, 50), b(125, 50), c(175, 50);

    const QImage band0 = layout.paint(0);
    EXPECT_EQ(band0.pixel(a), overlay_colors::kPanel);
    EXPECT_EQ(band0.pixel(c), overlay_colors::kPanel); // unlifted chrome of every band
    EXPECT_EQ(qAlpha(band0.pixel(b)), 0);
    // The inputs do hold a chase image, yet a band paint leaves the map's area empty.
    EXPECT_EQ(qAlpha(band0.pixel(map)), 0);

    const QImage band1 = layout.paint(1);
    EXPECT_EQ(band1.pixel(b), overlay_colors::kPanel);
    EXPECT_EQ(qAlpha(band1.pixel(a)), 0);
    EXPECT_EQ(qAlpha(band1.pixel(c)), 0);
    EXPECT_EQ(qAlpha(band1.pixel(map)), 0);
}

TEST(SessionVideoOverlayPainter, RepaintFollowsInputsNotFrames)
{
    PaintedLayout layout({placedWidget(OverlayWidgetType::panel, 0, 0, 0.5, 0.5, 0)});
    SessionVideoOverlayPainter first(layout.inputs);
    SessionVideoOverlayPainterInputs same = layout.inputs;
    // An equal layout at another address: layouts are compared by content, so this alone asks for
    // no repaint.
    same.layout = std::make_shared<SessionVideoLayoutDocument>(*layout.inputs.layout);
    EXPECT_FALSE(SessionVideoOverlayPainter(same).shouldRepaint(first));
    SessionVideoOverlayPainterInputs other = layout.inputs;
    other.lapTimeLogTitle = u"LAPS"_qs;
    EXPECT_TRUE(SessionVideoOverlayPainter(other).shouldRepaint(first));
    other = layout.inputs;
    other.frameHolder = std::make_shared<OverlayFrameHolder>();
    EXPECT_TRUE(SessionVideoOverlayPainter(other).shouldRepaint(first));
}

TEST(SessionVideoOverlayPainter, DegenerateLayoutsDrawNothingAndDoNotCrash)
{
    SessionVideoLayoutWidget hidden = placedWidget(OverlayWidgetType::panel, 0, 0, 1, 1, 0);
    hidden.visible = false;
    // One widget is hidden, one has no size, and one starts at twice the canvas width and height,
    // so it lies wholly outside.
    QImage image = PaintedLayout({hidden, placedWidget(OverlayWidgetType::panel, 0.5, 0.5, 0, 0, 1),
        placedWidget(OverlayWidgetType::metricStrip, 2, 2, 0.5, 0.5, 2)}).paint();
    EXPECT_EQ(image, [] {
        QImage blank(200, 100, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        return blank;
    }());
    // Default inputs carry no layout set by the test. Nothing is compared afterwards; returning
    // from both calls, one with an empty size, is the check.
    SessionVideoOverlayPainter empty(SessionVideoOverlayPainterInputs {});
    QPainter surface(&image);
    empty.paint(surface, QSize(0, 0));
    empty.paint(surface, image.size());
}

} // namespace
} // namespace quintrel
