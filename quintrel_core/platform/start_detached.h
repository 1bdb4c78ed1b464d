#pragma once

#include <QCoro/QCoroTask>

#include <utility>

namespace quintrel {

// Runs a task to its end without anyone awaiting it: the wrapping coroutine owns the task, so it
// lives until it finishes. The task must guard what it touches (a weak flag or a QPointer).
inline void startDetached(QCoro::Task<> task)
{
    [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task));
}

} // namespace quintrel
