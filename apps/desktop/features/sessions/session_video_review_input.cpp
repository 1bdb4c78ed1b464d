/*
 * Places video segments on the session's timeline through the same mapping plan the player uses,
 * and passes the review's other reads on to the video view model. playableSegments joins the two:
 * it takes the clock lag from the loaded playback data, then hands the segments, a per-group
 * offset lookup and that lag to sessionVideoSegmentsAsPlayed. The input keeps no copy of anything,
 * so each call reads the view model as it is then.
 */
#include "apps/desktop/features/sessions/session_video_review_input.h"

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "quintrel_core/features/session_playback/domain/session_footage_clock_lag.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"

#include <QtCore/QHash>

namespace quintrel {

std::vector<SessionVideoSegment> sessionVideoSegmentsAsPlayed(const QList<SessionVideoSegment> &segments,
    const std::function<std::optional<qint64>(const QString &groupId)> &groupOffsetMs, qint64 phoneClockLagMs)
{
    // A first pass over all segments, since a group's anchor is its earliest start: segments of
    // one group at 5000 and 2000 ms both get the anchor 2000, whatever their order in the list.
    QHash<QString, qint64> groupStarts;
    QHash<QString, std::optional<qint64>> offsets;
    for (const SessionVideoSegment &segment : segments) {
        auto start = groupStarts.find(segment.groupId);
        if (start == groupStarts.end())
            groupStarts.insert(segment.groupId, segment.sessionStartMs);
        else
            *start = std::min(*start, segment.sessionStartMs);
        // A group without an offset is stored as an empty optional, so the lookup still runs just
        // once for it.
        if (!offsets.contains(segment.groupId))
            offsets.insert(segment.groupId, groupOffsetMs(segment.groupId));
    }
    std::vector<SessionVideoSegment> placed;
    placed.reserve(size_t(segments.size()));
    for (const SessionVideoSegment &segment : segments) {
        // The player's own rule: one entry at the group's offset and anchor, or where its files
        // put it when there is none; either way moved by the phone clock lag, as the lap video
        // band moves it.
        const SessionVideoTimelineMappingPlan plan(
            {SessionVideoTimelineEntry{segment, {}, offsets.value(segment.groupId), groupStarts.value(segment.groupId)}},
            phoneClockLagMs, 0, 0);
        SessionVideoSegment shown = segment;
        // The plan holds this one entry, so its first range is the segment's. Only the start is
        // taken from it; the end follows from the segment's own duration, so placing moves a
        // segment without stretching it.
        shown.sessionStartMs = plan.ranges().front().startMs;
        shown.sessionEndMs = shown.sessionStartMs + segment.sessionDurationMs();
        placed.push_back(std::move(shown));
    }
    return placed;
}

SessionPlaybackDataPtr SessionVideoReviewInput::playbackData() const
{
    return m_viewModel.playbackData();
}

std::vector<SessionVideoSegment> SessionVideoReviewInput::playableSegments() const
{
    const qint64 lag = sessionFootageClockLagMs(m_viewModel.playbackData().get(), m_viewModel.session().id);
    return sessionVideoSegmentsAsPlayed(m_viewModel.playableSegments(),
        [this](const QString &group) { return m_viewModel.clipGroupSyncOffsetMs(group); }, lag);
}

Subscription SessionVideoReviewInput::listen(std::function<void()> onChange)
{
    return m_viewModel.addListener(std::move(onChange));
}

void SessionVideoReviewInput::requestSectorTiming()
{
    m_viewModel.requestSectorTiming();
}

std::optional<SessionVideoSectorTimingSnapshot> SessionVideoReviewInput::sectorTiming() const
{
    return m_viewModel.sectorTiming();
}

} // namespace quintrel
