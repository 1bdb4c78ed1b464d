/*
 * Orders the clips of a session by the position of their clip group in a given order, keeping the
 * given sequence within a group.
 */
#include "quintrel_core/features/session/domain/session_video_segment.h"

#include <algorithm>

namespace quintrel {

QList<SessionVideoSegment> sessionVideoSegmentsInArrivalOrder(const QStringList &clipOrder,
                                                              const QList<SessionVideoSegment> &clips)
{
    if (clipOrder.isEmpty() || clips.size() < 2)
        return clips;
    const auto rank = [&](const SessionVideoSegment &clip) {
        const qsizetype at = clipOrder.indexOf(clip.clipGroupId);
        return at < 0 ? clipOrder.size() : at;
    };
    QList<SessionVideoSegment> ordered = clips;
    // With the order [B, A], clips A1, C1, B1, A2 get ranks 1, 2, 0, 1 and come out as B1, A1, A2,
    // C1.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const SessionVideoSegment &a, const SessionVideoSegment &b) { return rank(a) < rank(b); });
    return ordered;
}

} // namespace quintrel
