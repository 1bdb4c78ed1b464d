#pragma once

namespace quintrel {

// Where an element sits on a layout, in the layout's normalised frame coordinates.
struct OverlayBoundsPlacement {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // Compared as floating-point numbers: a NaN coordinate equals nothing.
    bool operator==(const OverlayBoundsPlacement &) const = default;
};

} // namespace quintrel
