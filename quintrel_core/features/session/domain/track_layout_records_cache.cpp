/*
 * Keeps the best-laps table and the track records derived from it for one session list. Asking for
 * records first passes through bestLaps, which decides whether the stored results still apply.
 */
#include "quintrel_core/features/session/domain/track_layout_records_cache.h"

namespace quintrel {

namespace {

const std::vector<SessionRecordingSummary> &listOf(const TrackLayoutRecordsCache::SessionList &sessions)
{
    static const std::vector<SessionRecordingSummary> empty;
    return sessions ? *sessions : empty;
}

} // namespace

TrackLayoutRecordsCache::TrackLayoutRecordsCache(const RuntimeTrackCatalog &catalog)
    : m_catalog(&catalog)
{
}

std::shared_ptr<const TrackLayoutBestLaps> TrackLayoutRecordsCache::bestLaps(const SessionList &sessions)
{
    if (m_bestLaps && sessions == m_source && m_bestLaps->isCurrent())
        return m_bestLaps;
    m_source = sessions;
    // The old records came from the old table; records builds new ones when next asked.
    m_records.reset();
    m_bestLaps = std::make_shared<const TrackLayoutBestLaps>(listOf(sessions), *m_catalog);
    return m_bestLaps;
}

std::shared_ptr<const std::vector<SessionTrackRecord>> TrackLayoutRecordsCache::records(const SessionList &sessions)
{
    // This must come first: it may clear m_records and sets the m_source read below.
    const auto table = bestLaps(sessions);
    if (!m_records)
        m_records = std::make_shared<const std::vector<SessionTrackRecord>>(sessionTrackRecords(listOf(m_source), *table));
    return m_records;
}

} // namespace quintrel
