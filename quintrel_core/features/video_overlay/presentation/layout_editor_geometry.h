#pragma once

#include "quintrel_core/features/video_overlay/domain/overlay_bounds_placement.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"

#include <QtCore/QList>
#include <QtCore/QSizeF>
#include <QtCore/QStringView>

#include <optional>

namespace quintrel {

// The pure rules of the layout editor: clamping, aspect locks, snapping, free space for new
// readouts and picture-in-picture corners. Placements are fractions of the frame.
struct LayoutEditorGeometry {
    static constexpr double kSnapGrid = 0.02;
    static constexpr double kReadoutSizeStep = 0.005;
    static constexpr double kMinSize = 0.04;
    static constexpr double kReadoutMinSize = 0.01;
    static constexpr double kReadoutPlacementStep = 0.03;
    static constexpr double kPanelInset = 0.02;
    static constexpr double kPanelShrink = 0.04;
    static constexpr double kSmallestPanelSlot = 0.01;
    static constexpr double kPanelFitTolerance = 1e-9;
    static constexpr double kPictureInPictureSize = 0.31;
    static constexpr double kCornerTolerance = 0.001;

    enum class Corner { bottomRight, bottomLeft, topLeft, topRight };
    static QStringView cornerName(Corner corner);
    static OverlayBoundsPlacement cornerPlacement(Corner corner);

    // Width and height limited to [minSize, 1], then the position kept inside the frame.
    static OverlayBoundsPlacement clamped(double x, double y, double width, double height, double minSize = kMinSize);
    // A box of height width × k (k = frame aspect / locked ratio) that fits the frame.
    static OverlayBoundsPlacement fitToAspect(double x, double y, double width, double k);
    // To the nearest multiple of step, halves away from zero.
    static double snapped(double value, double step);
    // Shared interior only: touching rectangles do not overlap.
    static bool overlaps(const OverlayBoundsPlacement &a, const OverlayBoundsPlacement &b);
    static bool overlapsAny(const OverlayBoundsPlacement &rect, const QList<OverlayBoundsPlacement> &others);

    static double minSizeFor(OverlayWidgetType type);
    static bool resizesWidthOnly(OverlayWidgetType type);
    static bool isCameraGroup(OverlayWidgetType type) { return type == OverlayWidgetType::camera; }
    // Used where no frame is known: 16/9 × 1 for landscape, 9/16 × 1 for portrait.
    static QSizeF layoutShape(VideoOverlayLayoutOrientation orientation);
    // The frame camera tiles are resolved at when their corners are tested.
    static QSizeF pictureInPictureTestFrame(VideoOverlayLayoutOrientation orientation);
    // None without a locked camera ratio or a usable frame.
    static std::optional<double> lockedAspectK(const SessionVideoLayoutWidget &widget, const std::optional<QSizeF> &frame);

    static OverlayBoundsPlacement normalizedRect(const SessionVideoLayoutWidget &widget, const QSizeF &frame);
    // Rectangles of the visible elements, except the one at `except`.
    static QList<OverlayBoundsPlacement> occupiedRects(
        const QList<SessionVideoLayoutWidget> &widgets, const QSizeF &frame, std::optional<int> except = std::nullopt);
    // Normalised height and width of a new readout slot.
    static QSizeF newReadoutSlotSize(const QSizeF &frame, const OverlayInk &ink);
    // From the middle of the frame down and right in steps until the slot is clear.
    static OverlayBoundsPlacement freeReadoutPlacement(const QList<OverlayBoundsPlacement> &occupied, const QSizeF &slot);
    // Rows from the panel's top left; the first slot clear of the others.
    static OverlayBoundsPlacement placementInsidePanel(
        const OverlayBoundsPlacement &panel, const QList<OverlayBoundsPlacement> &occupied, const QSizeF &slot);
    // The first corner no camera tile covers (visible or not), else bottomRight.
    static Corner freePictureInPictureCorner(const SessionVideoLayoutDocument &layout);
    // The corner after the one this tile sits in; bottomRight for a tile in none.
    static Corner nextPictureInPictureCorner(const OverlayWidgetPlacement &placement);
};

} // namespace quintrel
