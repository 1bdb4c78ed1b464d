#pragma once

#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/platform/timer_service.h"

#include <functional>
#include <optional>

namespace quintrel {

// Passes at most one progress per window within a phase, always the latest: the first report of
// a phase, a change of phase, a report without a fraction and a finished one pass at once; the
// rest wait for the window's end, each replacing the one before. Every pass restarts the window.
class ProgressThrottle {
public:
    ProgressThrottle(TimerService &timers, qint64 windowMs, std::function<void(const SessionVideoExportProgress &)> receiver);
    ProgressThrottle(const ProgressThrottle &) = delete;
    ProgressThrottle &operator=(const ProgressThrottle &) = delete;

    void add(const SessionVideoExportProgress &progress);
    // Nothing passes afterwards, not even what is waiting.
    void close();

private:
    void pass(const SessionVideoExportProgress &progress);
    void windowEnded();

    TimerService &m_timers;
    qint64 m_windowMs;
    std::function<void(const SessionVideoExportProgress &)> m_receiver;
    TimerHandle m_window;
    bool m_windowRunning = false;
    std::optional<SessionVideoExportProgress> m_pending;
    std::optional<SessionVideoExportProgressPhase> m_lastPhase;
    bool m_closed = false;
};

} // namespace quintrel
