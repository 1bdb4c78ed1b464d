/*
 * Changes the mirroring, rotation or framing of one clip group and returns the applied value with
 * a new segment list. The public functions look up the group's first chapter, settle the value,
 * and pass it to clipTransformApplied, which writes it to the whole group.
 */
#include "quintrel_core/features/session_video/domain/session_video_clip_transform.h"

#include <algorithm>

namespace quintrel {

namespace {

// Returns a pointer into the given list, or null if the group is absent; it is valid only while
// that list lives unchanged.
const SessionVideoSegment *clipTransformFirstChapter(const QList<SessionVideoSegment> &segments, const QString &groupId)
{
    const auto first = std::find_if(
        segments.begin(), segments.end(), [&](const SessionVideoSegment &s) { return s.groupId == groupId; });
    return first == segments.end() ? nullptr : &*first;
}

QList<SessionVideoSegment> clipTransformApplied(
    const QList<SessionVideoSegment> &segments, const QString &groupId, const SessionVideoSegment::Changes &changes)
{
    QList<SessionVideoSegment> out;
    out.reserve(segments.size());
    for (const SessionVideoSegment &segment : segments)
        out.append(segment.groupId == groupId ? segment.copyWith(changes) : segment);
    return out;
}

} // namespace

std::optional<std::pair<bool, QList<SessionVideoSegment>>> toggleSessionVideoClipMirror(
    const QString &groupId, const QList<SessionVideoSegment> &segments)
{
    const SessionVideoSegment *first = clipTransformFirstChapter(segments, groupId);
    if (!first)
        return std::nullopt;
    // Only the first chapter decides, so a mixed group becomes uniform: with false then true
    // stored, both end up true.
    const bool mirror = !first->mirrorImage;
    return std::pair {mirror, clipTransformApplied(segments, groupId, {.mirrorImage = mirror})};
}

// A stored 3 wraps to 0. Since % keeps the sign of a negative number, a stored -3 first gives -2,
// and adding 4 before the second % turns that into 2.
std::optional<std::pair<qint64, QList<SessionVideoSegment>>> rotateSessionVideoClip(
    const QString &groupId, const QList<SessionVideoSegment> &segments)
{
    const SessionVideoSegment *first = clipTransformFirstChapter(segments, groupId);
    if (!first)
        return std::nullopt;
    // A stored value outside 0..3 still lands in range.
    const qint64 turns = (((first->rotationQuarterTurns + 1) % 4) + 4) % 4;
    return std::pair {turns, clipTransformApplied(segments, groupId, {.rotationQuarterTurns = turns})};
}

std::optional<std::pair<SessionVideoClipFraming, QList<SessionVideoSegment>>> frameSessionVideoClip(
    const SessionVideoClipFraming &framing, const QString &groupId, const QList<SessionVideoSegment> &segments)
{
    // Only checks that the group exists; unlike mirroring and rotation, the new framing does not
    // build on the stored one.
    if (!clipTransformFirstChapter(segments, groupId))
        return std::nullopt;
    // NaN zoom is treated as the lowest zoom rather than stored.
    const double zoom = framing.zoomScale >= 1.0 ? std::min(framing.zoomScale, 8.0) : 1.0;
    // The caller gets back the limited zoom, not its request: 12 is returned and stored as 8, and
    // 0.5 as 1.
    const SessionVideoClipFraming applied {framing.panX, framing.panY, zoom};
    return std::pair {applied,
        clipTransformApplied(segments, groupId, {.panX = applied.panX, .panY = applied.panY, .zoomScale = zoom})};
}

} // namespace quintrel
