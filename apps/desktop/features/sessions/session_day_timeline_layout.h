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

// The strip's sizes for a text scale: the scale clamped to 1 to 3 multiplies every band,
// button, block and label width, and the text.
struct SessionDayTimelineMetrics {
    double factor = 1;
    double labelBand = 15;
    double blockBand = 28;
    double tickBand = 19;
    double labelWidth = 48;
    double stepButton = 28;
    double stepIcon = 18;
    double currentBlock = 24;
    double hoveredBlock = 18;
    double otherBlock = 12;
    double tickMark = 4;
    double textSize = 11;

    static SessionDayTimelineMetrics of(double textScale);
    double scaled(double size) const { return size * factor; }
    bool operator==(const SessionDayTimelineMetrics &) const = default;
};

// Hours between time labels so that labels stand at least labelWidth apart.
int sessionTimelineLabelStepHours(const SessionDayTimelineScale &scale, double width, double labelWidth);

} // namespace quintrel
