#pragma once

#include <functional>

namespace quintrel {

// Owns one listener registration; destroying or cancelling it removes the listener.
// Safe to outlive the stream or notifier it came from.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription &&other) noexcept : m_cancel(std::move(other.m_cancel)) { other.m_cancel = nullptr; }
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::move(other.m_cancel);
            other.m_cancel = nullptr;
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (m_cancel) {
            auto c = std::move(m_cancel);
            m_cancel = nullptr;
            c();
        }
    }
    bool isActive() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

} // namespace quintrel
