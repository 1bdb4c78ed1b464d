/*
 * Draws single gauges on a 400 by 400 transparent canvas and probes chosen pixels, so the expected
 * positions can be worked out by hand. The speed gauge is checked for its dial scale and the
 * length of its arc, the G gauge for its dot and readout, and the rev lights for their colour
 * zones and flash. A shared helper supplies canvas and paint context to a callback, which calls
 * the painter's chrome or value drawing directly. The probes rely on the canvas size and the gauge
 * bounds, so these must change together.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/gauge_overlay_painters.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quintrel {
namespace {

constexpr int kSide = 400;

// Accepts fully opaque pixels only, so an antialiased edge or a translucent fill never counts as
// the colour. The tolerance applies to each channel separately.
bool isColour(QRgb pixel, QRgb colour, int tolerance = 10)
{
    return qAlpha(pixel) == 255 && std::abs(qRed(pixel) - qRed(colour)) <= tolerance &&
           std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance && std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

// The callback gets a context whose frame is the whole canvas, so widget bounds given as fractions
// scale by 400.
template <typename Draw>
QImage paintGauge(Draw &&draw)
{
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const OverlayPaintContext context(painter, QSizeF(kSide, kSide));
    draw(context);
    return image;
}

// A gauge filling the square canvas: centre (200, 200), radius 200.
SessionVideoLayoutWidget squareGauge(OverlayWidgetType type)
{
    return SessionVideoLayoutWidget(type, OverlayBoundsPlacement {0, 0, 1, 1});
}

// Turns a share of the radius and an angle into a pixel of the full-canvas gauge. As y grows
// downwards, angles run clockwise from the right: share 0.82 gives (364, 200) at 0 degrees and
// (200, 364) at 90.
QPoint onDial(double k, double degrees)
{
    const double a = degrees * std::numbers::pi / 180.0;
    return QPoint(qRound(200 + k * 200 * std::cos(a)), qRound(200 + k * 200 * std::sin(a)));
}

TEST(SpeedGaugeOverlayPainter, DialScaleFollowsUnitAndFastestSpeed)
{
    // The unit picks the basic scale and a missing unit gets the smaller one. A fastest speed of
    // 310 stretches the dial to 320, but 1500 gets no more than 1120.
    EXPECT_EQ(SpeedGaugeOverlayPainter().dialScaleFor(u"km/h"_qs), (OverlayDialScale {200, 40}));
    EXPECT_EQ(SpeedGaugeOverlayPainter().dialScaleFor(std::nullopt), (OverlayDialScale {120, 20}));
    EXPECT_EQ(SpeedGaugeOverlayPainter(310).dialScaleFor(u"kph"_qs), (OverlayDialScale {320, 80}));
    EXPECT_EQ(SpeedGaugeOverlayPainter(1500).dialScaleFor(u"km/h"_qs), (OverlayDialScale {1120, 160}));

    SessionVideoOverlayFrame fast, slow, unknown;
    fast.speedMetric = overlayMetricText(u"Speed"_qs, u"212 km/h"_qs);
    slow.speedMetric = overlayMetricText(u"Speed"_qs, u"80 km/h"_qs);
    unknown.speedMetric = overlayMetricText(u"Speed"_qs, u"--"_qs);
    // A frame whose text holds no number is passed over, and if no frame has one the result is
    // empty rather than 0.
    EXPECT_EQ(SpeedGaugeOverlayPainter::maxDisplaySpeedOf({slow, unknown, fast}), 212.0);
    EXPECT_EQ(SpeedGaugeOverlayPainter::maxDisplaySpeedOf({unknown}), std::nullopt);
}

TEST(SpeedGaugeOverlayPainter, ArcEndsAtTheSpeedsFraction)
{
    const SessionVideoLayoutWidget gauge = squareGauge(OverlayWidgetType::speedGauge);
    // The default dial for km/h ends at 200, so 100 lights half of it. 250 would be 1.25 and is
    // held at the full arc.
    for (const auto &[speed, litUpTo] : {std::pair {u"100 km/h"_qs, 0.5}, {u"250 km/h"_qs, 1.0}}) {
        SessionVideoOverlayFrame frame;
        frame.speedMetric = overlayMetricText(u"Speed"_qs, speed);
        const QImage image = paintGauge([&](const OverlayPaintContext &c) { SpeedGaugeOverlayPainter().drawValues(c, gauge, frame); });
        const QRgb teal = overlay_colors::kAccent;
        // Probes sit 0.05 inside each end of the lit part. For 100 km/h that means 0.05 and 0.45
        // lit and 0.55 not.
        EXPECT_TRUE(isColour(image.pixel(onDial(0.82, overlayDialAngleDegrees(0.05))), teal)) << speed.toStdString();
        EXPECT_TRUE(isColour(image.pixel(onDial(0.82, overlayDialAngleDegrees(litUpTo - 0.05))), teal));
        // At full scale there is no dial left beyond the arc to probe.
        if (litUpTo < 1) {
            EXPECT_FALSE(isColour(image.pixel(onDial(0.82, overlayDialAngleDegrees(litUpTo + 0.05))), teal));
        }
    }
    // A missing speed and a speed of zero both leave the arc dark, yet something must still be
    // written in the middle.
    for (const QString &speed : {u"--"_qs, u"0 km/h"_qs}) {
        SessionVideoOverlayFrame frame;
        frame.speedMetric = overlayMetricText(u"Speed"_qs, speed);
        const QImage image = paintGauge([&](const OverlayPaintContext &c) { SpeedGaugeOverlayPainter().drawValues(c, gauge, frame); });
        EXPECT_FALSE(isColour(image.pixel(onDial(0.82, overlayDialAngleDegrees(0.05))), overlay_colors::kAccent));
        int centreInk = 0;
        for (int y = 170; y < 240; ++y)
            for (int x = 140; x < 260; ++x)
                centreInk += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(centreInk, 0) << speed.toStdString();
    }
    // Chrome without a frame: a disc and ticks, on the miles-per-hour dial.
    const QImage chrome = paintGauge([&](const OverlayPaintContext &c) { SpeedGaugeOverlayPainter().drawChrome(c, gauge, nullptr); });
    EXPECT_GT(qAlpha(chrome.pixel(200, 200)), 0);
    // The mark at the start of the scale has to stand out as brighter in green than the disc
    // behind it.
    EXPECT_GT(qGreen(chrome.pixel(onDial(0.7, overlayDialAngleDegrees(0.0)))), qGreen(chrome.pixel(200, 200)));
}

TEST(GForceOverlayPainter, DotFollowsAccelerationAndPinsAtTwoG)
{
    const SessionVideoLayoutWidget gauge = squareGauge(OverlayWidgetType::gForceGauge);
    // One g moves the dot 80 pixels, and positive lateral g moves it left: 1.0 lands on 200 - 80 =
    // 120. A missing axis counts as zero. Each axis is pinned at 2 g on its own, so -5 and 3 both
    // end 160 pixels from the centre, at (360, 360).
    for (const auto &[lateral, longitudinal, at] :
        {std::tuple {std::optional<double>(), std::optional<double>(), QPoint(200, 200)},
            {std::optional<double>(1.0), std::optional<double>(), QPoint(120, 200)},
            {std::optional<double>(-5.0), std::optional<double>(3.0), QPoint(360, 360)}}) {
        SessionVideoOverlayFrame frame;
        frame.lateralG = lateral;
        frame.longitudinalG = longitudinal;
        // The readout has no number here, so the dot must follow the two acceleration fields and
        // not the text.
        frame.gForceMetric = overlayMetricText(u"G"_qs, u"--"_qs);
        const QImage image = paintGauge([&](const OverlayPaintContext &c) { GForceOverlayPainter().drawValues(c, gauge, frame); });
        EXPECT_TRUE(isColour(image.pixel(at), overlay_colors::kAccent)) << at.x() << "," << at.y();
    }
}

// The readout sits above the disc's right shoulder: it brings its own pill, or an outline
// when the element shows no backing.
TEST(GForceOverlayPainter, ReadoutCarriesItsOwnBacking)
{
    SessionVideoOverlayFrame frame;
    frame.gForceMetric = overlayMetricText(u"G"_qs, u"0.62 g"_qs);
    for (const bool backed : {true, false}) {
        // Half the canvas in size, centred at (200, 200) with radius 100, which leaves room above
        // the disc for the readout.
        SessionVideoLayoutWidget gauge(OverlayWidgetType::gForceGauge, OverlayBoundsPlacement {0.25, 0.25, 0.5, 0.5});
        gauge.background.visible = backed;
        // Filled in by the callback, since measuring text needs the paint context. It may be read
        // only after the painting has run.
        double textLeft = 0;
        const QImage image = paintGauge([&](const OverlayPaintContext &c) {
            const OverlayGaugeGeometry g = c.gaugeOf(gauge);
            // Repeats the painter's own text size and anchor to find the first glyph, so a change
            // to either there has to be made here too.
            const double size = 0.011 * c.scaleBasis() * c.gaugeScale(g);
            textLeft = g.centerX + 0.8 * g.radius - c.measure(u"0.62 g"_qs, size) / 2;
            GForceOverlayPainter().drawValues(c, gauge, frame);
        });
        // Beside the first glyph, level with it (the readout's top is at 92).
        const QRgb beside = image.pixel(int(textLeft) - 3, 100);
        EXPECT_EQ(qAlpha(beside) > 0, backed) << backed;
        bool outline = false;
        // Searches the readout's rows for an opaque, nearly black pixel. One must turn up without
        // the backing and none with it.
        for (int x = int(textLeft); x < 360 && !outline; ++x)
            for (int y = 92; y < 112 && !outline; ++y)
                outline = isColour(image.pixel(x, y), 0xFF000000, 40);
        EXPECT_EQ(outline, !backed) << backed;
    }
}

TEST(RevLightsOverlayPainter, LightsZonesAndShiftFlash)
{
    const SessionVideoLayoutWidget lights(OverlayWidgetType::revLights, OverlayBoundsPlacement {0, 0.4, 1, 0.1});
    // The widget's bounds in pixels: 0.4 and 0.1 of 400 give top 160 and height 40.
    const OverlayRect rect {0, 160, 400, 40};
    const auto ledCentre = [&](int i) { return RevLightsOverlayPainter::ledBoxOf(rect, i).center().toPoint(); };
    // The rpm reaches the painter as metric text, and the telemetry time sets the phase of the
    // flash. Values are drawn over the chrome, in the order the lights need to be seen.
    const auto paintAt = [&](double rpm, qint64 telemetryMs, double fullScale = 10000) {
        SessionVideoOverlayFrame frame;
        frame.revsMetric = overlayMetricText(u"RPM"_qs, QString::number(rpm));
        frame.emittedTelemetryMs = telemetryMs;
        const RevLightsOverlayPainter painter(fullScale);
        return paintGauge([&](const OverlayPaintContext &c) {
            painter.drawChrome(c, lights);
            painter.drawValues(c, lights, frame);
        });
    };
    const QRgb unlit = 0xFF161B21;

    // At 0.69 of full scale even the first light is still dark.
    QImage image = paintAt(6900, 0);
    EXPECT_TRUE(isColour(image.pixel(ledCentre(0)), unlit));

    image = paintAt(9300, 0); // 11 or 12 LEDs lit
    EXPECT_TRUE(isColour(image.pixel(ledCentre(0)), overlay_colors::kGreen));
    EXPECT_TRUE(isColour(image.pixel(ledCentre(11)), overlay_colors::kAmber));
    EXPECT_TRUE(isColour(image.pixel(ledCentre(14)), unlit));

    // At 0.96 the light at index 14 shows its own red. The time of 0 is an even phase, so the
    // flash has not begun at this share.
    image = paintAt(9600, 0);
    EXPECT_TRUE(isColour(image.pixel(ledCentre(14)), overlay_colors::kRed));

    image = paintAt(9700, 180); // 180 / 90 = 2: flash on
    EXPECT_TRUE(isColour(image.pixel(ledCentre(0)), overlay_colors::kAccent));
    EXPECT_TRUE(isColour(image.pixel(ledCentre(14)), overlay_colors::kAccent));
    // 90 / 90 = 1 is an odd phase, so the same revs now leave the light dark.
    image = paintAt(9700, 90);
    EXPECT_TRUE(isColour(image.pixel(ledCentre(0)), unlit));

    // A full scale of zero gives no share to light. Time 0 would be the lit phase of the flash, so
    // the dark light comes from the scale.
    image = paintAt(9700, 0, 0);
    EXPECT_TRUE(isColour(image.pixel(ledCentre(0)), unlit));
}

} // namespace
} // namespace quintrel
