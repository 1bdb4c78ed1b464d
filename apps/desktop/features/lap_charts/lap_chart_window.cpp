/*
 * Computes windows onto the shared 0..1 axis and places positions inside them: one path maps a lap
 * fraction to a window fraction and then to pixels, the others return a moved or resized window,
 * shifted where needed to stay within 0..1.
 */
#include "apps/desktop/features/lap_charts/lap_chart_window.h"

#include <algorithm>

namespace quintrel {

std::optional<double> LapChartWindow::project(std::optional<double> x) const
{
    if (!x || !(span() > 0))
        return std::nullopt;
    return (*x - start) / span();
}

bool LapChartWindow::holds(double x) const
{
    const double margin = 0.02 * span();
    return start + margin <= x && x <= end - margin;
}

LapChartWindow LapChartWindow::centredOn(double x) const
{
    const double width = span();
    double s = x - width / 2;
    if (s < 0)
        s = 0;
    if (s + width > 1)
        s = 1 - width;
    return {s, s + width};
}

LapChartWindow LapChartWindow::zoomed(double factor, double focus) const
{
    // Window 0.2..0.6, factor 0.5, focus 0.3: n is 0.2 and s 0.25, so the focus stays a quarter of
    // the way in.
    const double width = span();
    const double n = std::clamp(factor * width, kMinimumSpan, 1.0);
    const double s = width > 0 ? focus - (focus - start) * n / width : focus - n / 2;
    LapChartWindow out = s < 0 ? LapChartWindow{0, n} : LapChartWindow{s, s + n};
    if (out.end > 1)
        out = {1 - n, 1};
    return out;
}

std::optional<double> lapChartCursorX(std::optional<double> cursorFraction, const LapChartWindow &window, double width)
{
    const auto p = window.project(cursorFraction);
    if (!p)
        return std::nullopt;
    return *p * width;
}

} // namespace quintrel
