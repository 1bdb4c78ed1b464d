#include "quintrel_core/platform/parallel_parts.h"

#include <QtCore/QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace quintrel {

namespace {

// Parts are claimed one at a time by the caller and by helpers on the pool. The caller waits
// only for parts another thread has claimed and is running, never for a helper still queued:
// when the pool is full (a part that splits again, or a pool of one or two threads), the caller
// runs everything itself instead of waiting for a thread that never comes. A helper that starts
// after all parts were claimed touches nothing but this state, which it shares.
struct PartsState {
    PartsState(int count, const std::function<void(int)> &part)
        : count(count), part(&part), errors(static_cast<std::size_t>(count))
    {
    }
    const int count;
    const std::function<void(int)> *part;
    std::atomic<int> next{0};
    std::vector<std::exception_ptr> errors;
    std::mutex mutex;
    std::condition_variable allEnded;
    int ended = 0; // guarded by mutex
};

void runUnclaimedParts(PartsState &state)
{
    for (;;) {
        const int i = state.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= state.count)
            return;
        try {
            (*state.part)(i);
        } catch (...) {
            state.errors[static_cast<std::size_t>(i)] = std::current_exception();
        }
        const std::lock_guard lock(state.mutex);
        if (++state.ended == state.count)
            state.allEnded.notify_all();
    }
}

} // namespace

int parallelPartCount(long long work, long long minimumPerPart)
{
    const long long threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    const long long bySize = minimumPerPart > 0 ? work / minimumPerPart : threads;
    return static_cast<int>(std::clamp<long long>(bySize, 1, threads));
}

void runParallelParts(int count, const std::function<void(int)> &part, bool parallel)
{
    if (count <= 0)
        return;
    if (count == 1 || !parallel) {
        for (int i = 0; i < count; ++i)
            part(i);
        return;
    }
    const auto state = std::make_shared<PartsState>(count, part);
    auto *pool = QThreadPool::globalInstance();
    const int helpers = std::min(count - 1, std::max(1, pool->maxThreadCount()));
    for (int h = 0; h < helpers; ++h)
        pool->start([state] { runUnclaimedParts(*state); });
    runUnclaimedParts(*state);
    {
        std::unique_lock lock(state->mutex);
        state->allEnded.wait(lock, [&] { return state->ended == state->count; });
    }
    for (const auto &error : state->errors)
        if (error)
            std::rethrow_exception(error);
}

// The part's state outlives both sides: a pool thread that starts after the caller took the part
// finds it claimed and touches nothing else.
struct ParallelPart::State {
    std::function<void()> work;
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false; // guarded by mutex
    std::exception_ptr error;

    void run()
    {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    }
    // Waits for a part another thread took; answers whether this thread took it instead.
    bool claimOrWait()
    {
        if (!claimed.exchange(true, std::memory_order_acq_rel))
            return true;
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return done; });
        return false;
    }
};

ParallelPart::ParallelPart(std::function<void()> work) : state_(std::make_shared<State>())
{
    state_->work = std::move(work);
    QThreadPool::globalInstance()->start([state = state_] {
        if (!state->claimed.exchange(true, std::memory_order_acq_rel))
            state->run();
    });
}

ParallelPart::~ParallelPart()
{
    if (state_)
        state_->claimOrWait();
}

void ParallelPart::join()
{
    const auto state = std::move(state_);
    if (!state)
        return;
    if (state->claimOrWait())
        state->run();
    if (state->error)
        std::rethrow_exception(state->error);
}

} // namespace quintrel
