/*
 * Hashes overlay placements, backgrounds and element configs, and implements the copy and
 * derived-value methods of the camera, track date and intro title configs. Each hash folds its
 * fields into a seed, so it can feed the hash of a whole layout element. Equal values must give
 * equal hashes, which means a field may be hashed only if equality compares it. The copy methods
 * change no existing object: they copy it and overwrite just the fields that were given.
 */
#include "quintrel_core/features/video_overlay/domain/camera_overlay_config.h"
#include "quintrel_core/features/video_overlay/domain/overlay_bounds_placement.h"
#include "quintrel_core/features/video_overlay/domain/overlay_widget_background.h"
#include "quintrel_core/features/video_overlay/domain/overlay_widget_configs.h"

#include <QtCore/QHash>

#include <algorithm>

namespace quintrel {

size_t qHash(const OverlayBoundsPlacement &p, size_t seed) noexcept
{
    return qHashMulti(seed, p.x, p.y, p.width, p.height);
}

size_t qHash(const OverlayWidgetPlacement &placement, size_t seed) noexcept
{
    // Hashing the bounds directly gives a placement the same hash as the bare bounds it holds.
    if (const auto *bounds = boundsOf(placement))
        return qHash(*bounds, seed);
    // Every placement without bounds gets the same hash for a given seed, so telling such values
    // apart is left to equality.
    return qHashMulti(seed, 0x5eed);
}

size_t qHash(const OverlayWidgetBackground &b, size_t seed) noexcept
{
    // The flag keeps an unset radius distinct from a set radius of 0.0, as value_or yields 0.0 for
    // both.
    return qHashMulti(seed, b.visible, b.opacity, b.cornerRadius.has_value(), b.cornerRadius.value_or(0.0));
}

size_t qHash(const CameraOverlayConfig &c, size_t seed) noexcept
{
    return qHashMulti(seed, c.sourceId, int(c.fit), c.mirrorImage, c.rotationQuarterTurns, c.zoomScale, c.panX, c.panY,
                      int(c.aspectMode));
}

size_t qHash(const LapTimeLogOverlayConfig &c, size_t seed) noexcept
{
    return qHashMulti(seed, c.visibleLapCount, c.showTitle);
}

size_t qHash(const RevLightsOverlayConfig &c, size_t seed) noexcept { return qHashMulti(seed, int(c.shape)); }

size_t qHash(const HeartRateOverlayConfig &c, size_t seed) noexcept { return qHashMulti(seed, int(c.mode)); }

size_t qHash(const InputTelemetryOverlayConfig &c, size_t seed) noexcept { return qHashMulti(seed, c.showGear); }

size_t qHash(const TrackDateOverlayConfig &c, size_t seed) noexcept
{
    return qHashMulti(seed, int(c.style), c.showLayoutName, c.showCar, c.showDate, c.showDayOfWeek, int(c.timeMode),
                      int(c.alignment));
}

size_t qHash(const IntroTitleOverlayConfig &c, size_t seed) noexcept
{
    return qHashMulti(seed, c.showLayoutName, c.showCar, c.showDate, c.showDayOfWeek, int(c.timeMode),
                      c.durationSeconds);
}

CameraOverlayConfig CameraOverlayConfig::copyWith(const Changes &changes) const
{
    CameraOverlayConfig next = *this;
    if (changes.sourceId)
        next.sourceId = *changes.sourceId;
    if (changes.fit)
        next.fit = *changes.fit;
    // The test asks whether a value was given, not whether it is true: an engaged false turns
    // mirroring off.
    if (changes.mirrorImage)
        next.mirrorImage = *changes.mirrorImage;
    if (changes.rotationQuarterTurns)
        next.rotationQuarterTurns = *changes.rotationQuarterTurns;
    // The zoom is stored as given; the limits apply when effectiveZoomScale reads it.
    if (changes.zoomScale)
        next.zoomScale = *changes.zoomScale;
    if (changes.panX)
        next.panX = *changes.panX;
    if (changes.panY)
        next.panY = *changes.panY;
    return next;
}

double CameraOverlayConfig::effectiveZoomScale() const
{
    // NaN falls to the lower limit rather than through the clamp.
    if (!(zoomScale >= kMinZoomScale))
        return kMinZoomScale;
    // Positive infinity ends here as kMaxZoomScale.
    return std::min(zoomScale, kMaxZoomScale);
}

// The zoom is judged after limiting, the pans raw; a NaN pan counts as framing because NaN differs
// from 0.0.
bool CameraOverlayConfig::hasFraming() const { return effectiveZoomScale() != 1.0 || panX != 0.0 || panY != 0.0; }

// Width over height: about 1.78 for landscape, 0.5625 for portrait, none when the box is free.
std::optional<double> CameraOverlayConfig::lockedAspectRatio() const
{
    switch (aspectMode) {
    case CameraBoxAspect::landscape: return 16.0 / 9.0;
    case CameraBoxAspect::portrait: return 9.0 / 16.0;
    case CameraBoxAspect::free: break;
    }
    return std::nullopt;
}

TrackDateOverlayConfig TrackDateOverlayConfig::copyWith(const Changes &changes) const
{
    TrackDateOverlayConfig next = *this;
    if (changes.style)
        next.style = *changes.style;
    if (changes.showLayoutName)
        next.showLayoutName = *changes.showLayoutName;
    if (changes.showCar)
        next.showCar = *changes.showCar;
    if (changes.showDate)
        next.showDate = *changes.showDate;
    if (changes.showDayOfWeek)
        next.showDayOfWeek = *changes.showDayOfWeek;
    if (changes.timeMode)
        next.timeMode = *changes.timeMode;
    if (changes.alignment)
        next.alignment = *changes.alignment;
    return next;
}

IntroTitleOverlayConfig IntroTitleOverlayConfig::copyWith(const Changes &changes) const
{
    IntroTitleOverlayConfig next = *this;
    if (changes.showLayoutName)
        next.showLayoutName = *changes.showLayoutName;
    if (changes.showCar)
        next.showCar = *changes.showCar;
    if (changes.showDate)
        next.showDate = *changes.showDate;
    if (changes.showDayOfWeek)
        next.showDayOfWeek = *changes.showDayOfWeek;
    if (changes.timeMode)
        next.timeMode = *changes.timeMode;
    // No range check: a given 20 is stored as 20, although kMaxDurationSeconds is 15.
    if (changes.durationSeconds)
        next.durationSeconds = *changes.durationSeconds;
    return next;
}

} // namespace quintrel
