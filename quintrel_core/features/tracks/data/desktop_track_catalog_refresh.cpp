/*
 * Turns three signals, the start itself, a resume and a periodic timer, into calls of one
 * refresher, leaving the decision to fetch to that refresher. start() connects the signals to
 * trigger(), which launches the work without waiting for it, while refreshNow() hands the same
 * work to a caller that awaits it.
 */
#include "quintrel_core/features/tracks/data/desktop_track_catalog_refresh.h"

#include "quintrel_core/features/tracks/data/track_catalog_refresher.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/host/host_reports.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/shared_future.h"

namespace quintrel {

namespace {

QCoro::Task<> refreshTrackCatalogNow(TrackCatalogRefresher *refresher)
{
    try {
        auto refreshing = refresher->refreshIfDue();
        const auto version = co_await refreshing;
        if (version)
            AppLog::of("track_catalog")
                .info(QStringLiteral("Downloaded a newer track catalogue; it applies at the next launch."),
                    {{"catalogVersion", *version}});
    } catch (...) {
        // The exception ends here as a report, because trigger() discards the task and nobody
        // would see it there.
        AppObservability::recordNonFatal(ErrorInfo::current(), {}, QStringLiteral("desktop_catalog_refresh_failed"),
            QStringLiteral("track_catalog"));
    }
}

} // namespace

DesktopTrackCatalogRefresh::DesktopTrackCatalogRefresh(TrackCatalogRefresher &refresher, TimerService &timers)
    : m_refresher(&refresher)
    , m_timers(&timers)
{
}

void DesktopTrackCatalogRefresh::start(AppLifecycleSource *lifecycle)
{
    if (lifecycle) {
        m_resumed = lifecycle->onStateChanged([this](const QString &state) {
            if (state == QStringLiteral("resumed"))
                trigger();
        });
    }
    m_wake = m_timers->periodic(kWakeIntervalMs, [this] { trigger(); });
    trigger();
}

// Ends later triggers. A refresh already under way carries on, since it was given the refresher
// pointer and not this object.
void DesktopTrackCatalogRefresh::stop()
{
    m_resumed.cancel();
    m_wake.cancel();
}

QCoro::Task<> DesktopTrackCatalogRefresh::refreshNow() { return refreshTrackCatalogNow(m_refresher); }

void DesktopTrackCatalogRefresh::trigger()
{
    // Runs to its end on its own; it holds only the refresher, which outlives this trigger.
    (void)SharedFuture<>::fromTask(refreshTrackCatalogNow(m_refresher));
}

} // namespace quintrel
