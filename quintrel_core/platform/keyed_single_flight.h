/*
 * Keeps a map from key to the shared result of its running operation. A call to run joins the
 * entry it finds or starts the action and adds one, and the completion callback takes the entry
 * out again. The map has no lock of its own.
 */
#pragma once

// SingleFlight per key: one running operation per key, shared by every caller of that
// key; a key is present exactly while its operation runs. Keys need == and Hash.

#include "quintrel_core/platform/shared_future.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace quintrel {

template <typename K, typename T, typename Hash = std::hash<K>>
class KeyedSingleFlight {
public:
    KeyedSingleFlight() = default;
    KeyedSingleFlight(const KeyedSingleFlight &) = delete;
    KeyedSingleFlight &operator=(const KeyedSingleFlight &) = delete;

    template <typename F>
    SharedFuture<T> run(const K &key, F &&action)
    {
        // A caller that joins gets the running future; its own action is never invoked.
        if (auto it = m_state->inFlight.find(key); it != m_state->inFlight.end())
            return it->second.future;
        auto future = SharedFuture<T>::fromTask(action());
        const auto id = ++m_state->lastId;
        m_state->inFlight.insert_or_assign(key, Entry{id, future});
        std::weak_ptr<State> weak = m_state;
        // The callback holds the state weakly, so an operation may finish after this object is
        // gone and then does nothing.
        future.onComplete([weak, key, id] {
            auto state = weak.lock();
            if (!state)
                return;
            auto it = state->inFlight.find(key);
            // Erases only the entry this operation added. If the key has meanwhile been given to a
            // newer one, say id 2 when id 1 ends, that entry stays.
            if (it != state->inFlight.end() && it->second.id == id)
                state->inFlight.erase(it);
        });
        return future;
    }

    std::optional<SharedFuture<T>> currentFor(const K &key) const
    {
        auto it = m_state->inFlight.find(key);
        if (it == m_state->inFlight.end())
            return std::nullopt;
        return it->second.future;
    }
    int size() const { return static_cast<int>(m_state->inFlight.size()); }

private:
    struct Entry {
        std::uint64_t id;
        SharedFuture<T> future;
    };
    struct State {
        std::unordered_map<K, Entry, Hash> inFlight;
        std::uint64_t lastId = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quintrel
