#pragma once

#include <QtCore/QHashFunctions>

#include <optional>

namespace quintrel {

// The backing plate of an element.
struct OverlayWidgetBackground {
    static constexpr double kDefaultOpacity = 0.74;

    bool visible = true;
    double opacity = kDefaultOpacity; // 0..1
    // 0..0.5 of the shorter side of the element's rectangle; replaces the painter's own radius.
    std::optional<double> cornerRadius;

    bool isDefault() const { return visible && opacity == kDefaultOpacity && !cornerRadius; }
    bool operator==(const OverlayWidgetBackground &) const = default;
};

size_t qHash(const OverlayWidgetBackground &background, size_t seed = 0) noexcept;

} // namespace quintrel
