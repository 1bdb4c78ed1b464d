#pragma once

#include <QtCore/QRect>
#include <QtCore/QSize>

#include <optional>

namespace quintrel {

struct HostWindowPlacement {
    QRect frame;
    QSize minimumSize;
    bool operator==(const HostWindowPlacement &) const = default;
};

inline constexpr QPoint kHostWindowOrigin {10, 10};
inline constexpr QSize kHostWindowSize {1440, 900};
inline constexpr QSize kHostWindowMinimumSize {900, 600};

// The first placement of the main window: origin and size in 96-per-inch pixels, scaled
// (truncated toward zero) and fitted into the work area when there is one; the minimum size
// scaled the same way and never larger than the work area.
HostWindowPlacement placeHostWindow(double scale, const std::optional<QRect> &workArea,
    QPoint origin = kHostWindowOrigin, QSize size = kHostWindowSize);

} // namespace quintrel
