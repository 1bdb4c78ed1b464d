#pragma once

// A stream of values with any number of listeners, on one event loop.
//
//   BroadcastStream<Progress> progress{Delivery::Posted};
//   Subscription sub = progress.subscribe([](const Progress &p) { ... });
//   progress.publish(p);   // sub going out of scope stops delivery
//   Progress p = co_await progress.next();
//
// Synchronous delivery calls listeners inside publish(); posted delivery calls them
// from the event loop afterwards, in publish order. A listener removed before its
// call is not called, also for values already posted.

#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/subscription.h"

#include <functional>
#include <memory>
#include <vector>

namespace quintrel {

enum class Delivery { Synchronous, Posted };

template <typename T>
class BroadcastStream {
public:
    using Listener = std::function<void(const T &)>;

    explicit BroadcastStream(Delivery delivery = Delivery::Synchronous)
        : m_delivery(delivery)
    {
    }
    BroadcastStream(const BroadcastStream &) = delete;
    BroadcastStream &operator=(const BroadcastStream &) = delete;
    ~BroadcastStream()
    {
        // Listeners of a stream that is gone get nothing more, even values already posted.
        for (auto &entry : m_state->entries)
            entry->active = false;
    }

    [[nodiscard]] Subscription subscribe(Listener listener)
    {
        auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
        m_state->entries.push_back(entry);
        return entrySubscription(m_state, entry);
    }

    // The next value as it reaches listeners: `T v = co_await stream.next();`
    SharedFuture<T> next()
    {
        auto promise = std::make_shared<SharedPromise<T>>();
        auto subscription = std::make_shared<Subscription>();
        *subscription = subscribe([promise, subscription](const T &value) {
            auto keep = subscription; // cancelling below drops the entry holding this listener
            keep->cancel();
            promise->setValue(value);
        });
        return promise->future();
    }

    void publish(const T &value)
    {
        if (m_state->entries.empty())
            return;
        // A snapshot: listeners added while publishing wait for the next value.
        const auto entries = m_state->entries;
        if (m_delivery == Delivery::Synchronous) {
            for (const auto &entry : entries) {
                if (entry->active)
                    entry->listener(value);
            }
            return;
        }
        auto shared = std::make_shared<const T>(value);
        for (const auto &entry : entries) {
            std::weak_ptr<Entry> weakEntry = entry;
            postToLoop([weakEntry, shared] {
                auto e = weakEntry.lock();
                if (e && e->active)
                    e->listener(*shared);
            });
        }
    }

    int listenerCountForTesting() const { return static_cast<int>(m_state->entries.size()); }
    bool hasListeners() const { return !m_state->entries.empty(); }
    Delivery delivery() const { return m_delivery; }

private:
    struct Entry {
        Listener listener;
        bool active;
    };
    struct State {
        std::vector<std::shared_ptr<Entry>> entries;
    };

    Delivery m_delivery;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quintrel
