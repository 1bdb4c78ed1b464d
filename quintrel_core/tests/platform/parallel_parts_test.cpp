#include "quintrel_core/platform/parallel_parts.h"

#include <QtCore/QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quintrel {
namespace {

TEST(ParallelParts, RunsEveryPartOnceAndRethrowsTheFirstFailureByIndex)
{
    for (const int count : {0, 1, 3, 64}) {
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        runParallelParts(count, [&](int i) { ++runs[static_cast<std::size_t>(i)]; });
        for (const auto &r : runs)
            EXPECT_EQ(r.load(), 1) << count;
    }
    std::vector<std::atomic<int>> runs(8);
    try {
        runParallelParts(8, [&](int i) {
            ++runs[static_cast<std::size_t>(i)];
            if (i == 5 || i == 2)
                throw std::runtime_error("part " + std::to_string(i));
        });
        FAIL() << "expected the failure of a part";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "part 2");
    }
    for (const auto &r : runs)
        EXPECT_EQ(r.load(), 1); // the other parts still ran

    std::vector<int> order;
    runParallelParts(4, [&](int i) { order.push_back(i); }, false);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

    EXPECT_EQ(parallelPartCount(10, 100), 1);
    EXPECT_GE(parallelPartCount(1'000'000, 1), 1);
}

// A part that splits again must not wait for pool threads that are all busy waiting themselves:
// on a one- or two-core machine the pool has no thread to spare.
TEST(ParallelParts, PartsThatSplitAgainFinishOnAPoolOfOneThread)
{
    auto *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    std::atomic<int> inner{0};
    auto done = std::async(std::launch::async, [&] {
        runParallelParts(3, [&](int) { runParallelParts(4, [&](int) { ++inner; }); });
    });
    // Bounds only the failure: a deadlock would otherwise hang the whole test run.
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "nested parts never finished";
        std::_Exit(1);
    }
    done.get();
    pool->setMaxThreadCount(threads);
    EXPECT_EQ(inner.load(), 12);
}

TEST(ParallelParts, AStartedPartRunsOnceAndItsFailureComesBackFromTheJoin)
{
    std::atomic<int> runs{0};
    ParallelPart part([&] { ++runs; });
    part.join();
    EXPECT_EQ(runs.load(), 1);
    ParallelPart failing([] { throw std::runtime_error("stretch"); });
    EXPECT_THROW(failing.join(), std::runtime_error);
}

// With every pool thread busy, a joined part runs on the joining thread at once, and one left
// unjoined is never run.
TEST(ParallelParts, APartNoPoolThreadTookRunsOnTheJoiningThreadOrNotAtAll)
{
    auto *pool = QThreadPool::globalInstance();
    pool->waitForDone();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    std::promise<void> started, release;
    pool->start([&, released = release.get_future().share()] {
        started.set_value();
        released.wait();
    });
    started.get_future().wait();

    std::thread::id ranOn;
    ParallelPart joined([&] { ranOn = std::this_thread::get_id(); });
    joined.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    std::atomic<bool> ran{false};
    { ParallelPart dropped([&] { ran = true; }); }

    release.set_value();
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    EXPECT_FALSE(ran.load());
}

} // namespace
} // namespace quintrel
