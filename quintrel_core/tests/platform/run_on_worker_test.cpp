/*
 * Checks that a job handed to a worker leaves the calling thread, and that its result or exception
 * returns to the coroutine awaiting it on the original thread.
 */
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QThread>

#include <memory>
#include <stdexcept>

using namespace quintrel;
using quintrel::testing::runTask;

TEST(RunOnWorker, RunsOffTheLoopAndResumesOnIt)
{
    QThread *loopThread = QThread::currentThread();
    auto task = [&]() -> QCoro::Task<bool> {
        auto input = std::make_unique<int>(20); // move-only inputs are fine
        // Owning a unique_ptr makes this lambda impossible to copy, so runOnWorker has to take and
        // pass on its job by move.
        auto job = [input = std::move(input)] { return QThread::currentThread(); };
        QThread *ranOn = co_await runOnWorker(std::move(job));
        // Evaluated after the await, so the second half tests the thread the coroutine resumed on.
        co_return ranOn != loopThread && QThread::currentThread() == loopThread;
    };
    EXPECT_TRUE(runTask(task()));
}

TEST(RunOnWorker, ExceptionsComeBackUnchanged)
{
    auto task = [&]() -> QCoro::Task<int> {
        co_return co_await runOnWorker([]() -> int { throw std::out_of_range("index 9"); });
    };
    try {
        runTask(task());
        FAIL() << "expected the worker's exception";
    } catch (const std::out_of_range &e) {
        EXPECT_STREQ(e.what(), "index 9");
    }
    bool ran = false;
    // A job without a result works too. The captured reference stays valid because runTask waits
    // for the job to finish.
    runTask(runOnWorker([&ran] { ran = true; }));
    EXPECT_TRUE(ran);
}
