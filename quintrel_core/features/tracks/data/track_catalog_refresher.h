#pragma once

#include "quintrel_core/features/tracks/data/remote_track_catalog_client.h"
#include "quintrel_core/features/tracks/data/track_catalog_cache_store.h"
#include "quintrel_core/platform/single_flight.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>

namespace quintrel {

class Clock;
class PreferencesStore;

enum class TrackCatalogRefreshStatus { notDue, upToDate, updated, failed, appUpdateRequired };

struct TrackCatalogRefreshResult {
    TrackCatalogRefreshStatus status = TrackCatalogRefreshStatus::notDue;
    std::optional<qint64> catalogVersion; // updated only: the stored version

    bool operator==(const TrackCatalogRefreshResult &) const = default;
};

// A downloaded catalogue that fails validation in a way a published one never should.
class TrackCatalogStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Checks the hosted catalogue at most once a day (and, within a run, at most every 900 s
// after an attempt), validates a download on a worker and stores an acceptable newer one
// in the cache for the next launch; the running catalogue is never swapped. One refresh
// runs at a time; callers that arrive meanwhile share it. Must outlive its refreshes.
// UI loop only.
class TrackCatalogRefresher {
public:
    static constexpr qint64 kCheckIntervalMs = 86'400'000;
    static constexpr qint64 kAutomaticAttemptSpacingMs = 900'000;
    static constexpr const char *kLastCheckedKey = "trackCatalog.lastCheckedAtMs";

    TrackCatalogRefresher(std::shared_ptr<TrackCatalogCacheStore> cacheStore,
        std::shared_ptr<RemoteTrackCatalogClient> client, PreferencesStore &preferences, const Clock &clock);
    TrackCatalogRefresher(const TrackCatalogRefresher &) = delete;
    TrackCatalogRefresher &operator=(const TrackCatalogRefresher &) = delete;

    // The new catalogue version when a newer catalogue was stored, else none.
    QCoro::Task<std::optional<qint64>> refreshIfDue();
    QCoro::Task<TrackCatalogRefreshResult> refreshResultIfDue();

private:
    bool isDue() const;
    bool isAutomaticAttemptDue() const;
    QCoro::Task<TrackCatalogRefreshResult> guardedRefresh();
    QCoro::Task<TrackCatalogRefreshResult> refresh();
    QCoro::Task<TrackCatalogRefreshResult> applyDownload(
        RemoteTrackCatalogResult fetched, std::optional<TrackCatalogCacheMetadata> metadata);
    void markChecked();

    std::shared_ptr<TrackCatalogCacheStore> m_cacheStore;
    std::shared_ptr<RemoteTrackCatalogClient> m_client;
    PreferencesStore *m_preferences;
    const Clock *m_clock;
    std::optional<qint64> m_lastAttemptMonotonicMs;
    SingleFlight<TrackCatalogRefreshResult> m_flight;
};

} // namespace quintrel
