/*
 * Copies an export spec with a few fields replaced, and compares two specs by value. The
 * comparison is written out by hand because a std::function cannot be compared with another and
 * the track text needs helpers of its own. A new field takes part in equality only once it is
 * listed in operator==.
 */
#include "quintrel_core/features/video_export/domain/session_video_export_spec.h"

namespace quintrel {

namespace {

// The track clock computes its labels lazily; two clocks are alike when they cover the same seconds
// with the same labels at both ends.
bool exportSpecClocksEqual(const std::optional<SessionVideoTrackClock> &a, const std::optional<SessionVideoTrackClock> &b)
{
    // Two missing clocks are equal; a missing one and a present one are not.
    if (!a || !b)
        return !a && !b;
    if (a->firstSecond() != b->firstSecond() || a->count() != b->count())
        return false;
    // An empty clock has no first or last label to ask for, so the count is tested before the
    // labels. Labels between the two ends are not compared.
    return a->count() == 0 || (a->labelAtIndex(0) == b->labelAtIndex(0) && a->labelAtIndex(a->count() - 1) == b->labelAtIndex(b->count() - 1));
}

bool exportSpecTrackTextsEqual(const std::optional<SessionVideoTrackOverlayText> &a,
                               const std::optional<SessionVideoTrackOverlayText> &b)
{
    if (!a || !b)
        return !a && !b;
    const auto &da = a->trackDate;
    const auto &db = b->trackDate;
    // Past this test both dates are present or both are missing, so checking da alone is enough to
    // read db as well. The intro titles below follow the same pattern.
    if (bool(da) != bool(db))
        return false;
    if (da
        && (da->trackName != db->trackName || da->layoutName != db->layoutName || da->carName != db->carName
            || da->date != db->date || da->startTime != db->startTime || !exportSpecClocksEqual(da->clock, db->clock)))
        return false;
    const auto &ia = a->introTitle;
    const auto &ib = b->introTitle;
    if (bool(ia) != bool(ib))
        return false;
    return !ia || (ia->title == ib->title && ia->subtitle == ib->subtitle && ia->dateLine == ib->dateLine);
}

} // namespace

SessionVideoExportSpec SessionVideoExportSpec::copyWith(const Changes &changes) const
{
    SessionVideoExportSpec copy = *this;
    // The path is copied as an optional, so a change can set it but cannot put it back to none.
    if (changes.audioMixPath)
        copy.audioMixPath = changes.audioMixPath;
    // An empty list that is given still replaces the frames; only a missing one keeps them.
    if (changes.mapboxChaseFrames)
        copy.mapboxChaseFrames = *changes.mapboxChaseFrames;
    if (changes.preferHevc)
        copy.preferHevc = *changes.preferHevc;
    return copy;
}

bool SessionVideoExportSpec::operator==(const SessionVideoExportSpec &other) const
{
    return sourcePath == other.sourcePath && fileName == other.fileName && clipStartMs == other.clipStartMs
           && clipEndMs == other.clipEndMs && offsetMs == other.offsetMs && frames == other.frames
           && route == other.route && outline == other.outline && primaryVideoSources == other.primaryVideoSources
           && joinTransitions == other.joinTransitions && cameraSources == other.cameraSources
           && heartRatePreRoll == other.heartRatePreRoll && inputPreRoll == other.inputPreRoll
           && layoutPayload == other.layoutPayload && inputTelemetryLabel == other.inputTelemetryLabel
           && heartRateShortLabel == other.heartRateShortLabel && peakHeartRateLabel == other.peakHeartRateLabel
           && lapTimeLogLabel == other.lapTimeLogLabel && exportSpecTrackTextsEqual(trackText, other.trackText)
           && carMaxRpm == other.carMaxRpm && mapboxChaseFrames == other.mapboxChaseFrames
           && preferHevc == other.preferHevc && audioMixPath == other.audioMixPath && audioWindows == other.audioWindows
           && portraitLayout == other.portraitLayout && mainCameraPicture == other.mainCameraPicture
           && mainCameraPanX == other.mainCameraPanX && mainCameraPanY == other.mainCameraPanY
           && mainCameraZoomScale == other.mainCameraZoomScale;
}

} // namespace quintrel
