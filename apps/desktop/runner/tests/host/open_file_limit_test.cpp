#include "apps/desktop/runner/host/open_file_limit.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne)
{
    struct rlimit limit { };
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t hard = limit.rlim_max;
    // Start from the usual low soft limit when the hard one allows it.
    if (hard > 256) {
        limit.rlim_cur = 256;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }

    EXPECT_EQ(raiseOpenFileLimit(), hard);
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, hard);
    // Once raised, it stays.
    EXPECT_EQ(raiseOpenFileLimit(), hard);
}

} // namespace
} // namespace quintrel
