#pragma once

#include "quintrel_core/platform/subscription.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

namespace quintrel {

class AppLifecycleSource;
class TrackCatalogRefresher;

// Runs the catalogue refresher at start, whenever the application is resumed, and every
// hour on the timer service: a desktop window can stay open for days without a resume.
// The refresher's daily due check and attempt spacing decide whether anything is fetched.
class DesktopTrackCatalogRefresh {
public:
    static constexpr qint64 kWakeIntervalMs = 3'600'000;

    DesktopTrackCatalogRefresh(TrackCatalogRefresher &refresher, TimerService &timers);
    DesktopTrackCatalogRefresh(const DesktopTrackCatalogRefresh &) = delete;
    DesktopTrackCatalogRefresh &operator=(const DesktopTrackCatalogRefresh &) = delete;

    // lifecycle may be null when the host reports none.
    void start(AppLifecycleSource *lifecycle);
    void stop();
    // Never fails.
    QCoro::Task<> refreshNow();

private:
    void trigger();

    TrackCatalogRefresher *m_refresher;
    TimerService *m_timers;
    Subscription m_resumed;
    TimerHandle m_wake;
};

} // namespace quintrel
