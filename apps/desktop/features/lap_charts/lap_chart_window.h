#pragma once

#include <optional>

namespace quintrel {

// The visible part of the charts' shared axis, as fractions of the subject lap (0 at the start,
// 1 at the finish); the full window is (0, 1).
struct LapChartWindow {
    static constexpr double kMinimumSpan = 0.02;

    double start = 0;
    double end = 1;

    double span() const { return end - start; }
    bool isFull() const { return start <= 0 && end >= 1; }
    // (x − start) / span, unclamped; none for no x or an empty window.
    std::optional<double> project(std::optional<double> x) const;
    // Inside the window less 2 % of its span at each end.
    bool holds(double x) const;
    LapChartWindow centredOn(double x) const;
    // The span times the factor (kept within 0.02..1), the focus staying where it is on screen.
    LapChartWindow zoomed(double factor, double focus) const;

    bool operator==(const LapChartWindow &) const = default;
};

// The cursor's x in pixels, or none without a cursor or for an empty window.
std::optional<double> lapChartCursorX(std::optional<double> cursorFraction, const LapChartWindow &window, double width);

} // namespace quintrel
