/*
 * Lifts the soft descriptor limit to the hard one, which needs no privilege; 0 means the limits
 * could not be read.
 */
#include "apps/desktop/runner/host/open_file_limit.h"

namespace quintrel {

rlim_t raiseOpenFileLimit()
{
    struct rlimit limit { };
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == limit.rlim_max)
        return limit.rlim_cur;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : before;
}

} // namespace quintrel
