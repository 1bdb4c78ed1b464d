/*
 * Carries a job's outcome from a pool thread back to the awaiting coroutine through an exception
 * slot that both of them share.
 */
#include "quintrel_core/platform/run_on_worker.h"

#include <QCoro/QCoroFuture>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QThreadPool>

#include <exception>

namespace quintrel::detail {

QCoro::Task<> runJobOnWorker(std::function<void()> job, QThreadPool *pool)
{
    // Caught on the worker ourselves: QtConcurrent would wrap non-QException errors.
    auto error = std::make_shared<std::exception_ptr>();
    auto work = [job = std::move(job), error] {
        try {
            job();
        } catch (...) {
            *error = std::current_exception();
        }
    };
    QFuture<void> future = QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(), std::move(work));
    co_await future;
    // Read only after the await, when the worker has finished with the slot, so it needs no lock.
    if (*error)
        std::rethrow_exception(*error);
}

} // namespace quintrel::detail
