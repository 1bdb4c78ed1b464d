/*
 * Lays out a day's sessions as blocks along a time axis. The scale spans whole hours around the
 * sessions and turns times into fractions of the width; packing then gives each block a usable
 * width and moves blocks apart where they would overlap.
 */
#include "apps/desktop/features/sessions/session_day_timeline_layout.h"

#include <algorithm>
#include <cmath>

namespace quintrel {
namespace {

QDateTime timelineWholeHour(const QDateTime &at)
{
    QDateTime hour = at;
    hour.setTime(QTime(at.time().hour(), 0));
    return hour;
}

} // namespace

QDateTime sessionTimelineEnd(const SessionRecordingSummary &session)
{
    // A session with no valid stop, or one not after its start, counts as ending where it starts.
    if (session.stoppedAt.isValid() && session.stoppedAt > session.startedAt)
        return session.stoppedAt;
    return session.startedAt;
}

SessionDayTimelineScale SessionDayTimelineScale::of(const std::vector<SessionRecordingSummary> &chronological)
{
    if (chronological.empty())
        return {};
    QDateTime earliest = chronological.front().startedAt;
    QDateTime latestEnd = sessionTimelineEnd(chronological.front());
    for (const SessionRecordingSummary &s : chronological) {
        earliest = std::min(earliest, s.startedAt);
        // A long early session may end after a later one, so the ends of all sessions are
        // compared.
        latestEnd = std::max(latestEnd, sessionTimelineEnd(s));
    }
    SessionDayTimelineScale scale{timelineWholeHour(earliest), timelineWholeHour(latestEnd)};
    // Sessions from 09:20 to 16:45 give 09:00 to 17:00, while an end at exactly 16:00 stays.
    if (scale.end < latestEnd)
        scale.end = scale.end.addSecs(3600);
    // A lone session at 10:00 without a stop would give an empty scale, so it becomes 10:00 to
    // 11:00.
    if (scale.end <= scale.start)
        scale.end = scale.start.addSecs(3600);
    return scale;
}

double SessionDayTimelineScale::fraction(const QDateTime &at) const
{
    const qint64 span = spanMs();
    if (span <= 0)
        return 0;
    return std::clamp(double(start.msecsTo(at)) / double(span), 0.0, 1.0);
}

std::vector<SessionTimelineBlock> packSessionTimelineBlocks(
    const std::vector<SessionRecordingSummary> &chronological, const SessionDayTimelineScale &scale, double width)
{
    const int n = int(chronological.size());
    if (n == 0)
        return {};
    // The cap of width / n lets all blocks fit at minimum width: 12 blocks over 60 get 5 each, not
    // 10.
    const double minimum = std::min(width / n, 10.0);
    std::vector<SessionTimelineBlock> blocks(n);
    for (int i = 0; i < n; ++i) {
        const double left = scale.fraction(chronological[i].startedAt) * width;
        const double right = scale.fraction(sessionTimelineEnd(chronological[i])) * width;
        blocks[i] = {left, std::max(right - left, minimum)};
    }
    for (int i = 1; i < n; ++i)
        blocks[i].left = std::max(blocks[i].left, blocks[i - 1].left + blocks[i - 1].width);
    // The forward pass can push blocks past the right edge; this one brings them back from the
    // last. At width 100, two blocks 10 wide at 95 and 105 end at 80 and 90.
    double limit = width;
    for (int i = n - 1; i >= 0; --i) {
        limit -= blocks[i].width;
        blocks[i].left = std::max(std::min(blocks[i].left, limit), 0.0);
        limit = blocks[i].left;
    }
    return blocks;
}

SessionTimelineBlock mirroredTimelineBlock(const SessionTimelineBlock &block, double width)
{
    return {width - block.left - block.width, block.width};
}

int sessionTimelineLabelStepHours(const SessionDayTimelineScale &scale, double width, double labelWidth)
{
    const double hours = double(scale.spanMs() / 60000) / 60.0;
    if (hours <= 0 || width <= 0)
        return 1;
    // With 8 hours over a width of 400, an hour takes 50, so labels 60 wide are shown every 2
    // hours.
    return std::max(1, int(std::ceil(labelWidth / (width / hours))));
}

SessionDayTimelineMetrics SessionDayTimelineMetrics::of(double textScale)
{
    SessionDayTimelineMetrics m;
    // A text scale below 1 leaves the default sizes, and one above 3 enlarges no further.
    m.factor = std::clamp(textScale, 1.0, 3.0);
    for (double *size : {&m.labelBand, &m.blockBand, &m.tickBand, &m.labelWidth, &m.stepButton, &m.stepIcon, &m.currentBlock,
             &m.hoveredBlock, &m.otherBlock, &m.tickMark, &m.textSize})
        *size *= m.factor;
    return m;
}

} // namespace quintrel
