/*
 * Maps between session telemetry time and positions in a list of video files. The constructor
 * turns each entry into a fixed half-open range, and the other methods only read those ranges.
 * Lookups go by list order, which need not be time order, so the order of the entries decides
 * between overlapping files.
 */
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"

#include <algorithm>

namespace quintrel {

SessionVideoTimelineMappingPlan::SessionVideoTimelineMappingPlan(QList<SessionVideoTimelineEntry> entries,
                                                                 qint64 phoneClockLagMs, qint64 anchorStartMs,
                                                                 qint64 offsetMs)
    : m_entries(std::move(entries)), m_phoneClockLagMs(phoneClockLagMs), m_anchorStartMs(anchorStartMs),
      m_offsetMs(offsetMs)
{
    m_ranges.reserve(m_entries.size());
    for (const auto &entry : m_entries) {
        const qint64 start = baseOf(entry);
        // A negative length becomes 0, so such an entry gets an empty range that covers no time.
        m_ranges.append({entry, start, start + std::max<qint64>(entry.lengthMs(), 0)});
    }
}

qint64 SessionVideoTimelineMappingPlan::baseOf(const SessionVideoTimelineEntry &entry) const
{
    // Offset and anchor always come from the same side.
    const bool overridden = entry.offsetOverrideMs.has_value();
    const qint64 offset = overridden ? *entry.offsetOverrideMs : m_offsetMs;
    const qint64 anchor = overridden ? entry.groupStartMs : m_anchorStartMs;
    // Example: a session start of 60000, a lag of 500, an offset of 2000 and an anchor of 50000
    // put file position 0 at telemetry 8500.
    return entry.segment.sessionStartMs + m_phoneClockLagMs - offset - anchor;
}

qsizetype SessionVideoTimelineMappingPlan::indexOf(const SessionVideoFileIdentity &file) const
{
    for (qsizetype i = 0; i < m_ranges.size(); ++i) {
        if (m_ranges[i].entry.file == file)
            return i;
    }
    return -1;
}

qint64 SessionVideoTimelineMappingPlan::telemetryFor(const SessionVideoFilePosition &position) const
{
    const qsizetype i = indexOf(position.file);
    if (i < 0)
        throw SessionVideoStateError("The file is outside this mapping plan.");
    return position.positionMs + m_ranges[i].startMs;
}

// The first range holding t wins; in a gap, the last listed one that started by then. With ranges
// 0 to 100 and 150 to 250, t = 120 gives the first file at position 120, past its end, and t = -10
// gives it at -10.
SessionVideoFileTarget SessionVideoTimelineMappingPlan::resolve(qint64 t) const
{
    if (m_ranges.isEmpty())
        throw std::out_of_range("The mapping plan has no files.");
    const Range *serving = nullptr;
    for (const auto &range : m_ranges) {
        if (range.startMs <= t && t < range.endMs) {
            serving = &range;
            break;
        }
    }
    if (!serving) {
        for (const auto &range : m_ranges) {
            if (range.startMs <= t)
                serving = &range;
        }
    }
    if (!serving)
        serving = &m_ranges.front();
    return {serving->entry.file, t - serving->startMs, serving->entry.key()};
}

bool SessionVideoTimelineMappingPlan::covers(qint64 t) const
{
    return std::any_of(m_ranges.begin(), m_ranges.end(),
                       [t](const Range &range) { return range.startMs <= t && t < range.endMs; });
}

std::optional<qint64> SessionVideoTimelineMappingPlan::nextChapterTelemetryAfter(
    const SessionVideoFilePosition &position) const
{
    const qsizetype i = indexOf(position.file);
    if (i < 0)
        throw SessionVideoStateError("The completed file is outside this mapping plan.");
    if (i + 1 >= m_ranges.size())
        return std::nullopt;
    return m_ranges[i + 1].startMs;
}

std::optional<qint64> SessionVideoTimelineMappingPlan::firstCoveredAfter(qint64 t) const
{
    std::optional<qint64> first;
    for (const auto &range : m_ranges) {
        if (range.endMs > t) {
            // With the same ranges, t = 60 is covered and gives 60, while t = 120 gives 150.
            const qint64 candidate = std::max(range.startMs, t);
            if (!first || candidate < *first)
                first = candidate;
        }
    }
    return first;
}

} // namespace quintrel
