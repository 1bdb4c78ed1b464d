/*
 * Derives what the rest of the feature needs from a clip's stored fields: its sync status,
 * framing, frame shape and length, plus edited copies and an ordering of clips. Nothing here
 * alters a segment in place; copyWith and the sort work on copies. Sync sources are first sorted
 * into overlapping groups, and the status then follows from the clip's source, the restorable
 * automatic source and the camera, in that order.
 */
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtCore/QHash>

#include <algorithm>

namespace quintrel {

namespace SessionVideoSyncSources {

// The two predicates below widen this set, one by soundMatch and one by manual. None includes
// captureWindow, so syncSourceIsAutomatic adds it itself.
bool isMeasured(QStringView name) { return name == chirp || name == goproGps || name == rpm; }

bool isMeasuredRecording(QStringView name) { return isMeasured(name) || name == soundMatch; }

bool isSoundMatchReference(QStringView name) { return isMeasured(name) || name == manual; }

} // namespace SessionVideoSyncSources

SessionVideoClipSyncStatus sessionVideoClipSyncStatusFor(const std::optional<QString> &syncSource,
    const std::optional<QString> &restorableAutoSyncSource, const QString &sourceId)
{
    namespace S = SessionVideoSyncSources;
    // A source not listed here, such as soundMatch, falls through to the restorable one:
    // soundMatch with a restorable chirp reports autoMeasured.
    if (syncSource) {
        if (S::isMeasured(syncSource))
            return SessionVideoClipSyncStatus::autoMeasured;
        if (*syncSource == S::manual)
            return SessionVideoClipSyncStatus::manual;
        if (*syncSource == S::captureWindow)
            return SessionVideoClipSyncStatus::estimated;
        if (*syncSource == S::phoneClock)
            return SessionVideoClipSyncStatus::nativelyAligned;
    }
    if (S::isMeasured(restorableAutoSyncSource))
        return SessionVideoClipSyncStatus::autoMeasured;
    if (restorableAutoSyncSource && *restorableAutoSyncSource == S::captureWindow)
        return SessionVideoClipSyncStatus::estimated;
    // With no usable source left, the camera decides: phone footage counts as aligned by itself,
    // other footage as unsynced.
    return CameraSourceIds::isPhone(sourceId) ? SessionVideoClipSyncStatus::nativelyAligned
                                              : SessionVideoClipSyncStatus::unsynced;
}

// An empty field in Changes means "keep", so it cannot be used to erase a value; the clear flags
// do that. Fields not handled here, such as sourceId, carry over unchanged.
SessionVideoSegment SessionVideoSegment::copyWith(const Changes &c) const
{
    SessionVideoSegment next = *this;
    const auto keep = [](auto &field, const auto &given) {
        if (given)
            field = *given;
    };
    keep(next.localPath, c.localPath);
    keep(next.groupId, c.groupId);
    keep(next.chapterIndex, c.chapterIndex);
    keep(next.sessionStartMs, c.sessionStartMs);
    keep(next.sessionEndMs, c.sessionEndMs);
    keep(next.rotationQuarterTurns, c.rotationQuarterTurns);
    keep(next.zoomScale, c.zoomScale);
    keep(next.panX, c.panX);
    keep(next.panY, c.panY);
    keep(next.mirrorImage, c.mirrorImage);
    if (c.captureStartedAt)
        next.captureStartedAt = c.captureStartedAt;
    if (c.durationMs)
        next.durationMs = c.durationMs;
    if (c.syncOffsetMs)
        next.syncOffsetMs = c.syncOffsetMs;
    if (c.syncSource)
        next.syncSource = c.syncSource;
    if (c.autoSyncOffsetMs)
        next.autoSyncOffsetMs = c.autoSyncOffsetMs;
    if (c.autoSyncSource)
        next.autoSyncSource = c.autoSyncSource;
    if (c.summaryAlignmentId)
        next.summaryAlignmentId = c.summaryAlignmentId;
    if (c.format)
        next.format = c.format;
    // Clearing comes last, so a clear flag wins over a new value given in the same Changes.
    if (c.clearSyncOffset)
        next.syncOffsetMs.reset();
    if (c.clearSummaryAlignmentId)
        next.summaryAlignmentId.reset();
    if (c.clearFootageStart)
        next.footageStart.reset();
    return next;
}

double SessionVideoSegment::effectiveZoomScale() const
{
    // NaN from a hand-edited file would otherwise pass through clamp.
    if (!(zoomScale == zoomScale))
        return 1.0;
    // Stored values outside the range are bounded on reading: 0.5 acts as 1 and 12 as 8.
    return std::clamp(zoomScale, 1.0, 8.0);
}

// Uses the bounded zoom, so a stored 0.5 without panning is no framing. Rotation and mirroring do
// not count.
bool SessionVideoSegment::hasFraming() const { return effectiveZoomScale() != 1.0 || panX != 0.0 || panY != 0.0; }

// An end before the start gives 0 instead of a negative length.
qint64 SessionVideoSegment::sessionDurationMs() const { return std::max<qint64>(0, sessionEndMs - sessionStartMs); }

std::optional<double> SessionVideoSegment::frameAspect() const
{
    if (!format || !format->displayWidth || !format->displayHeight || *format->displayWidth <= 0
        || *format->displayHeight <= 0)
        return std::nullopt;
    const double width = static_cast<double>(*format->displayWidth);
    const double height = static_cast<double>(*format->displayHeight);
    // An odd number of quarter turns swaps the sides: 1920 by 1080 turned once gives 0.5625.
    // Comparing with 0 also covers negative turns, since -1 % 2 is -1 in C++.
    return (rotationQuarterTurns % 2 != 0) ? height / width : width / height;
}

bool SessionVideoSegment::syncSourceIsAutomatic() const
{
    return SessionVideoSyncSources::isMeasured(syncSource)
        || (syncSource && *syncSource == SessionVideoSyncSources::captureWindow);
}

std::optional<QString> SessionVideoSegment::restorableAutoSyncSource() const
{
    if (autoSyncSource)
        return autoSyncSource;
    // Without a stored automatic source, the clip's own source serves if it is automatic; a manual
    // clip then has nothing to restore.
    if (syncSourceIsAutomatic())
        return syncSource;
    return std::nullopt;
}

SessionVideoClipSyncStatus SessionVideoSegment::clipSyncStatus() const
{
    return sessionVideoClipSyncStatusFor(syncSource, restorableAutoSyncSource(), sourceId);
}

QList<SessionVideoSegment> sessionVideoSegmentsInArrivalOrder(
    const QStringList &clipOrder, const QList<SessionVideoSegment> &clips)
{
    if (clipOrder.isEmpty() || clips.size() < 2)
        return clips;
    // A group listed more than once ranks by its last place: arrivals append again.
    QHash<QString, qsizetype> rank;
    for (qsizetype i = 0; i < clipOrder.size(); ++i)
        rank.insert(clipOrder[i], i);
    // Groups missing from clipOrder rank behind all listed ones.
    const auto rankOf = [&](const SessionVideoSegment &clip) { return rank.value(clip.groupId, clipOrder.size()); };
    QList<SessionVideoSegment> ordered = clips;
    // Stability keeps clips of equal rank, such as chapters of one group, in their incoming order.
    // With order a, b, a and clips a1, b1, c1, a2 the ranks are 2, 1, 3, 2, giving b1, a1, a2, c1.
    std::stable_sort(ordered.begin(), ordered.end(),
        [&](const SessionVideoSegment &a, const SessionVideoSegment &b) { return rankOf(a) < rankOf(b); });
    return ordered;
}

} // namespace quintrel
