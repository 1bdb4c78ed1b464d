#pragma once

#include <QCoro/QCoroTask>

#include <memory>
#include <utility>

namespace quintrel {

// Closes that go on where nothing awaits them: a page deleted without its close lets its players
// close through the event loop. The program's teardown runs the loop until none is left, before
// the services those closes use go. UI thread only.
class DesktopPendingCloses {
public:
    // Runs the close to its end, counted until then; a failure only ends it.
    void run(QCoro::Task<> close)
    {
        ++*m_count;
        [](QCoro::Task<> task, std::shared_ptr<int> count) -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (...) {
            }
            --*count;
        }(std::move(close), m_count);
    }
    int count() const { return *m_count; }

private:
    // Shared with the closes, which may end after this goes.
    std::shared_ptr<int> m_count = std::make_shared<int>(0);
};

} // namespace quintrel
