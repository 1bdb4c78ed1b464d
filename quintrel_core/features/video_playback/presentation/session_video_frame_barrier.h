#pragma once

#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace quintrel {

// The end of the frame a view is drawing. A hidden or minimised view never paints, so the
// wait also ends after a limit: release, suspension, close and quitting never hang on it.
class SessionVideoFrameBarrier {
public:
    explicit SessionVideoFrameBarrier(TimerService &timers, qint64 limitMs = 100);

    // Completes, from the event loop, at the next presented frame or after the limit.
    QCoro::Task<> nextFrame();
    // Views call this when they have painted.
    void framePresented();

private:
    TimerService &m_timers;
    qint64 m_limitMs;
    std::vector<std::shared_ptr<SharedPromise<>>> m_waiting;
};

} // namespace quintrel
