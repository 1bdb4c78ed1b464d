/*
 * Lets a coroutine wait until a view has painted or a time limit has passed, whichever comes
 * first, through one promise per waiter.
 */
#include "quintrel_core/features/video_playback/presentation/session_video_frame_barrier.h"

#include "quintrel_core/platform/post_to_loop.h"

namespace quintrel {

SessionVideoFrameBarrier::SessionVideoFrameBarrier(TimerService &timers, qint64 limitMs)
    : m_timers(timers), m_limitMs(limitMs)
{
}

QCoro::Task<> SessionVideoFrameBarrier::nextFrame()
{
    auto promise = std::make_shared<SharedPromise<>>();
    m_waiting.push_back(promise);
    TimerHandle limit = m_timers.singleShot(m_limitMs, [promise] { promise->setValue(); });
    auto frame = promise->future();
    co_await frame;
    std::erase(m_waiting, promise);
    // Never go on inside a paint handler or a timer callback.
    co_await nextLoopTurn();
}

void SessionVideoFrameBarrier::framePresented()
{
    // The list is emptied before anyone is told, so a wait begun by a resumed waiter belongs to
    // the next frame.
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto &promise : waiting)
        promise->setValue();
}

} // namespace quintrel
