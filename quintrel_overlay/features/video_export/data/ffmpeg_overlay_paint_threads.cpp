/*
 * Holds a fixed set of pool threads in a loop over one shared job queue and turns each queued job
 * into a coroutine that resumes when the job has ended. runJob queues a wrapper and wakes a
 * thread; the wrapper catches what the job throws and finishes a promise, and the coroutine
 * rethrows it. One mutex guards the queue, the running count and the stop flag, and one condition
 * variable serves both idle threads and the waiting destructor.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_overlay_paint_threads.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QtCore/QThreadPool>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace quintrel {

// Shared with the borrowed threads, which touch it until the last of them has ended.
struct FfmpegOverlayPaintThreads::State {
    QThreadPool &pool;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    int running = 0;
    bool stopping = false;

    explicit State(QThreadPool &pool)
        : pool(pool)
    {
    }

    void serve()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return stopping || !jobs.empty(); });
                // The wait ends on a stop or a job, so an empty queue here means stopping; jobs
                // still queued at a stop run first.
                if (jobs.empty())
                    break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
        // the room added for this thread goes
        pool.reserveThread();
        const std::lock_guard lock(mutex);
        --running;
        changed.notify_all();
    }
};

FfmpegOverlayPaintThreads::FfmpegOverlayPaintThreads(QThreadPool &pool, int threads)
    : m_state(std::make_shared<State>(pool))
{
    for (int i = 0; i < threads; ++i) {
        {
            // Counted before the start, so the destructor also waits for a thread the pool has not
            // begun yet.
            const std::lock_guard lock(m_state->mutex);
            ++m_state->running;
        }
        // one more thread's room, so a thread that stays with us takes none from other work
        pool.releaseThread();
        pool.start([state = m_state] { state->serve(); });
    }
}

FfmpegOverlayPaintThreads::~FfmpegOverlayPaintThreads()
{
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->changed.notify_all();
    m_state->changed.wait(lock, [this] { return m_state->running == 0; });
}

QCoro::Task<> FfmpegOverlayPaintThreads::runJob(std::function<void()> job)
{
    auto error = std::make_shared<std::exception_ptr>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->jobs.push_back([job = std::move(job), error, promise] {
            try {
                job();
            } catch (...) {
                *error = std::current_exception();
            }
            // Finished after a throw too, and last, so the error is stored before the coroutine
            // looks at it.
            promise->finish();
        });
        m_state->changed.notify_one();
    }
    co_await done;
    if (*error)
        std::rethrow_exception(*error);
}

} // namespace quintrel
