/*
 * Computes placements for the layout editor as fractions of the frame, without keeping any state.
 * Sizes are limited before positions, because the room left for a position depends on the final
 * size. Placing a new readout or camera tile first turns the existing widgets into normalised
 * rectangles and then tries candidates in a fixed order. Each such search ends with a fallback, so
 * the caller gets a placement even when no free one is found.
 */
#include "quintrel_core/features/video_overlay/presentation/layout_editor_geometry.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr double kLandscapeAspect = 16.0 / 9.0;
constexpr double kPortraitAspect = 9.0 / 16.0;

// The lower limit is applied last, so it wins if low is greater than high.
double limited(double value, double low, double high) { return std::max(low, std::min(value, high)); }

// The order matters twice: it is the search order for a free corner and the clockwise cycle for
// moving a tile.
constexpr LayoutEditorGeometry::Corner kCorners[] = {LayoutEditorGeometry::Corner::bottomRight,
    LayoutEditorGeometry::Corner::bottomLeft, LayoutEditorGeometry::Corner::topLeft,
    LayoutEditorGeometry::Corner::topRight};

} // namespace

QStringView LayoutEditorGeometry::cornerName(Corner corner)
{
    switch (corner) {
    case Corner::bottomRight: return u"bottomRight";
    case Corner::bottomLeft: return u"bottomLeft";
    case Corner::topLeft: return u"topLeft";
    case Corner::topRight: return u"topRight";
    }
    return u"bottomRight";
}

// The far position 0.66 plus the size 0.31 ends at 0.97, which leaves the same 0.03 margin as on
// the near side.
OverlayBoundsPlacement LayoutEditorGeometry::cornerPlacement(Corner corner)
{
    const bool left = corner == Corner::bottomLeft || corner == Corner::topLeft;
    const bool top = corner == Corner::topLeft || corner == Corner::topRight;
    return {left ? 0.03 : 0.66, top ? 0.03 : 0.66, kPictureInPictureSize, kPictureInPictureSize};
}

// An x of 0.9 with a width of 0.3 becomes 0.7, so the box moves back inside and keeps its size.
OverlayBoundsPlacement LayoutEditorGeometry::clamped(double x, double y, double width, double height, double minSize)
{
    const double w = limited(width, minSize, 1.0);
    const double h = limited(height, minSize, 1.0);
    return {limited(x, 0.0, 1.0 - w), limited(y, 0.0, 1.0 - h), w, h};
}

// Needs k above zero, as both directions of the conversion use it. A width of 0.8 at y 0.5 with k
// 1 would need height 0.8, so both sides drop to 0.5.
OverlayBoundsPlacement LayoutEditorGeometry::fitToAspect(double x, double y, double width, double k)
{
    const double maxHeight = limited(1.0 - y, kMinSize, 1.0);
    double w = width;
    double h = w * k;
    if (h > maxHeight) {
        w = maxHeight / k;
        h = maxHeight;
    }
    const double maxWidth = limited(1.0 - x, kMinSize, 1.0);
    if (w > maxWidth) {
        h = maxWidth * k;
        w = maxWidth;
    }
    // Raising one side to the minimum can leave the other below it, hence two checks. With k 0.5 a
    // width of 0.03 becomes 0.04 with height 0.02, and then height 0.04 with width 0.08.
    if (w < kMinSize) {
        w = kMinSize;
        h = kMinSize * k;
    }
    if (h < kMinSize) {
        h = kMinSize;
        w = kMinSize / k;
    }
    // Raising a side to the minimum can push the other past 1. The inner limit then keeps the
    // upper bound of the position at 0, not below it.
    return {limited(x, 0.0, limited(1.0 - w, 0.0, 1.0)), limited(y, 0.0, limited(1.0 - h, 0.0, 1.0)), w, h};
}

// With step 0.02, 0.315 is 15.75 steps and becomes 16 steps, or 0.32.
double LayoutEditorGeometry::snapped(double value, double step) { return std::round(value / step) * step; }

bool LayoutEditorGeometry::overlaps(const OverlayBoundsPlacement &a, const OverlayBoundsPlacement &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool LayoutEditorGeometry::overlapsAny(const OverlayBoundsPlacement &rect, const QList<OverlayBoundsPlacement> &others)
{
    return std::any_of(others.begin(), others.end(), [&](const OverlayBoundsPlacement &o) { return overlaps(rect, o); });
}

double LayoutEditorGeometry::minSizeFor(OverlayWidgetType type)
{
    return type == OverlayWidgetType::metricValue ? kReadoutMinSize : kMinSize;
}

bool LayoutEditorGeometry::resizesWidthOnly(OverlayWidgetType type)
{
    return type == OverlayWidgetType::revLights || type == OverlayWidgetType::sectorStatus;
}

QSizeF LayoutEditorGeometry::layoutShape(VideoOverlayLayoutOrientation orientation)
{
    return orientation == VideoOverlayLayoutOrientation::portrait ? QSizeF(kPortraitAspect, 1.0)
                                                                  : QSizeF(kLandscapeAspect, 1.0);
}

// About 1777.8 × 1000 for landscape and 562.5 × 1000 for portrait.
QSizeF LayoutEditorGeometry::pictureInPictureTestFrame(VideoOverlayLayoutOrientation orientation)
{
    return layoutShape(orientation) * 1000.0;
}

std::optional<double> LayoutEditorGeometry::lockedAspectK(
    const SessionVideoLayoutWidget &widget, const std::optional<QSizeF> &frame)
{
    if (widget.type != OverlayWidgetType::camera || !frame || frame->width() <= 0 || frame->height() <= 0)
        return std::nullopt;
    const std::optional<double> ratio = widget.cameraConfig.lockedAspectRatio();
    if (!ratio || *ratio <= 0)
        return std::nullopt;
    // Turns a width fraction into the height fraction that keeps the ratio in pixels. In a 1920 ×
    // 1080 frame with ratio 1, k is about 1.778, so width 0.31 gives height 0.551, and both are
    // about 595 pixels.
    return (frame->width() / frame->height()) / *ratio;
}

// Divides by the frame size, so neither side of the frame may be zero.
OverlayBoundsPlacement LayoutEditorGeometry::normalizedRect(const SessionVideoLayoutWidget &widget, const QSizeF &frame)
{
    const OverlayRect rect = resolveWidgetRect(widget, frame.width(), frame.height());
    return {rect.left / frame.width(), rect.top / frame.height(), rect.width / frame.width(), rect.height / frame.height()};
}

QList<OverlayBoundsPlacement> LayoutEditorGeometry::occupiedRects(
    const QList<SessionVideoLayoutWidget> &widgets, const QSizeF &frame, std::optional<int> except)
{
    QList<OverlayBoundsPlacement> rects;
    for (int i = 0; i < widgets.size(); ++i) {
        // An empty optional differs from every index, so without an exception no visible widget is
        // skipped.
        if (widgets[i].visible && i != except)
            rects.append(normalizedRect(widgets[i], frame));
    }
    return rects;
}

QSizeF LayoutEditorGeometry::newReadoutSlotSize(const QSizeF &frame, const OverlayInk &ink)
{
    // A frame with an empty side is replaced by the landscape shape, which also avoids dividing by
    // zero below.
    const QSizeF used = frame.width() > 0 && frame.height() > 0 ? frame : QSizeF(kLandscapeAspect, 1.0);
    const OverlayRect slot = metricReadoutSlotRect(ink, used.width(), used.height());
    return {slot.width / used.width(), slot.height / used.height()};
}

OverlayBoundsPlacement LayoutEditorGeometry::freeReadoutPlacement(
    const QList<OverlayBoundsPlacement> &occupied, const QSizeF &slot)
{
    const double w = slot.width();
    const double h = slot.height();
    double x = (1.0 - w) / 2;
    double y = (1.0 - h) / 2;
    // The next position is checked before the step, so the slot stays inside the frame. If no
    // clear place turns up on this diagonal, the last position is used although it overlaps. A
    // slot of 0.2 × 0.1 starts at 0.4, 0.45 and next tries 0.43, 0.48.
    while (overlapsAny({x, y, w, h}, occupied) && x + w + kReadoutPlacementStep <= 1.0
           && y + h + kReadoutPlacementStep <= 1.0) {
        x += kReadoutPlacementStep;
        y += kReadoutPlacementStep;
    }
    return clamped(x, y, w, h, kReadoutMinSize);
}

OverlayBoundsPlacement LayoutEditorGeometry::placementInsidePanel(
    const OverlayBoundsPlacement &panel, const QList<OverlayBoundsPlacement> &occupied, const QSizeF &slot)
{
    // Leaves one inset on both sides: a panel 0.5 wide takes slots up to 0.46. The small lower
    // limit keeps the size positive in a tiny panel.
    const double w = std::min(slot.width(), std::max(panel.width - kPanelShrink, kSmallestPanelSlot));
    const double h = std::min(slot.height(), std::max(panel.height - kPanelShrink, kSmallestPanelSlot));
    // The tolerance lets a slot that fills the inner width exactly pass despite rounding in the
    // sums.
    const double right = panel.x + panel.width - kPanelInset + kPanelFitTolerance;
    const double bottom = panel.y + panel.height - kPanelInset + kPanelFitTolerance;
    for (double y = panel.y + kPanelInset; y + h <= bottom; y += h + kPanelInset) {
        for (double x = panel.x + kPanelInset; x + w <= right; x += w + kPanelInset) {
            const OverlayBoundsPlacement candidate {x, y, w, h};
            if (!overlapsAny(candidate, occupied))
                return candidate;
        }
    }
    // With no clear slot the first position is used, on top of whatever is there.
    return {panel.x + kPanelInset, panel.y + kPanelInset, w, h};
}

LayoutEditorGeometry::Corner LayoutEditorGeometry::freePictureInPictureCorner(const SessionVideoLayoutDocument &layout)
{
    const QSizeF frame = pictureInPictureTestFrame(layout.orientation);
    QList<OverlayBoundsPlacement> tiles;
    for (const SessionVideoLayoutWidget &widget : layout.widgets) {
        if (widget.type == OverlayWidgetType::camera)
            tiles.append(normalizedRect(widget, frame));
    }
    for (Corner corner : kCorners) {
        if (!overlapsAny(cornerPlacement(corner), tiles))
            return corner;
    }
    return Corner::bottomRight;
}

LayoutEditorGeometry::Corner LayoutEditorGeometry::nextPictureInPictureCorner(const OverlayWidgetPlacement &placement)
{
    const OverlayBoundsPlacement *bounds = boundsOf(placement);
    // A tile counts as sitting in a corner only if its size matches too, so a resized tile goes
    // back to bottomRight.
    if (!bounds || std::abs(bounds->width - kPictureInPictureSize) >= kCornerTolerance
        || std::abs(bounds->height - kPictureInPictureSize) >= kCornerTolerance)
        return Corner::bottomRight;
    for (std::size_t i = 0; i < std::size(kCorners); ++i) {
        const OverlayBoundsPlacement at = cornerPlacement(kCorners[i]);
        // The modulo closes the cycle: topRight at index 3 is followed by index 0, bottomRight.
        if (std::abs(at.x - bounds->x) < kCornerTolerance && std::abs(at.y - bounds->y) < kCornerTolerance)
            return kCorners[(i + 1) % std::size(kCorners)];
    }
    return Corner::bottomRight;
}

} // namespace quintrel
