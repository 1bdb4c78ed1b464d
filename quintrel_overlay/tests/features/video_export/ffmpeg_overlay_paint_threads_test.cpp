/*
 * Checks that paint jobs run on threads borrowed from a QThreadPool, and that the pool gets them
 * back. Jobs go in through run(), which returns a task carrying the result or the exception, and
 * destroying the object ends the loan after the queued jobs have run.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_overlay_paint_threads.h"

#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

namespace quintrel {
namespace {

using testing::serveTask;

TEST(FfmpegOverlayPaintThreads, JobsRunOnTheBorrowedThreadsOfThePoolAndBringBackResultsAndErrors)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSet<QThread *> seen;
    {
        FfmpegOverlayPaintThreads threads(pool, 2);
        for (int i = 0; i < 12; ++i) {
            auto job = [&pool, i] {
                // Checked inside the job, since only there is the current thread the one doing the
                // work.
                if (!pool.contains(QThread::currentThread()))
                    throw std::logic_error("not a thread of the pool");
                return std::pair(QThread::currentThread(), i * i);
            };
            const auto [thread, square] = serveTask(threads.run(std::move(job)));
            EXPECT_EQ(square, i * i);
            seen.insert(thread);
        }
        auto failing = [] { throw std::runtime_error("painter failed"); };
        EXPECT_THROW(serveTask(threads.run(std::move(failing))), std::runtime_error);
    }
    // Scheduling decides whether one thread or both took the twelve jobs, so either count is
    // right.
    EXPECT_GE(seen.size(), 1);
    EXPECT_LE(seen.size(), 2);
    EXPECT_FALSE(seen.contains(QThread::currentThread()));
}

TEST(FfmpegOverlayPaintThreads, ThePoolKeepsItsRoomForOtherWorkAndGetsItsThreadsBackAfterTheQueuedJobs)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::promise<void> open;
    const std::shared_future<void> gate = open.get_future().share();
    std::atomic<int> ran {0};
    // Declared outside the block so that the tasks outlive the thread object and can be collected
    // afterwards.
    std::vector<QCoro::Task<int>> pending;
    {
        FfmpegOverlayPaintThreads threads(pool, 2);
        for (int i = 0; i < 8; ++i) {
            // the first two hold both threads until the gate opens
            auto job = [&ran, gate, i] {
                if (i < 2)
                    gate.wait();
                ++ran;
                return i;
            };
            pending.push_back(threads.run(std::move(job)));
        }
        // both borrowed threads are busy, and the pool of one thread still runs other work
        std::atomic<bool> other {false};
        pool.start([&other] { other = true; });
        EXPECT_TRUE(testing::waitUntil([&other] { return other.load(); }));
        // The gate must open before the block ends: the destructor lets queued jobs finish, and
        // two of them are waiting here.
        open.set_value();
    }
    // every job still queued ran before the threads went back
    EXPECT_EQ(ran.load(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(serveTask(std::move(pending[std::size_t(i)])), i);
    ASSERT_TRUE(pool.waitForDone(10'000));
    // the room the borrowed threads added is gone again
    EXPECT_EQ(pool.activeThreadCount(), 0);
    EXPECT_EQ(pool.maxThreadCount(), 1);
}

} // namespace
} // namespace quintrel
