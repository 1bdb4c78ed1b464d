#pragma once

#include <QtCore/QHashFunctions>

#include <variant>

namespace quintrel {

// Where an element sits on a layout, in the layout's normalised frame coordinates: x and width
// are fractions of the output width, y and height of its height; x and y the top-left corner.
// Built without clamping: callers keep 0 <= x, y <= 1 and 0 < width <= 1 - x, 0 < height <= 1 - y.
struct OverlayBoundsPlacement {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // Compared as floating-point numbers: a NaN coordinate equals nothing.
    bool operator==(const OverlayBoundsPlacement &) const = default;
};

// The element's rectangle follows from its kind and the output size; all of these are equal.
struct OverlayFormulaPlacement {
    bool operator==(const OverlayFormulaPlacement &) const = default;
};

using OverlayWidgetPlacement = std::variant<OverlayBoundsPlacement, OverlayFormulaPlacement>;

inline const OverlayBoundsPlacement *boundsOf(const OverlayWidgetPlacement &placement)
{
    return std::get_if<OverlayBoundsPlacement>(&placement);
}
inline bool isFormulaPlacement(const OverlayWidgetPlacement &placement)
{
    return std::holds_alternative<OverlayFormulaPlacement>(placement);
}

size_t qHash(const OverlayBoundsPlacement &placement, size_t seed = 0) noexcept;
size_t qHash(const OverlayWidgetPlacement &placement, size_t seed = 0) noexcept;

} // namespace quintrel
