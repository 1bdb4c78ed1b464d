/*
 * Builds small sessions and lap sections for the day-optimal export tests. Each spec becomes a
 * summary plus playback data stored under the spec's key, and a section refers to its session by
 * that same key, so the keys in both must match for footage to be found.
 */
#pragma once

#include "quintrel_core/features/video_export/domain/day_optimal_video_export_request_data.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"

#include <vector>

namespace quintrel::testing {

struct DayOptimalSessionSpec {
    QString key;
    qint64 lengthMs = 0;
    std::vector<ExportChapterSpan> chapters; // one recording of the "front" camera
};

// Each session's id and local key are its key; its clips are one group named after it.
inline DayOptimalExportSessions dayOptimalSessions(const std::vector<DayOptimalSessionSpec> &specs)
{
    DayOptimalExportSessions sessions;
    for (const auto &spec : specs) {
        auto summary = exportSummary(spec.lengthMs);
        summary.id = spec.key;
        summary.localKey = spec.key;
        // A spec without chapters gives a session with no footage. The empty vector is typed
        // because both branches need one common type.
        auto clips = spec.chapters.empty()
                         ? std::vector<SessionVideoSegment>{}
                         : exportRecording(QStringLiteral("group-") + spec.key, QStringLiteral("gopro"), spec.chapters);
        sessions.insert(spec.key, DayOptimalExportSession{summary, exportPlayback(std::move(clips))});
    }
    return sessions;
}

inline OptimalLapVideoSection dayOptimalSection(int index, const QString &sessionKey, int lap, qint64 startMs,
                                                qint64 endMs)
{
    return {.sectionIndex = index, .lapNumber = lap, .sessionKey = sessionKey, .startMs = startMs, .endMs = endMs};
}

} // namespace quintrel::testing
