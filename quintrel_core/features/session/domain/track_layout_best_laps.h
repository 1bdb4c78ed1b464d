#pragma once

#include "quintrel_core/features/session/domain/session_track_layout.h"

#include <QtCore/QString>

#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

class RuntimeTrackCatalog;
struct SessionDayVenueGroup;
struct SessionLapSummary;
struct SessionRecordingSummary;

// The all-time best counting lap of every track layout over a session list, as the catalogue
// stood when it was built. Never updated: a stale table is replaced. UI thread only, like the
// catalogue: keyOf fills a memo.
class TrackLayoutBestLaps {
public:
    // The catalogue must outlive the table.
    TrackLayoutBestLaps(const std::vector<SessionRecordingSummary> &sessions, const RuntimeTrackCatalog &catalog);

    // The catalogue has not changed since the table was built.
    bool isCurrent() const;
    const RuntimeTrackCatalog &catalog() const { return *m_catalog; }

    TrackLayoutKey keyOf(const QString &trackId, const std::optional<QString> &layoutId) const;
    std::optional<std::chrono::milliseconds> bestAt(const QString &trackId, const std::optional<QString> &layoutId) const;
    // A counting lap no slower than its layout's best.
    bool isAllTimeBest(const SessionRecordingSummary &session, const SessionLapSummary &lap) const;
    bool dayBestIsAllTimeBest(const SessionDayVenueGroup &group) const;

private:
    struct KeyLess {
        bool operator()(const TrackLayoutKey &a, const TrackLayoutKey &b) const
        {
            return std::tie(a.layoutId, a.trackId) < std::tie(b.layoutId, b.trackId);
        }
    };

    const RuntimeTrackCatalog *m_catalog;
    qint64 m_revision;
    std::map<TrackLayoutKey, std::chrono::milliseconds, KeyLess> m_best;
    // Stored (track id, layout id) to layout key; each pair goes through the catalogue once.
    mutable std::map<std::pair<QString, std::optional<QString>>, TrackLayoutKey> m_keyMemo;
};

} // namespace quintrel
