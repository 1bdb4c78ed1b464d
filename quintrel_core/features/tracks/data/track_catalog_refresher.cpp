/*
 * Checks the hosted catalogue for a newer version and stores it when it validates. An automatic
 * call passes two gates, the stored time of the last check and the in-memory time of the last
 * attempt, and then shares one run through m_flight. That run reads the cache status, sends a
 * conditional request and, for a full answer, continues in applyDownload(). Answers that settle
 * the check call markChecked(); network errors and exceptions do not, so the check stays due and
 * the attempt spacing alone holds back the next try.
 */
#include "quintrel_core/features/tracks/data/track_catalog_refresher.h"

#include "quintrel_core/features/tracks/domain/track_catalog_document.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/preferences_store.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <algorithm>
#include <utility>

namespace quintrel {

namespace {

const QString kTrackCatalogRefreshScope = QStringLiteral("track_catalog");

AppLogger &trackCatalogRefreshLog() { return AppLog::of(kTrackCatalogRefreshScope); }

Json optionalCatalogVersion(const std::optional<TrackCatalogCacheMetadata> &metadata)
{
    // Logs show null when there is no cached catalogue, which keeps that case apart from a version
    // of 0.
    return metadata ? Json(metadata->catalogVersion) : Json(nullptr);
}

} // namespace

TrackCatalogRefresher::TrackCatalogRefresher(std::shared_ptr<TrackCatalogCacheStore> cacheStore,
    std::shared_ptr<RemoteTrackCatalogClient> client, PreferencesStore &preferences, const Clock &clock)
    : m_cacheStore(std::move(cacheStore))
    , m_client(std::move(client))
    , m_preferences(&preferences)
    , m_clock(&clock)
{
}

bool TrackCatalogRefresher::isDue() const
{
    // The time comes from the preferences, so the interval also holds across launches. With no
    // stored value the check is due.
    const auto last = m_preferences->getInt(QString::fromLatin1(kLastCheckedKey));
    if (!last)
        return true;
    const qint64 since = m_clock->nowUtcMs() - *last;
    // A check time in the future (a clock set back) makes the check due.
    return !(since >= 0 && since < kCheckIntervalMs);
}

bool TrackCatalogRefresher::isAutomaticAttemptDue() const
{
    if (!m_lastAttemptMonotonicMs)
        return true;
    // The monotonic clock is not moved by changes to the wall clock. The value lives in this
    // object, so a new refresher may attempt at once.
    const qint64 since = m_clock->monotonicMs() - *m_lastAttemptMonotonicMs;
    return !(since >= 0 && since < kAutomaticAttemptSpacingMs);
}

void TrackCatalogRefresher::markChecked()
{
    if (!m_preferences->setInt(QString::fromLatin1(kLastCheckedKey), m_clock->nowUtcMs()))
        trackCatalogRefreshLog().debug(QStringLiteral("Catalog check time not stored; the next launch checks again."));
}

QCoro::Task<std::optional<qint64>> TrackCatalogRefresher::refreshIfDue()
{
    auto refreshing = refreshResultIfDue();
    const TrackCatalogRefreshResult result = co_await refreshing;
    // A version is present for the updated status alone, so up to date, not due and failed all
    // look the same to this caller.
    co_return result.catalogVersion;
}

QCoro::Task<TrackCatalogRefreshResult> TrackCatalogRefresher::refreshResultIfDue()
{
    if (!isDue())
        co_return TrackCatalogRefreshResult {TrackCatalogRefreshStatus::notDue, std::nullopt};
    // A running refresh is joined before the spacing is tested. It stamped the attempt time when
    // it began, so the test below would turn a second caller away as not due instead of giving it
    // the shared result.
    if (auto running = m_flight.current()) {
        auto shared = *running;
        co_return co_await shared;
    }
    if (!isAutomaticAttemptDue())
        co_return TrackCatalogRefreshResult {TrackCatalogRefreshStatus::notDue, std::nullopt};
    // Stamped before the run starts, so a failed attempt counts towards the spacing too. Nothing
    // suspends between the look at m_flight and run(), so no other coroutine on this thread can
    // slip in between.
    m_lastAttemptMonotonicMs = m_clock->monotonicMs();
    auto shared = m_flight.run([this] { return guardedRefresh(); });
    co_return co_await shared;
}

// Turns anything thrown, such as a failed cache write, into a report and a failed result, so
// callers sharing the run get a status and no exception.
QCoro::Task<TrackCatalogRefreshResult> TrackCatalogRefresher::guardedRefresh()
{
    try {
        auto traced = PerformanceMonitor::trace(QStringLiteral("track_catalog_refresh"), [this] { return refresh(); });
        co_return co_await traced;
    } catch (...) {
        AppObservability::recordNonFatal(
            ErrorInfo::current(), {}, QStringLiteral("refresh_unexpected_failure"), kTrackCatalogRefreshScope);
    }
    co_return TrackCatalogRefreshResult {TrackCatalogRefreshStatus::failed, std::nullopt};
}

QCoro::Task<TrackCatalogRefreshResult> TrackCatalogRefresher::refresh()
{
    auto readStatus = m_cacheStore->readStatus();
    const TrackCatalogCacheStatus status = co_await readStatus;
    std::optional<TrackCatalogCacheMetadata> metadata = status.metadata;
    // Metadata without its body must not be used: its tag could bring a not-modified answer, which
    // carries no text, and its version could make the download look not newer.
    if (metadata && !status.catalogFileExists) {
        const TrackCatalogCacheMetadata orphaned = *metadata;
        auto clear = m_cacheStore->clearIfMetadataMatches(orphaned);
        const bool cleared = co_await clear;
        if (cleared) {
            metadata.reset();
        } else {
            // The stored metadata was no longer what was read above, so the cache is looked at
            // afresh. It is trusted for the request only if a body is there now.
            auto reread = m_cacheStore->readStatus();
            const TrackCatalogCacheStatus now = co_await reread;
            metadata = now.catalogFileExists ? now.metadata : std::nullopt;
        }
        trackCatalogRefreshLog().warning(QStringLiteral("Catalog metadata had no cache body; requesting a full repair"),
            {{"catalogVersion", orphaned.catalogVersion}, {"orphanedMetadataCleared", cleared}});
    }

    // Without metadata the request carries no tag, which asks for the whole catalogue.
    auto fetch = m_client->fetch(metadata ? metadata->etag : std::nullopt);
    RemoteTrackCatalogResult fetched = co_await fetch;
    switch (fetched.status) {
    case RemoteTrackCatalogStatus::notModified:
        markChecked();
        trackCatalogRefreshLog().info(QStringLiteral("Catalog check: not modified"),
            {{"cachedCatalogVersion", optionalCatalogVersion(metadata)}});
        co_return TrackCatalogRefreshResult {TrackCatalogRefreshStatus::upToDate, std::nullopt};
    case RemoteTrackCatalogStatus::success: {
        auto apply = applyDownload(std::move(fetched), metadata);
        co_return co_await apply;
    }
    case RemoteTrackCatalogStatus::httpError:
        // An HTTP error still settles the check: the host answered, so the next request waits for
        // the full interval.
        markChecked();
        trackCatalogRefreshLog().warning(QStringLiteral("Catalog check failed"),
            {{"category", QStringLiteral("http_%1").arg(fetched.statusCode.value_or(0))}});
        break;
    case RemoteTrackCatalogStatus::networkError:
        // Not marked: a later launch or resume tries again.
        trackCatalogRefreshLog().debug(QStringLiteral("Catalog check skipped"), {{"category", "network"}});
        break;
    case RemoteTrackCatalogStatus::tooLarge:
        // An oversized answer is marked as well, which avoids fetching it again at each attempt
        // within the interval.
        markChecked();
        trackCatalogRefreshLog().warning(QStringLiteral("Catalog check failed"), {{"category", "too_large"}});
        break;
    }
    co_return TrackCatalogRefreshResult {TrackCatalogRefreshStatus::failed, std::nullopt};
}

QCoro::Task<TrackCatalogRefreshResult> TrackCatalogRefresher::applyDownload(
    RemoteTrackCatalogResult fetched, std::optional<TrackCatalogCacheMetadata> metadata)
{
    // A missing body becomes empty text and is left to the validation to judge.
    QString body = fetched.body.value_or(QString());
    // The worker validates its own copy of the bytes, while body stays here to be written later.
    auto validate = [bytes = body.toUtf8()] { return validateDownloadedTrackCatalog(bytes); };
    auto validating = runOnWorker(std::move(validate));
    const TrackCatalogDownloadValidation validation = co_await validating;

    // Handled ahead of the failure category so that a document for a newer application gets its
    // own status and is not reported as a bad download.
    if (validation.needsNewerApplication) {
        markChecked();
        trackCatalogRefreshLog().info(QStringLiteral("Catalog update skipped: unsupported schema"),
            {{"schemaVersion", validation.schemaVersion.value_or(0)},
                {"supported", kSupportedTrackCatalogSchemaVersion}});
        co_return TrackCatalogRefreshResult {TrackCatalogRefreshStatus::appUpdateRequired, std::nullopt};
    }
    if (validation.failureCategory) {
        markChecked();
        const Json fields = {{"category", *validation.failureCategory}};
        // Failures the validation calls expected are logged as warnings; the rest go out as
        // reportable errors with the same category field.
        if (validation.expectedFailure) {
            trackCatalogRefreshLog().warning(QStringLiteral("Catalog check failed"), fields);
        } else {
            trackCatalogRefreshLog().reportable(
                ErrorInfo::make(TrackCatalogStateError("Downloaded track catalog failed validation")), {},
                QStringLiteral("catalog_download_invalid"), std::nullopt, fields);
        }
        co_return TrackCatalogRefreshResult {TrackCatalogRefreshStatus::failed, std::nullopt};
    }

    const qint64 downloaded = validation.catalogVersion.value_or(0);
    // With version 5 cached, a download of 5 or 4 is dropped and the cached files stay as they
    // are, while 6 goes on to be stored.
    if (metadata && metadata->catalogVersion >= downloaded) {
        markChecked();
        trackCatalogRefreshLog().info(QStringLiteral("Catalog update skipped: not newer than cache"),
            {{"downloadedCatalogVersion", downloaded}, {"cachedCatalogVersion", metadata->catalogVersion}});
        co_return TrackCatalogRefreshResult {TrackCatalogRefreshStatus::upToDate, std::nullopt};
    }
    const qint64 cachedInUse
        = metadata && metadata->schemaVersion <= kSupportedTrackCatalogSchemaVersion ? metadata->catalogVersion : 0;
    const qint64 effective = std::max(cachedInUse, kBuiltInTrackCatalogVersion);

    TrackCatalogCacheMetadata stored;
    stored.catalogVersion = downloaded;
    stored.schemaVersion = validation.schemaVersion.value_or(kSupportedTrackCatalogSchemaVersion);
    stored.etag = fetched.etag;
    stored.fetchedAt = QDateTime::fromMSecsSinceEpoch(m_clock->nowUtcMs()).toLocalTime();
    // Taken before body is moved into the write, after which its size could not be relied on.
    const auto bytes = static_cast<qint64>(body.size());
    auto write = m_cacheStore->write(std::move(body), stored);
    // The write comes before markChecked(). If it throws, the check time stays unset for this run
    // and a later attempt can download again.
    co_await write;
    markChecked();
    trackCatalogRefreshLog().info(QStringLiteral("Catalog updated"),
        {{"fromCatalogVersion", optionalCatalogVersion(metadata)}, {"toCatalogVersion", downloaded},
            {"effectiveCatalogVersion", effective}, {"bytes", bytes}});
    // The download can be newer than the cache and still not newer than the built-in catalogue. If
    // the built-in version were 7, the cached one 5 and the download 6, effective would be 7: the
    // file is stored, but the result is up to date.
    if (effective >= downloaded)
        co_return TrackCatalogRefreshResult {TrackCatalogRefreshStatus::upToDate, std::nullopt};
    trackCatalogRefreshLog().info(QStringLiteral("Catalog update ready for same-launch activation"),
        {{"fromCatalogVersion", effective}, {"toCatalogVersion", downloaded}});
    // Reached when the stored version is above both the usable cached one and the built-in one,
    // which is the same version rule that wins() applies at the next load.
    co_return TrackCatalogRefreshResult {TrackCatalogRefreshStatus::updated, downloaded};
}

} // namespace quintrel
