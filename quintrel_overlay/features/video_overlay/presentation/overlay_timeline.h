#pragma once

namespace quintrel {

// Which frame time scrolling traces follow: the telemetry time on screen, the video time in
// an export.
enum class OverlayTraceClock { telemetry, video };

// Whether the intro title fades on the footage timeline or stays, as in layout previews.
enum class OverlayTimelineMode { exportTimeline, design };

} // namespace quintrel
