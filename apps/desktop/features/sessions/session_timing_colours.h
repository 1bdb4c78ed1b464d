#pragma once

#include <QtGui/QRgb>

namespace quintrel {

// Timing colours of every lap and sector display: an all-time best of the layout, a session or
// day best, a timed lap that is neither, an outlier lap.
inline constexpr QRgb kTimingAllTimeBest = 0xFFC084FC;
inline constexpr QRgb kTimingSessionBest = 0xFF6EE7B7;
inline constexpr QRgb kTimingOtherLap = 0xFFFDE047;
inline constexpr QRgb kTimingOutlier = 0xFFF5A623;

} // namespace quintrel
