#include "quintrel_core/platform/post_to_loop.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>

#include <memory>

namespace quintrel {

namespace {

// One receiver per thread, so posted calls run on the thread that posted them.
QObject *loopContext()
{
    thread_local std::unique_ptr<QObject> context = std::make_unique<QObject>();
    return context.get();
}

} // namespace

void postToLoop(std::function<void()> fn)
{
    QMetaObject::invokeMethod(loopContext(), std::move(fn), Qt::QueuedConnection);
}

void NextLoopTurn::await_suspend(std::coroutine_handle<> handle) const
{
    postToLoop([handle] { handle.resume(); });
}

} // namespace quintrel
