/*
 * Keeps the sessions of a day-optimal export in a vector searched from the front, which preserves
 * their order.
 */
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_request_data.h"

#include <algorithm>

namespace quintrel {

void DayOptimalExportSessions::insert(const QString &key, DayOptimalExportSession session)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.first == key; });
    if (it != m_entries.end())
        it->second = std::move(session);
    else
        m_entries.emplace_back(key, std::move(session));
}

const DayOptimalExportSession *DayOptimalExportSessions::find(const QString &key) const
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.first == key; });
    // The pointer leads into the vector, so inserting a new key later may leave it dangling.
    return it == m_entries.end() ? nullptr : &it->second;
}

} // namespace quintrel
