#include "quintrel_core/platform/parallel_parts.h"

#include <QtConcurrent/QtConcurrentMap>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <exception>
#include <numeric>
#include <vector>

namespace quintrel {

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
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(count));
    std::vector<int> indices(static_cast<std::size_t>(count));
    std::iota(indices.begin(), indices.end(), 0);
    // Blocking map: the calling thread works too, so a busy pool cannot leave it waiting alone.
    QtConcurrent::blockingMap(indices, [&](int i) {
        try {
            part(i);
        } catch (...) {
            errors[static_cast<std::size_t>(i)] = std::current_exception();
        }
    });
    for (const auto &error : errors)
        if (error)
            std::rethrow_exception(error);
}

} // namespace quintrel
