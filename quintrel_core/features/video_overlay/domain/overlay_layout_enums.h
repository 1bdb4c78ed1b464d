#pragma once

#include "quintrel_core/features/video_overlay/domain/overlay_wire_name.h"

namespace quintrel {

// The time a track/date card or intro title shows: none, the session's start, or a running clock.
enum class OverlayTrackTimeMode { off, startTime, liveClock };
enum class OverlayTextAlignment { left, center, right };
enum class TrackDateOverlayStyle { card, pill };
// How footage fills a camera tile.
enum class CameraOverlayFit { cover, contain };
// Aspect lock of a camera element's box.
enum class CameraBoxAspect { free, landscape, portrait };
enum class HeartRateOverlayMode { full, mini };
enum class RevLightsLedShape { rectangle, circle };
// scaled: type size follows the element's size against its kind's formula rectangle;
// fitted: the text is fitted into the box.
enum class MetricReadoutSizing { scaled, fitted };
enum class SectorOverlayBenchmark { sessionBest };

template <>
struct OverlayWireNames<OverlayTrackTimeMode> {
    static constexpr std::array<QStringView, 3> names{u"off", u"startTime", u"liveClock"};
};
template <>
struct OverlayWireNames<OverlayTextAlignment> {
    static constexpr std::array<QStringView, 3> names{u"left", u"center", u"right"};
};
template <>
struct OverlayWireNames<TrackDateOverlayStyle> {
    static constexpr std::array<QStringView, 2> names{u"card", u"pill"};
};
template <>
struct OverlayWireNames<CameraOverlayFit> {
    static constexpr std::array<QStringView, 2> names{u"cover", u"contain"};
};
template <>
struct OverlayWireNames<CameraBoxAspect> {
    static constexpr std::array<QStringView, 3> names{u"free", u"landscape", u"portrait"};
};
template <>
struct OverlayWireNames<HeartRateOverlayMode> {
    static constexpr std::array<QStringView, 2> names{u"full", u"mini"};
};
template <>
struct OverlayWireNames<RevLightsLedShape> {
    static constexpr std::array<QStringView, 2> names{u"rectangle", u"circle"};
};
template <>
struct OverlayWireNames<MetricReadoutSizing> {
    static constexpr std::array<QStringView, 2> names{u"scaled", u"fitted"};
};
template <>
struct OverlayWireNames<SectorOverlayBenchmark> {
    static constexpr std::array<QStringView, 1> names{u"sessionBest"};
};

// Unlike the other lookups these never give none.
inline CameraBoxAspect cameraBoxAspectFromWireName(QStringView name)
{
    return overlayFromWireName<CameraBoxAspect>(name).value_or(CameraBoxAspect::free);
}
inline MetricReadoutSizing metricReadoutSizingFromWireName(QStringView name)
{
    return name == u"fitted" ? MetricReadoutSizing::fitted : MetricReadoutSizing::scaled;
}

} // namespace quintrel
