#pragma once

#include "quintrel_core/features/session_video/domain/session_storage_maintenance.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace quintrel {

class Clock;
class TimerService;

// Removes partial video files (see isSupportedSessionVideoPartialPath) that have not been
// written to for 24 hours from every session folder below storageRoot. Links are neither
// followed nor removed. File-system errors are logged and counted, never thrown.
SessionStorageCleanupResult sweepStaleVideoPartialsAt(const QString &storageRoot, qint64 nowUtcUs);

// The same sweep on a worker, with now read from the clock.
QCoro::Task<SessionStorageCleanupResult> sweepStaleVideoPartials(QString storageRoot, const Clock &clock);

// Runs once, 30 s after start-up, without anyone waiting for it: removes the telemetry cache
// folder older versions kept below storageRoot, then sweeps the partials and logs the counts.
// Each part reports its own failure as a non-fatal event and never stops the other.
class StaleVideoPartialCleanup {
public:
    static constexpr qint64 kStartupDelayMs = 30'000;
    static constexpr const char *kLegacyTelemetryCacheFolder = "telemetry_cache";

    StaleVideoPartialCleanup(QString storageRoot, const Clock &clock, TimerService &timers);
    ~StaleVideoPartialCleanup();
    StaleVideoPartialCleanup(const StaleVideoPartialCleanup &) = delete;
    StaleVideoPartialCleanup &operator=(const StaleVideoPartialCleanup &) = delete;

    // Later calls while a sweep is scheduled or has run do nothing.
    void scheduleAfterStartup();
    // Called on the loop with the counts when the sweep has finished.
    void setOnFinishedForTesting(std::function<void(const SessionStorageCleanupResult &)> onFinished);

private:
    struct State;
    static QCoro::Task<> runSweep(std::weak_ptr<State> weak, QString storageRoot, const Clock &clock);

    std::shared_ptr<State> m_state;
    const Clock &m_clock;
    TimerService &m_timers;
    Subscription m_timer;
    bool m_scheduled = false;
};

} // namespace quintrel
