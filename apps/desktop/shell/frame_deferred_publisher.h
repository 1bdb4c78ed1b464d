#pragma once

#include <functional>
#include <memory>

namespace quintrel {

// Moves a change notification raised while a frame is being built to the next loop turn;
// several publishes before then run only the last function, once.
class FrameDeferredPublisher {
public:
    FrameDeferredPublisher() = default;
    FrameDeferredPublisher(const FrameDeferredPublisher &) = delete;
    FrameDeferredPublisher &operator=(const FrameDeferredPublisher &) = delete;
    ~FrameDeferredPublisher() { dispose(); }

    void publish(std::function<void()> fn);
    void dispose();

private:
    struct State {
        std::function<void()> pending;
        bool scheduled = false;
        bool disposed = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quintrel
