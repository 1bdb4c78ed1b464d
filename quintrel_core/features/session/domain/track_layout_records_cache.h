#pragma once

#include "quintrel_core/features/session/domain/session_track_record.h"
#include "quintrel_core/features/session/domain/track_layout_best_laps.h"

#include <memory>
#include <vector>

namespace quintrel {

class RuntimeTrackCatalog;

// The best-laps table and track records of one sessions page. Both are rebuilt only when the
// page hands over another list object or the catalogue has changed; equal contents in a new
// list still rebuild, since the list is compared by identity.
class TrackLayoutRecordsCache {
public:
    using SessionList = std::shared_ptr<const std::vector<SessionRecordingSummary>>;

    // The catalogue must outlive the cache.
    explicit TrackLayoutRecordsCache(const RuntimeTrackCatalog &catalog);

    std::shared_ptr<const TrackLayoutBestLaps> bestLaps(const SessionList &sessions);
    std::shared_ptr<const std::vector<SessionTrackRecord>> records(const SessionList &sessions);

private:
    const RuntimeTrackCatalog *m_catalog;
    SessionList m_source; // the list the table and the records were built from
    std::shared_ptr<const TrackLayoutBestLaps> m_bestLaps;
    std::shared_ptr<const std::vector<SessionTrackRecord>> m_records;
};

} // namespace quintrel
