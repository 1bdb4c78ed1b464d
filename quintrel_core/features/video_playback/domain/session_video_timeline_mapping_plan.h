#pragma once

#include "quintrel_core/features/video_playback/domain/session_video_mapping_plan.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"

#include <QtCore/QList>

namespace quintrel {

// Footage played file by file: each entry shows one telemetry range, placed by the sync
// offset (its own override, or the plan's default with the plan's anchor).
class SessionVideoTimelineMappingPlan final : public SessionVideoMappingPlan {
public:
    struct Range {
        SessionVideoTimelineEntry entry;
        qint64 startMs = 0;
        qint64 endMs = 0; // exclusive
    };

    SessionVideoTimelineMappingPlan(QList<SessionVideoTimelineEntry> entries, qint64 phoneClockLagMs,
                                    qint64 anchorStartMs, qint64 offsetMs);

    const QList<SessionVideoTimelineEntry> &entries() const { return m_entries; }
    const QList<Range> &ranges() const { return m_ranges; }
    qint64 phoneClockLagMs() const { return m_phoneClockLagMs; }
    qint64 anchorStartMs() const { return m_anchorStartMs; }
    qint64 offsetMs() const { return m_offsetMs; }

    qint64 telemetryFor(const SessionVideoFilePosition &position) const override;
    // Throws std::out_of_range on a plan without entries.
    SessionVideoFileTarget resolve(qint64 telemetryMs) const override;
    bool covers(qint64 telemetryMs) const override;
    std::optional<qint64> nextChapterTelemetryAfter(const SessionVideoFilePosition &position) const override;
    std::optional<qint64> firstCoveredAfter(qint64 telemetryMs) const override;

private:
    // Telemetry of file position 0 of the entry.
    qint64 baseOf(const SessionVideoTimelineEntry &entry) const;
    qsizetype indexOf(const SessionVideoFileIdentity &file) const;

    QList<SessionVideoTimelineEntry> m_entries;
    qint64 m_phoneClockLagMs;
    qint64 m_anchorStartMs;
    qint64 m_offsetMs;
    QList<Range> m_ranges;
};

} // namespace quintrel
