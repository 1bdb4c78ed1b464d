#include "quintrel_core/features/session/data/gps_speed_lag_cache.h"

namespace quintrel {

GpsSpeedLagCache::GpsSpeedLagCache(int capacity) : capacity_(capacity) {}

GpsSpeedLagCache &GpsSpeedLagCache::shared()
{
    static GpsSpeedLagCache cache;
    return cache;
}

std::optional<GpsSpeedLagMeasurement> GpsSpeedLagCache::lookup(const QString &path, const SampleFileStamp &stamp)
{
    const auto found = byPath_.find(path);
    if (found == byPath_.end())
        return std::nullopt;
    const auto entry = *found;
    byPath_.erase(found);
    if (entry->stamp != stamp) {
        entries_.erase(entry);
        return std::nullopt;
    }
    entries_.splice(entries_.end(), entries_, entry);
    byPath_.insert(path, entry);
    return entry->measurement;
}

void GpsSpeedLagCache::remember(const QString &path, const SampleFileStamp &stamp,
                                const GpsSpeedLagMeasurement &measurement)
{
    if (const auto found = byPath_.find(path); found != byPath_.end()) {
        entries_.erase(*found);
        byPath_.erase(found);
    }
    entries_.push_back(Entry{path, measurement, stamp});
    byPath_.insert(path, std::prev(entries_.end()));
    if (static_cast<int>(entries_.size()) > capacity_) {
        byPath_.remove(entries_.front().path);
        entries_.pop_front();
    }
}

} // namespace quintrel
