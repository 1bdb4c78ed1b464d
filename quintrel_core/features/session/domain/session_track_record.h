#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QString>

#include <chrono>
#include <optional>
#include <vector>

namespace quintrel {

class TrackLayoutBestLaps;

// The fastest lap one car has driven at one track layout.
struct SessionTrackRecord {
    QString trackId;
    QString trackName;
    std::optional<QString> layoutId;
    std::optional<QString> layoutName;
    QString carKey; // "id:<car id>", or "name:<trimmed lower-case car name>" without one
    SessionRecordingSummary session;
    SessionLapSummary lap;
    std::chrono::milliseconds layoutBest{0}; // the layout's all-time best

    // JSON text of [trackId, layoutId, carKey].
    QString key() const;
    QString displayName() const;
    bool isAllTimeBest() const { return lap.duration() <= layoutBest; }

    bool operator==(const SessionTrackRecord &) const = default;
};

struct SessionTrackRecordGroup {
    QString key;
    std::optional<QString> title;
    std::vector<SessionTrackRecord> records;

    bool operator==(const SessionTrackRecordGroup &) const = default;
};

enum class SessionTrackRecordGrouping { none, track, car };

// One record per layout and car; layouts with the latest session first, each fastest first.
std::vector<SessionTrackRecord> sessionTrackRecords(const std::vector<SessionRecordingSummary> &sessions,
                                                    const TrackLayoutBestLaps &bestLaps);
// Groups in order of their first record; grouping none gives one group even without records.
std::vector<SessionTrackRecordGroup> groupSessionTrackRecords(const std::vector<SessionTrackRecord> &records,
                                                              SessionTrackRecordGrouping grouping);

} // namespace quintrel
