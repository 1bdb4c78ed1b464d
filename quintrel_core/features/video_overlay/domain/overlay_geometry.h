#pragma once

#include "quintrel_core/features/video_overlay/domain/overlay_bounds_placement.h"
#include "quintrel_core/features/video_overlay/domain/overlay_layout_enums.h"
#include "quintrel_core/features/video_overlay/domain/overlay_widget_type.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QStringView>

#include <optional>

namespace quintrel {

// Pixels, in doubles: nothing here is rounded to whole pixels.
struct OverlayRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;

    double right() const { return left + width; }
    double bottom() const { return top + height; }
    bool operator==(const OverlayRect &) const = default;
};

struct OverlayGaugeGeometry {
    double centerX = 0;
    double centerY = 0;
    double radius = 0;

    bool operator==(const OverlayGaugeGeometry &) const = default;
};

// Ink of a line of text per unit of font size, above and below the baseline.
struct OverlayInk {
    double above = 0;
    double below = 0;

    static OverlayInk unite(const OverlayInk &a, const OverlayInk &b);
    bool operator==(const OverlayInk &) const = default;
};

struct MetricReadoutLayout {
    double valueSize = 0;
    double valueCenterY = 0; // vertical centre of the value's ink
    OverlayInk referenceInk;
    std::optional<double> labelSize; // labelled readouts only
    std::optional<double> labelCenterY; // labelled readouts only
    double innerWidth = 0;

    bool operator==(const MetricReadoutLayout &) const = default;
};

struct MetricReadoutLine {
    double baselineY = 0;
    double size = 0;

    bool operator==(const MetricReadoutLine &) const = default;
};

// Reference inks of readouts: values of channels, speed, heart rate and g-force reach below
// the baseline; other values do not; labels have their own.
inline constexpr OverlayInk kOverlayDescendingValueInk {0.73, 0.18};
inline constexpr OverlayInk kOverlayValueInk {0.73, 0.0};
inline constexpr OverlayInk kOverlayLabelInk {0.7, 0.0};

// The kinds' default rectangles for an output of w × h pixels.
OverlayRect formulaTopPillRect(double w);
OverlayRect formulaRouteMapRect(double w, double h);
OverlayRect formulaMapboxChaseMapRect(double w, double h);
OverlayRect formulaBottomStripRect(double w, double h);
OverlayRect formulaInputTelemetryRect(double w, double h);
OverlayRect formulaHeartRateGraphRect(double w, double h);
OverlayRect formulaLapTimeLogRect(double w, double h);
OverlayRect formulaRevLightsRect(double w, double h);
OverlayRect formulaSectorStatusRect(double w, double h);
OverlayRect formulaWatermarkRect(double w, double h);
OverlayRect formulaCameraRect(double w, double h);
OverlayRect formulaTrackDateCardRect(double w, double h);
OverlayRect formulaTrackDatePillRect(double w, double h);
OverlayRect formulaIntroTitleRect(double w, double h);
OverlayRect formulaCurrentCornerRect(double w, double h);
OverlayGaugeGeometry formulaSpeedGauge(double w, double h);
OverlayGaugeGeometry formulaGForceGauge(double w, double h);

// trackDate gives its card rectangle here; formulaTrackDateRect knows both styles.
OverlayRect formulaWidgetRect(OverlayWidgetType type, double w, double h);
OverlayRect formulaTrackDateRect(TrackDateOverlayStyle style, double w, double h);
OverlayRect resolveWidgetRect(const SessionVideoLayoutWidget &widget, double w, double h);
OverlayGaugeGeometry resolveGaugeGeometry(const SessionVideoLayoutWidget &widget, double w, double h);
// The formula rectangle as fractions of the output, unclamped.
OverlayBoundsPlacement materializeFormulaPlacement(OverlayWidgetType type, double w, double h);
// The largest box of the target pixel aspect inside the bounds, centred, for a frame of
// frameAspect (W/H); the bounds unchanged when an aspect or a side is not positive.
OverlayBoundsPlacement fitBoundsInsideToAspect(
    const OverlayBoundsPlacement &bounds, double targetAspect, double frameAspect);
// Corner label scale in a chase map, in steps of 1/16 of the formula size's scale.
double mapboxChaseCornerLabelScale(const OverlayRect &rect, double w, double h);

OverlayInk overlayValueTextInk(QStringView text);
OverlayInk overlayLabelTextInk(QStringView text);

MetricReadoutLayout metricReadoutLayout(const OverlayRect &rect, bool framed, bool labelled, const OverlayInk &ink);
MetricReadoutLine fitMetricReadoutLine(
    const OverlayInk &referenceInk, const OverlayInk &textInk, double centerY, double size, double maxSize);
double scaledMetricReadoutValueSize(const OverlayRect &rect, double w, double h);
double metricReadoutHeightForValueSize(bool framed, bool labelled, const OverlayInk &ink, double valueSize);
OverlayRect fittedMetricReadoutBoxFor(
    const OverlayRect &rect, bool framed, bool labelled, const OverlayInk &ink, double w, double h);
OverlayRect metricReadoutSlotRect(const OverlayInk &ink, double w, double h);

// Positions in widgets (visible elements in drawing order) whose backing must be painted
// just before their values, because an element without a backing lies under them.
QSet<int> chromeLiftedAboveValuePassWidgets(const QList<SessionVideoLayoutWidget> &widgets, double w, double h);

} // namespace quintrel
