#include "quintrel_core/platform/parallel_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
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

} // namespace
} // namespace quintrel
