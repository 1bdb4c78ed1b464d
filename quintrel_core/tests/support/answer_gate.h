#pragma once

#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace quintrel::testing {

// Holds answers of a wrapped store until the test releases them, to let it act mid
// round-trip: `co_await gate.pass();` after the inner call.
class AnswerGate {
public:
    void hold() { m_gate = std::make_shared<SharedPromise<>>(); }
    void release()
    {
        auto gate = std::move(m_gate);
        gate->setValue();
    }
    QCoro::Task<void> pass()
    {
        if (!m_gate)
            co_return;
        ++waiting;
        auto future = m_gate->future();
        co_await future;
        --waiting;
    }
    int waiting = 0;

private:
    std::shared_ptr<SharedPromise<>> m_gate;
};

} // namespace quintrel::testing
