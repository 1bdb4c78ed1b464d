#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/video_export/domain/optimal_lap_video_plan.h"

#include <QtCore/QString>

#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

// One session as a day-optimal export uses it.
struct DayOptimalExportSession {
    SessionRecordingSummary summary;
    SessionPlaybackDataPtr playbackData;

    bool operator==(const DayOptimalExportSession &) const = default;
};

// Sessions by key in the order they were added; the first one stands in where no anchor is named.
class DayOptimalExportSessions {
public:
    using Entry = std::pair<QString, DayOptimalExportSession>;

    // Replaces the entry of a key already held, keeping its place.
    void insert(const QString &key, DayOptimalExportSession session);
    const DayOptimalExportSession *find(const QString &key) const;
    bool contains(const QString &key) const { return find(key) != nullptr; }
    const std::vector<Entry> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.empty(); }
    qsizetype size() const { return static_cast<qsizetype>(m_entries.size()); }

    bool operator==(const DayOptimalExportSessions &) const = default;

private:
    std::vector<Entry> m_entries;
};

// The day-optimal block of a prepare request: the plan and every session it draws from, with
// the day's reference lap for the composite delta.
struct DayOptimalVideoExportRequestData {
    OptimalLapVideoPlan plan; // rebuilt from the queue file it has segments only
    DayOptimalExportSessions sessions;
    std::optional<QString> dayBestLapSessionKey;
    std::optional<int> dayBestLapNumber;
    std::optional<qint64> dayBestLapDurationMs;
    std::optional<DayOptimalExportSession> dayBestSession; // only when not among sessions

    bool operator==(const DayOptimalVideoExportRequestData &) const = default;
};

} // namespace quintrel
