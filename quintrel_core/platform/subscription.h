#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace quintrel {

// Owns one registration (a listener, a timer); destroying or cancelling it undoes it.
// Safe to outlive the stream, notifier or service it came from.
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
    // Forgets the registration without undoing it (a one-shot that may outlive its owner).
    void release() { m_cancel = nullptr; }

private:
    std::function<void()> m_cancel;
};

// Cancelling marks the entry inactive (a delivery already under way skips it) and removes it
// from state->entries, if the state still exists.
template <typename State, typename Entry>
Subscription entrySubscription(const std::shared_ptr<State> &state, const std::shared_ptr<Entry> &entry)
{
    std::weak_ptr<State> weakState = state;
    std::weak_ptr<Entry> weakEntry = entry;
    return Subscription([weakState, weakEntry] {
        auto entry = weakEntry.lock();
        if (!entry)
            return;
        entry->active = false;
        if (auto state = weakState.lock())
            std::erase(state->entries, entry);
    });
}

} // namespace quintrel
