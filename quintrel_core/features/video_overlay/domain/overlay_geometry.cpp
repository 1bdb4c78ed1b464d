/*
 * Turns overlay placements into pixel rectangles and sizes the text and backings drawn in them. A
 * widget with explicit bounds is scaled by the output size, while one with a formula placement
 * takes the default rectangle of its kind. Readout sizing works from the ink of the characters:
 * the text's ink is gathered first, metricReadoutLayout derives sizes and centres from a reference
 * ink, and fitMetricReadoutLine then shrinks a line whose own ink reaches further. The functions
 * keep no state, so each result depends on the arguments alone.
 */
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr double kGeometryWideAspect = 16.0 / 9.0;
// Height a label adds, per unit of value size: its own ink, 0.7 × 0.6364 ≈ 0.4455, and a gap of
// about 0.6048 between label and value.
constexpr double kReadoutLabelledInkExtra = 1.0502045454545457;
constexpr double kReadoutLabelRatio = 0.6363636363636365; // 0.014 / 0.022

// Built on the shorter side, so 1920 × 1080 and 1080 × 1920 both give 1920 and readouts get the
// same size in either orientation.
double geometryReferenceWidth(double w, double h) { return std::min(w, h) * kGeometryWideAspect; }

// Padding on each side as a fraction of the box height. It must stay below 0.5, because
// metricReadoutHeightForValueSize divides by 1 minus twice this value.
double metricReadoutInsetFraction(bool framed) { return framed ? 0.15 : 0.07; }

OverlayRect geometryGaugeBounds(const OverlayGaugeGeometry &gauge)
{
    return {gauge.centerX - gauge.radius, gauge.centerY - gauge.radius, 2 * gauge.radius, 2 * gauge.radius};
}

OverlayRect geometryFractionRect(double w, double h, double x, double y, double width, double height)
{
    return {x * w, y * h, width * w, height * h};
}

bool geometryHasBacking(OverlayWidgetType type)
{
    return type != OverlayWidgetType::mapboxChaseMap && type != OverlayWidgetType::trackDate
        && type != OverlayWidgetType::introTitle && type != OverlayWidgetType::currentCorner;
}

bool geometryOverlaps(const OverlayRect &a, const OverlayRect &b)
{
    // The comparisons are strict, so rectangles that merely share an edge do not overlap.
    return a.left < b.right() && b.left < a.right() && a.top < b.bottom() && b.top < a.bottom();
}

OverlayInk overlayValueInkOfChar(char16_t c)
{
    switch (c) {
    case u',':
    case u';':
    case u'g':
    case u'p':
    case u'q':
    case u'y':
    case u'\u00B5':
        return {0.73, 0.18};
    case u'_':
        return {0.73, 0.14};
    case u'i':
        return {0.79, 0.0};
    case u'j':
        return {0.79, 0.18};
    case u'(':
    case u')':
    case u'/':
    case u'[':
    case u']':
    case u'{':
    case u'}':
    case u'|':
        return {0.84, 0.12};
    case u'\u00B0':
        return {0.73, 0.0};
    default:
        break;
    }
    // Unlisted characters beyond ASCII get a generous ink, so accents and descenders have room.
    // The micro and degree signs are listed above to escape this, as they would otherwise shrink
    // the text needlessly.
    return c < 0x80 ? OverlayInk {0.73, 0.0} : OverlayInk {1.0, 0.22};
}

OverlayInk overlayLabelInkOfChar(char16_t c)
{
    switch (c) {
    case u',':
    case u';':
    case u'Q':
        return {0.7, 0.13};
    case u'_':
        return {0.7, 0.11};
    case u'(':
    case u')':
    case u'[':
    case u']':
    case u'{':
    case u'}':
        return {0.82, 0.12};
    case u'|':
        return {0.85, 0.2};
    default:
        break;
    }
    return c < 0x80 ? OverlayInk {0.7, 0.0} : OverlayInk {0.97, 0.23};
}

} // namespace

OverlayInk OverlayInk::unite(const OverlayInk &a, const OverlayInk &b)
{
    // The larger reach is taken on each side separately: {0.73, 0.0} and {0.7, 0.13} give {0.73,
    // 0.13}.
    return {std::max(a.above, b.above), std::max(a.below, b.below)};
}

// Everything here follows the width, the vertical values too: 1920 gives left 595.2, top 26.88,
// width 729.6 and height 92.16, whatever the output height.
OverlayRect formulaTopPillRect(double w) { return {w / 2 - 0.38 * w / 2, 0.014 * w, 0.38 * w, 0.048 * w}; }
OverlayRect formulaRouteMapRect(double w, double h) { return geometryFractionRect(w, h, 0.84, 0.1, 0.15, 0.28); }
OverlayRect formulaMapboxChaseMapRect(double w, double h) { return geometryFractionRect(w, h, 0.64, 0.08, 0.34, 0.3); }
OverlayRect formulaBottomStripRect(double w, double h) { return geometryFractionRect(w, h, 0.18, 0.78, 0.64, 0.2); }
OverlayRect formulaInputTelemetryRect(double w, double h) { return geometryFractionRect(w, h, 0.02, 0.4, 0.34, 0.16); }
OverlayRect formulaHeartRateGraphRect(double w, double h) { return geometryFractionRect(w, h, 0.02, 0.08, 0.2, 0.18); }
OverlayRect formulaLapTimeLogRect(double w, double h) { return {0.04 * w, 0.1 * h, 0.2 * w, 0.42 * 0.815 * h}; }
OverlayRect formulaRevLightsRect(double w, double h) { return geometryFractionRect(w, h, 0.3, 0.03, 0.4, 0.05); }
OverlayRect formulaSectorStatusRect(double w, double h)
{
    // 657, 77, 606 and 84 pixels of 1920 × 1080.
    return geometryFractionRect(w, h, 0.3421875, 0.0712962962962963, 0.315625, 0.07777777777777778);
}
OverlayRect formulaWatermarkRect(double w, double h) { return geometryFractionRect(w, h, 0.835, 0.91, 0.13, 0.05); }
OverlayRect formulaCameraRect(double w, double h) { return geometryFractionRect(w, h, 0.66, 0.66, 0.31, 0.31); }
OverlayRect formulaTrackDateCardRect(double w, double h)
{
    return geometryFractionRect(w, h, 0.781, 0.4, 0.202, 0.156);
}
OverlayRect formulaTrackDatePillRect(double w, double h)
{
    return geometryFractionRect(w, h, 0.29, 0.093, 0.42, 0.052);
}
OverlayRect formulaIntroTitleRect(double w, double h) { return geometryFractionRect(w, h, 0.271, 0.289, 0.458, 0.296); }
OverlayRect formulaCurrentCornerRect(double w, double h) { return geometryFractionRect(w, h, 0.02, 0.58, 0.2, 0.085); }
// The radius follows the width while the centre's height follows the output height: 1920 × 1080
// gives centre (134.4, 907.2) and radius 117.12.
OverlayGaugeGeometry formulaSpeedGauge(double w, double h) { return {0.07 * w, 0.84 * h, 0.061 * w}; }
OverlayGaugeGeometry formulaGForceGauge(double w, double h) { return {0.93 * w, 0.84 * h, 0.061 * w}; }

OverlayRect formulaWidgetRect(OverlayWidgetType type, double w, double h)
{
    // Without a default case, a compiler that checks enum switches can report a new kind that has
    // no rectangle. A value outside the cases gets an empty rectangle.
    switch (type) {
    case OverlayWidgetType::topTimingPill:
        return formulaTopPillRect(w);
    case OverlayWidgetType::routeMap:
        return formulaRouteMapRect(w, h);
    case OverlayWidgetType::mapboxChaseMap:
        return formulaMapboxChaseMapRect(w, h);
    case OverlayWidgetType::speedGauge:
        return geometryGaugeBounds(formulaSpeedGauge(w, h));
    case OverlayWidgetType::gForceGauge:
        return geometryGaugeBounds(formulaGForceGauge(w, h));
    case OverlayWidgetType::metricStrip:
        return formulaBottomStripRect(w, h);
    case OverlayWidgetType::metricValue:
        return geometryFractionRect(w, h, 0.436, 0.45, 0.128, 0.1);
    case OverlayWidgetType::panel:
        return geometryFractionRect(w, h, 0.25, 0.25, 0.5, 0.5);
    case OverlayWidgetType::inputTelemetry:
        return formulaInputTelemetryRect(w, h);
    case OverlayWidgetType::heartRateGraph:
        return formulaHeartRateGraphRect(w, h);
    case OverlayWidgetType::lapTimeLog:
        return formulaLapTimeLogRect(w, h);
    case OverlayWidgetType::revLights:
        return formulaRevLightsRect(w, h);
    case OverlayWidgetType::sectorStatus:
        return formulaSectorStatusRect(w, h);
    case OverlayWidgetType::watermark:
        return formulaWatermarkRect(w, h);
    case OverlayWidgetType::camera:
        return formulaCameraRect(w, h);
    case OverlayWidgetType::trackDate:
        return formulaTrackDateCardRect(w, h);
    case OverlayWidgetType::introTitle:
        return formulaIntroTitleRect(w, h);
    case OverlayWidgetType::currentCorner:
        return formulaCurrentCornerRect(w, h);
    }
    return {};
}

OverlayRect formulaTrackDateRect(TrackDateOverlayStyle style, double w, double h)
{
    return style == TrackDateOverlayStyle::pill ? formulaTrackDatePillRect(w, h) : formulaTrackDateCardRect(w, h);
}

OverlayRect resolveWidgetRect(const SessionVideoLayoutWidget &widget, double w, double h)
{
    if (const auto *bounds = boundsOf(widget.placement))
        return {bounds->x * w, bounds->y * h, bounds->width * w, bounds->height * h};
    return formulaWidgetRect(widget.type, w, h);
}

OverlayGaugeGeometry resolveGaugeGeometry(const SessionVideoLayoutWidget &widget, double w, double h)
{
    // With a formula placement, a type other than speedGauge gets the g-force gauge's circle, so
    // callers should pass gauges.
    if (isFormulaPlacement(widget.placement))
        return widget.type == OverlayWidgetType::speedGauge ? formulaSpeedGauge(w, h) : formulaGForceGauge(w, h);
    const OverlayRect rect = resolveWidgetRect(widget, w, h);
    // The largest circle centred in the rectangle: 400 × 300 gives radius 150.
    return {rect.left + rect.width / 2, rect.top + rect.height / 2, std::min(rect.width, rect.height) / 2};
}

OverlayBoundsPlacement materializeFormulaPlacement(OverlayWidgetType type, double w, double h)
{
    const OverlayRect rect = formulaWidgetRect(type, w, h);
    // The fractions hold for this output's aspect, since some formulas measure heights by the
    // width: the speed gauge is 0.122 wide and about 0.217 high at 16:9, but not at other aspects.
    // Both w and h must be non-zero.
    return {rect.left / w, rect.top / h, rect.width / w, rect.height / h};
}

OverlayBoundsPlacement fitBoundsInsideToAspect(
    const OverlayBoundsPlacement &bounds, double targetAspect, double frameAspect)
{
    // Written as negated comparisons so that NaN is rejected as well.
    if (!(targetAspect > 0) || !(frameAspect > 0) || !(bounds.width > 0) || !(bounds.height > 0))
        return bounds;
    double width = bounds.width;
    double height = bounds.height;
    // Multiplying by the frame aspect turns the ratio of fractions into one of pixels. Bounds of
    // 0.5 × 0.5 in a 16:9 frame have pixel aspect 1.78; for a square target the width drops to
    // 0.28125 and x moves right by 0.109375.
    if (targetAspect < (bounds.width / bounds.height) * frameAspect)
        width = targetAspect * bounds.height / frameAspect;
    else
        height = frameAspect * bounds.width / targetAspect;
    return {bounds.x + (bounds.width - width) / 2, bounds.y + (bounds.height - height) / 2, width, height};
}

double mapboxChaseCornerLabelScale(const OverlayRect &rect, double w, double h)
{
    const double reference = geometryReferenceWidth(w, h);
    if (!std::isfinite(reference) || !(reference > 0))
        return 1.0;
    // The formula size is taken on a 16:9 frame with the same shorter side, so the label scale
    // does not depend on orientation.
    const OverlayRect formula = formulaMapboxChaseMapRect(reference, reference / kGeometryWideAspect);
    if (!(formula.width > 0) || !(formula.height > 0))
        return 1.0;
    double scale = std::min(rect.width / formula.width, rect.height / formula.height);
    if (!std::isfinite(scale) || !(scale > 0))
        return 1.0;
    constexpr double step = 0.0625;
    // Rounded to the nearest step but kept at one step or more, as a tiny map would otherwise
    // round to 0. On 1920 × 1080 a rectangle of 800 × 300 is limited by its height: 300 / 324 ≈
    // 0.926 becomes 0.9375, and the result is 1.875.
    scale = std::max(step, std::round(scale / step) * step);
    return reference / 960.0 * scale;
}

OverlayInk overlayValueTextInk(QStringView text)
{
    // Starting from the plain value ink gives empty text a usable height and stops short
    // characters from lowering it.
    OverlayInk ink = kOverlayValueInk;
    for (const QChar c : text)
        ink = OverlayInk::unite(ink, overlayValueInkOfChar(c.unicode()));
    return ink;
}

OverlayInk overlayLabelTextInk(QStringView text)
{
    OverlayInk ink = kOverlayLabelInk;
    for (const QChar c : text)
        ink = OverlayInk::unite(ink, overlayLabelInkOfChar(c.unicode()));
    return ink;
}

MetricReadoutLayout metricReadoutLayout(const OverlayRect &rect, bool framed, bool labelled, const OverlayInk &ink)
{
    // The height sets the padding for both directions, so a low, wide box keeps narrow side
    // margins.
    const double pad = metricReadoutInsetFraction(framed) * rect.height;
    const double innerHeight = std::max(0.0, rect.height - 2 * pad);
    MetricReadoutLayout layout;
    layout.referenceInk = ink;
    layout.innerWidth = std::max(0.0, rect.width - 2 * pad);
    const double inkHeight = ink.above + ink.below;
    if (labelled) {
        // The inner height is shared by value ink, gap and label ink. A framed box 100 high has 70
        // inside; with ink {0.73, 0.0} the value size is about 39.3 and the label size about 25.0.
        layout.valueSize = innerHeight / (inkHeight + kReadoutLabelledInkExtra);
        // The value's ink rests on the bottom padding and the label's ink starts at the top
        // padding, which leaves the gap between them.
        layout.valueCenterY = rect.top + rect.height - pad - layout.valueSize * inkHeight / 2;
        layout.labelSize = layout.valueSize * kReadoutLabelRatio;
        layout.labelCenterY = rect.top + pad + 0.7 * *layout.labelSize / 2;
    } else {
        // With no label the ink is the whole divisor, so above + below must be greater than 0.
        layout.valueSize = innerHeight / inkHeight;
        layout.valueCenterY = rect.top + rect.height / 2;
    }
    return layout;
}

MetricReadoutLine fitMetricReadoutLine(
    const OverlayInk &referenceInk, const OverlayInk &textInk, double centerY, double size, double maxSize)
{
    const OverlayInk united = OverlayInk::unite(referenceInk, textInk);
    // The size shrinks until the united ink fills the height the reference ink had. Size 50 with
    // reference {0.73, 0.0} and text ink {0.73, 0.18} becomes about 40.1; text within the
    // reference keeps its size, up to maxSize.
    const double fitted
        = std::min(maxSize, size * (referenceInk.above + referenceInk.below) / (united.above + united.below));
    // Y grows downwards, so the baseline lies below the centre by half the difference of the two
    // reaches, which puts the middle of the united ink on centerY.
    return {centerY + (united.above - united.below) * fitted / 2, fitted};
}

double scaledMetricReadoutValueSize(const OverlayRect &rect, double w, double h)
{
    const double reference = geometryReferenceWidth(w, h);
    // A box of 0.128 reference widths by a tenth of the shorter side gets the full 0.022, and the
    // tighter direction scales it down. On 1920 × 1080 a box of 245.76 × 108 gives 42.24, and half
    // that height gives 21.12.
    return 0.022 * reference * std::min(rect.width / (0.128 * reference), rect.height / (0.1 * std::min(w, h)));
}

// The inverse of metricReadoutLayout: a box of this height with the same flags and ink yields
// valueSize again. The two must change together.
double metricReadoutHeightForValueSize(bool framed, bool labelled, const OverlayInk &ink, double valueSize)
{
    const double inkHeight = valueSize * (ink.above + ink.below + (labelled ? kReadoutLabelledInkExtra : 0.0));
    return inkHeight / (1 - 2 * metricReadoutInsetFraction(framed));
}

OverlayRect fittedMetricReadoutBoxFor(
    const OverlayRect &rect, bool framed, bool labelled, const OverlayInk &ink, double w, double h)
{
    const double value = scaledMetricReadoutValueSize(rect, w, h);
    const double boxHeight = metricReadoutHeightForValueSize(framed, labelled, ink, value);
    const double pad = metricReadoutInsetFraction(framed) * boxHeight;
    // Taking the padding off again in metricReadoutLayout leaves 0.9 of the original width for the
    // text.
    const double boxWidth = 0.9 * rect.width + 2 * pad;
    const double k = labelled ? 0.42 : 0.5;
    const double c = labelled ? 1.02 : 0.36;
    // Worked out from the bottom up: k and c place the value's baseline within rect, the descent
    // and padding below it give the box's bottom edge, and the box height is then subtracted. For
    // an unframed, unlabelled 245.76 × 108 rectangle at top 0 with ink {0.73, 0.0}, the baseline
    // is about 69.2 and the top about 35.9.
    const double top = rect.top + rect.height * k + c * value + ink.below * value + pad - boxHeight;
    return {rect.left + rect.width / 2 - boxWidth / 2, top, boxWidth, boxHeight};
}

OverlayRect metricReadoutSlotRect(const OverlayInk &ink, double w, double h)
{
    const double reference = geometryReferenceWidth(w, h);
    const double width = std::min(w, 0.128 * reference);
    // Sized for an unframed, labelled readout and capped by the output, so the centred slot cannot
    // start at a negative position. On 1920 × 1080 with ink {0.73, 0.0} it is 245.76 × 87.4.
    const double height = std::min(h, metricReadoutHeightForValueSize(false, true, ink, 0.022 * reference));
    return {(w - width) / 2, (h - height) / 2, width, height};
}

QSet<int> chromeLiftedAboveValuePassWidgets(const QList<SessionVideoLayoutWidget> &widgets, double w, double h)
{
    QList<OverlayRect> occupied;
    QSet<int> lifted;
    // One pass is enough because the list is in drawing order: an element is compared just with
    // those beneath it. The indices returned are positions in this list, not zIndex values.
    for (int i = 0; i < widgets.size(); ++i) {
        const SessionVideoLayoutWidget &widget = widgets[i];
        OverlayRect rect = resolveWidgetRect(widget, w, h);
        if (widget.type == OverlayWidgetType::speedGauge || widget.type == OverlayWidgetType::gForceGauge) {
            // Gauges count as larger than their rectangle, by a quarter of the longer side all
            // round: 200 × 200 becomes 300 × 300.
            const double halo = 0.25 * std::max(rect.width, rect.height);
            rect = {rect.left - halo, rect.top - halo, rect.width + 2 * halo, rect.height + 2 * halo};
        }
        if (!geometryHasBacking(widget.type)) {
            occupied.append(rect);
            continue;
        }
        const bool overlaps = std::any_of(
            occupied.begin(), occupied.end(), [&rect](const OverlayRect &o) { return geometryOverlaps(rect, o); });
        if (overlaps) {
            lifted.insert(i);
            // A lifted backing is painted late as well, so elements above that overlap it must be
            // lifted in turn or it would cover them. Elements that stay unlifted are not recorded.
            occupied.append(rect);
        }
    }
    return lifted;
}

} // namespace quintrel
