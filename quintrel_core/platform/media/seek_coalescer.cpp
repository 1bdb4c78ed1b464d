/*
 * Runs seeks one after another through a single drain coroutine that takes the newest target each
 * round. With 10 running, requests for 20 and then 30 leave only 30 to run next.
 */
#include "quintrel_core/platform/media/seek_coalescer.h"

namespace quintrel {

SeekCoalescer::SeekCoalescer(Seek seek) : m_seek(std::move(seek)) {}

SeekCoalescer::~SeekCoalescer()
{
    *m_alive = false;
}

SharedFuture<> SeekCoalescer::seek(qint64 targetUs)
{
    if (m_closed)
        return SharedFuture<>::ready();
    m_pending = targetUs;
    if (!m_drain) {
        auto task = drain();
        m_drain = SharedFuture<>::fromTask(std::move(task));
        // A drain that finished without suspending cleared m_drain before the assignment above
        // filled it, so it is emptied here; otherwise isBusy() would stay true.
        if (m_drain->isReady())
            return *std::exchange(m_drain, std::nullopt);
    }
    return *m_drain;
}

QCoro::Task<> SeekCoalescer::drain()
{
    std::weak_ptr<bool> alive = m_alive;
    try {
        while (m_pending && !m_closed) {
            const qint64 target = *std::exchange(m_pending, std::nullopt);
            auto step = m_seek(target);
            co_await step;
            // The object may have been destroyed during the wait, so no member may be touched
            // before this check.
            if (alive.expired() || !*alive.lock())
                co_return;
        }
    } catch (...) {
        if (!alive.expired() && *alive.lock())
            m_drain.reset();
        throw;
    }
    m_drain.reset();
}

void SeekCoalescer::close()
{
    m_closed = true;
    m_pending.reset();
}

} // namespace quintrel
