/*
 * Checks the arithmetic that turns layout fractions into pixels, sizes text by how far its
 * characters reach, decides which backings must be lifted, and limits zoom and pan of camera
 * footage. Expected values are worked out by hand or rebuilt from the same constants, so a change
 * to a layout constant shows up here. Functions that invert each other are also checked as pairs,
 * such as fitting a readout box and then laying it out.
 */
#include "quintrel_core/features/video_overlay/domain/camera_tile_framing.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

SessionVideoLayoutWidget geometryElement(
    OverlayWidgetType type, OverlayWidgetPlacement placement = OverlayFormulaPlacement {})
{
    return SessionVideoLayoutWidget(type, placement);
}

// Pixel results come from products of fractions, so they are compared with a tolerance; exact
// equality would fail on rounding.
void expectRect(const OverlayRect &actual, const OverlayRect &expected)
{
    EXPECT_NEAR(actual.left, expected.left, 1e-9);
    EXPECT_NEAR(actual.top, expected.top, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

TEST(OverlayGeometryTest, PlacementsResolveToPixels)
{
    // Fractions of x and width scale with the frame width, y and height with its height: 0.25 *
    // 1920 = 480 and 0.5 * 1080 = 540.
    expectRect(
        resolveWidgetRect(
            geometryElement(OverlayWidgetType::panel, OverlayBoundsPlacement {0.25, 0.5, 0.5, 0.25}), 1920, 1080),
        {480, 540, 960, 270});
    expectRect(
        resolveWidgetRect(geometryElement(OverlayWidgetType::topTimingPill), 1080, 1920), {334.8, 15.12, 410.4, 51.84});
    expectRect(resolveWidgetRect(geometryElement(OverlayWidgetType::speedGauge), 1000, 1000), {9, 779, 122, 122});
    expectRect(formulaTrackDateRect(TrackDateOverlayStyle::pill, 1000, 1000), {290, 93, 420, 52});
    expectRect(resolveWidgetRect(geometryElement(OverlayWidgetType::trackDate), 1000, 1000), {781, 400, 202, 156});
    expectRect(formulaSectorStatusRect(1920, 1080), {657, 77, 606, 84});

    // The box covers 300 by 200 pixels from (100, 100). The dial sits at its centre, (250, 200),
    // and its radius is half the shorter side, 100.
    const auto gauge = resolveGaugeGeometry(
        geometryElement(OverlayWidgetType::gForceGauge, OverlayBoundsPlacement {0.1, 0.1, 0.3, 0.2}), 1000, 1000);
    EXPECT_EQ(gauge, (OverlayGaugeGeometry {250, 200, 100}));
    EXPECT_EQ(
        resolveGaugeGeometry(geometryElement(OverlayWidgetType::panel), 1000, 1000), formulaGForceGauge(1000, 1000));

    const auto placement = materializeFormulaPlacement(OverlayWidgetType::routeMap, 1920, 1080);
    EXPECT_NEAR(placement.x, 0.84, 1e-12);
    EXPECT_NEAR(placement.height, 0.28, 1e-12);
}

TEST(OverlayGeometryTest, AspectFitAndChaseLabelScale)
{
    const OverlayBoundsPlacement bounds {0.1, 0.1, 0.5, 0.5};
    EXPECT_EQ(fitBoundsInsideToAspect(bounds, 16.0 / 9, 16.0 / 9), bounds);
    // The box keeps its pixel shape when the frame turns upright. Width stays 0.5 and height
    // becomes 0.5 * (9/16) / (16/9) = 0.158203125, centred in the old bounds. An aspect of zero,
    // below, returns the bounds untouched.
    const auto portrait = fitBoundsInsideToAspect(bounds, 16.0 / 9, 9.0 / 16);
    EXPECT_DOUBLE_EQ(portrait.width, 0.5);
    EXPECT_NEAR(portrait.height, 0.158203125, 1e-12);
    EXPECT_NEAR(portrait.y, 0.1 + (0.5 - 0.158203125) / 2, 1e-12);
    EXPECT_EQ(fitBoundsInsideToAspect(bounds, 0, 1), bounds);

    const OverlayRect formula = formulaMapboxChaseMapRect(1920, 1080);
    EXPECT_DOUBLE_EQ(mapboxChaseCornerLabelScale(formula, 1920, 1080), 2.0);
    // Growth of 3 percent is too small to change the scale. Beyond that the smaller growth
    // decides, so 1.5 wide and 2 high gives 2.0 * 1.5 = 3.0, and an empty rectangle gives 1.0.
    EXPECT_DOUBLE_EQ(mapboxChaseCornerLabelScale({0, 0, formula.width * 1.03, formula.height * 1.03}, 1920, 1080), 2.0);
    EXPECT_DOUBLE_EQ(mapboxChaseCornerLabelScale({0, 0, formula.width * 1.5, formula.height * 2}, 1920, 1080), 3.0);
    EXPECT_DOUBLE_EQ(mapboxChaseCornerLabelScale({0, 0, 0, 0}, 1920, 1080), 1.0);
}

TEST(OverlayGeometryTest, InkFollowsTheReachOfTheCharacters)
{
    struct Case {
        const char16_t *text;
        bool value;
        OverlayInk ink;
    };
    // The two ink numbers are the reach above and below the baseline, as fractions of the text
    // size. One far-reaching character sets the reach for the whole text: the slash in "km/h" is
    // enough to give 0.12 below.
    const Case cases[] = {
        {u"1:23.45", true, {0.73, 0.0}},
        {u"123 km/h", true, {0.84, 0.12}},
        {u"\u00C9t\u00E9", true, {1.0, 0.22}},
        {u"jog", true, {0.79, 0.18}},
        {u"12\u00B0", true, {0.73, 0.0}},
        {u"LAP", false, {0.7, 0.0}},
        {u"Q|", false, {0.85, 0.2}},
        {u"\u00C9", false, {0.97, 0.23}},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(c.value ? overlayValueTextInk(text) : overlayLabelTextInk(text), c.ink) << text.toStdString();
    }
}

TEST(OverlayGeometryTest, ReadoutsFitTheirBoxes)
{
    const OverlayInk ink = kOverlayDescendingValueInk;
    const OverlayRect rect {0, 100, 200, 100};
    const auto labelled = metricReadoutLayout(rect, true, true, ink);
    // The sum stacks the ink above and below the baseline with the share taken by the label and
    // its gap. The box leaves 100 - 2 * 15 = 70 pixels, so the value size is about 35.7 and its
    // ink rests on the bottom padding.
    const double k = 0.73 + 0.18 + 1.0502045454545457;
    EXPECT_DOUBLE_EQ(labelled.valueSize, 70 / k);
    EXPECT_DOUBLE_EQ(labelled.valueCenterY, 200 - 15 - labelled.valueSize * 0.91 / 2);
    EXPECT_DOUBLE_EQ(*labelled.labelSize, labelled.valueSize * 0.6363636363636365);
    EXPECT_DOUBLE_EQ(labelled.innerWidth, 170);
    const auto bare = metricReadoutLayout(rect, false, false, ink);
    // With both flags off, 86 of the 100 pixels remain for the ink and the value is centred at
    // 150.
    EXPECT_DOUBLE_EQ(bare.valueSize, 86 / 0.91);
    EXPECT_DOUBLE_EQ(bare.valueCenterY, 150);
    EXPECT_FALSE(bare.labelSize);

    // A text reaching further than the reference shrinks and stays centred on its ink.
    const auto line = fitMetricReadoutLine(kOverlayValueInk, overlayValueTextInk(u"(9)"), 50, 40, 100);
    // The reference ink spans 0.73 and "(9)" spans 0.84 + 0.12 = 0.96, so 40 shrinks to about
    // 30.4. The baseline is shifted by half the difference between the two reaches, which centres
    // the ink on 50.
    EXPECT_DOUBLE_EQ(line.size, 40 * 0.73 / 0.96);
    EXPECT_DOUBLE_EQ(line.baselineY, 50 + (0.84 - 0.12) * line.size / 2);
    // The last argument caps the size: the ink needs no shrinking, yet 40 becomes 30.
    EXPECT_DOUBLE_EQ(fitMetricReadoutLine(kOverlayValueInk, kOverlayValueInk, 0, 40, 30).size, 30);

    // The scaled readout of the formula box has the reference value size, and its fitted box
    // reproduces that size.
    const OverlayRect formula = formulaWidgetRect(OverlayWidgetType::metricValue, 1920, 1080);
    EXPECT_NEAR(scaledMetricReadoutValueSize(formula, 1920, 1080), 0.022 * 1920, 1e-9);
    const OverlayRect box = fittedMetricReadoutBoxFor(formula, false, true, ink, 1920, 1080);
    EXPECT_NEAR(metricReadoutLayout(box, false, true, ink).valueSize, 0.022 * 1920, 1e-9);
    EXPECT_NEAR(box.left + box.width / 2, formula.left + formula.width / 2, 1e-9);

    const OverlayRect tiny = metricReadoutSlotRect(ink, 40, 20);
    EXPECT_LE(tiny.width, 40);
    EXPECT_LE(tiny.height, 20);
    EXPECT_DOUBLE_EQ(tiny.left, (40 - tiny.width) / 2);
}

TEST(OverlayGeometryTest, BackingsUnderBackinglessElementsAreLifted)
{
    const OverlayBoundsPlacement middle {0.4, 0.4, 0.2, 0.2};
    const QList<SessionVideoLayoutWidget> panels {
        geometryElement(OverlayWidgetType::panel, middle), geometryElement(OverlayWidgetType::panel, middle)};
    EXPECT_TRUE(chromeLiftedAboveValuePassWidgets(panels, 1000, 1000).isEmpty());

    const QList<SessionVideoLayoutWidget> stacked {
        geometryElement(OverlayWidgetType::trackDate, OverlayBoundsPlacement {0.45, 0.45, 0.1, 0.1}),
        geometryElement(OverlayWidgetType::panel, middle),
        // Its dial square ends where the panel begins, but the halo reaches into it.
        geometryElement(OverlayWidgetType::speedGauge, OverlayBoundsPlacement {0.3, 0.3, 0.1, 0.1}),
        // Touching edges do not overlap.
        geometryElement(OverlayWidgetType::panel, OverlayBoundsPlacement {0.6, 0.4, 0.1, 0.1})};
    // The panel at index 1 lies over the track date and the gauge at index 2 meets that panel
    // through its halo, so both are lifted. The last panel shares just an edge and stays out.
    EXPECT_EQ(chromeLiftedAboveValuePassWidgets(stacked, 1000, 1000), (QSet<int> {1, 2}));
}

TEST(CameraTileFramingTest, ExtentsAndPanLimits)
{
    const auto same = *CameraTileFootageFit::measure(CameraOverlayFit::cover, 0, 1600, 900, 1920, 1080);
    EXPECT_EQ(same.extentAt(1), (CameraTileExtent {1, 1}));
    EXPECT_EQ(same.panLimitAt(1), (CameraTileExtent {0, 0}));
    // Footage can be panned by half of what overhangs the tile: extent 1 at zoom 2 gives (2 - 1) /
    // 2 = 0.5.
    EXPECT_EQ(same.panLimitAt(2), (CameraTileExtent {0.5, 0.5}));

    const auto square = *CameraTileFootageFit::measure(CameraOverlayFit::cover, 0, 500, 500, 1920, 1080);
    EXPECT_NEAR(square.extentAt(1).width, 16.0 / 9, 1e-12);
    EXPECT_NEAR(square.panLimitAt(1).width, (16.0 / 9 - 1) / 2, 1e-12);
    EXPECT_EQ(square.panLimitAt(1).height, 0);
    const auto contained = *CameraTileFootageFit::measure(CameraOverlayFit::contain, 0, 500, 500, 1920, 1080);
    EXPECT_NEAR(contained.extentAt(1).height, 0.5625, 1e-12);
    EXPECT_EQ(contained.panLimitAt(1), (CameraTileExtent {0, 0}));
    EXPECT_GT(contained.panLimitAt(1.5).width, 0);
    // Contained footage fills 0.5625 of the height. At zoom 1.7 that is 0.956, still inside the
    // tile, so there is no vertical pan; at 1.8 it is 1.0125 and panning opens up.
    EXPECT_EQ(contained.panLimitAt(1.7).height, 0);
    EXPECT_GT(contained.panLimitAt(1.8).height, 0);

    const auto sideways = *CameraTileFootageFit::measure(CameraOverlayFit::cover, 1, 1600, 900, 1920, 1080);
    EXPECT_DOUBLE_EQ(sideways.footageAspect, 1080.0 / 1920);
    // A zero height has no aspect, so measuring returns nothing. Callers must test the result
    // before dereferencing it.
    EXPECT_FALSE(CameraTileFootageFit::measure(CameraOverlayFit::cover, 0, 1600, 0, 1920, 1080));
}

TEST(CameraTileFramingTest, ZoomStepsKeepTheCentreAndClamp)
{
    const auto fit = *CameraTileFootageFit::measure(CameraOverlayFit::cover, 0, 1600, 900, 1920, 1080);
    EXPECT_EQ(fit.zoom({0.1, 0.1, 1}, 0.5), (CameraTileFraming {0, 0, 1}));
    // Zoom stops at 8, and the pan grows by the factor really applied: 8 / 2 = 4 turns 0.3 into
    // 1.2, not 3.
    EXPECT_EQ(fit.zoom({0.3, -0.3, 2}, 10), (CameraTileFraming {1.2, -1.2, 8}));
    EXPECT_EQ(fit.zoom({0.5, -0.5, 2}, 10), (CameraTileFraming {2, -2, 8})); // 3.5 limit not reached
    EXPECT_EQ(fit.clamp({0.3, 0, 2}), (CameraTileFraming {0.3, 0, 2}));
    // Halving gives a pan of 0.15, but at zoom 1 the footage just fills the tile, so the limit is
    // 0.
    EXPECT_EQ(fit.zoom({0.3, 0, 2}, 0.5), (CameraTileFraming {0, 0, 1}));
    // Without a measured fit the pan is left as it was while the zoom still stops at 8. With a
    // fit, the next line scales both.
    EXPECT_EQ(stepCameraTileZoom({0.7, 0.2, 4}, std::nullopt, 4), (CameraTileFraming {0.7, 0.2, 8}));
    EXPECT_EQ(stepCameraTileZoom({0.7, 0.2, 4}, fit, 0.5), (CameraTileFraming {0.35, 0.1, 2}));
}

} // namespace
} // namespace quintrel
