#pragma once

#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QCoro/QCoroTask>

namespace quintrel::testing {

// A task started now and kept running, so a test can act while it waits and read its
// value afterwards.
template <typename T>
struct Started {
    explicit Started(QCoro::Task<T> task) : future(SharedFuture<T>::fromTask(std::move(task))) {}
    bool done() const { return future.isReady(); }
    T value() { return runTask(future.toTask()); }
    SharedFuture<T> future;
};

} // namespace quintrel::testing
