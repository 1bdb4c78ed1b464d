#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QDateTime>

#include <vector>

namespace quintrel {

// The day's time scale: from the first start's whole hour to the last end rounded up to a whole
// hour, at least one hour long.
struct SessionDayTimelineScale {
    QDateTime start;
    QDateTime end;

    static SessionDayTimelineScale of(const std::vector<SessionRecordingSummary> &chronological);
    double fraction(const QDateTime &at) const;
    qint64 spanMs() const { return start.msecsTo(end); }
    bool operator==(const SessionDayTimelineScale &) const = default;
};

// A session's end on the scale: its stop when after its start, else its start.
QDateTime sessionTimelineEnd(const SessionRecordingSummary &session);

struct SessionTimelineBlock {
    double left = 0;
    double width = 0;
    bool operator==(const SessionTimelineBlock &) const = default;
};

// One lane for all sessions (earliest first) across width: no block starts before the previous
// one ends, blocks pushed past the end are pulled back, none starts before 0, and every block is
// at least min(width / n, 10) wide.
std::vector<SessionTimelineBlock> packSessionTimelineBlocks(
    const std::vector<SessionRecordingSummary> &chronological, const SessionDayTimelineScale &scale, double width);

// Mirrored for right to left.
SessionTimelineBlock mirroredTimelineBlock(const SessionTimelineBlock &block, double width);

// Hours between time labels so that labels stand at least labelWidth apart.
int sessionTimelineLabelStepHours(const SessionDayTimelineScale &scale, double width, double labelWidth);

} // namespace quintrel
