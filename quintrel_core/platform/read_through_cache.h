#pragma once

// Keeps results of expensive remote reads for a time to live, per key:
//
//   ReadThroughCache<QString, Leaderboard> m_cache{120'000, clock};
//   auto load = [this, id] { return fetchLeaderboard(id); };
//   auto read = m_cache.read(id, load);
//   Leaderboard board = co_await read;
//
// A miss loads through the loader, at most one load per key at a time. A load that
// started before a put() of its key or a clear() returns its value to its readers but
// does not store it, so it cannot overwrite newer state. Time to live runs on the
// monotonic clock. Holds at most 64 entries (least recently stored or read go first).

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/keyed_single_flight.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace quintrel {

template <typename K, typename V, typename Hash = std::hash<K>>
class ReadThroughCache {
public:
    using Loader = std::function<QCoro::Task<V>()>;
    static constexpr int kCapacity = 64;
    static constexpr int kMaxKeyEpochs = 512;

    ReadThroughCache(qint64 timeToLiveMs, const Clock &clock)
        : m_state(std::make_shared<State>(timeToLiveMs, clock))
    {
    }
    ReadThroughCache(const ReadThroughCache &) = delete;
    ReadThroughCache &operator=(const ReadThroughCache &) = delete;

    QCoro::Task<V> read(K key, Loader loader)
    {
        if (auto hit = m_state->lookup(key)) {
            ++m_state->hits;
            co_return std::move(*hit);
        }
        ++m_state->misses;
        std::shared_ptr<State> state = m_state;
        auto shared = m_flight.run(key, [state, key, loader] { return load(state, key, loader); });
        co_return co_await shared;
    }

    // The live value, or nullopt when absent or expired; never loads.
    std::optional<V> peek(const K &key) { return m_state->lookup(key); }
    void put(const K &key, V value) { m_state->put(key, std::move(value)); }
    void clear()
    {
        ++m_state->cacheEpoch;
        m_state->keyEpochs.clear();
        m_state->order.clear();
        m_state->index.clear();
    }
    // Live entries only.
    int length()
    {
        for (auto it = m_state->order.begin(); it != m_state->order.end();) {
            if (m_state->expired(it->storedAtMs)) {
                m_state->index.erase(it->key);
                it = m_state->order.erase(it);
            } else {
                ++it;
            }
        }
        return static_cast<int>(m_state->order.size());
    }
    int hits() const { return m_state->hits; }
    int misses() const { return m_state->misses; }

private:
    struct Entry {
        K key;
        V value;
        qint64 storedAtMs;
    };
    using Stamp = std::pair<quint64, quint64>;

    struct State {
        State(qint64 ttl, const Clock &c) : timeToLiveMs(ttl), clock(c) {}

        qint64 timeToLiveMs;
        const Clock &clock;
        std::list<Entry> order; // oldest first
        std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index;
        std::unordered_map<K, quint64, Hash> keyEpochs;
        quint64 cacheEpoch = 0;
        int hits = 0;
        int misses = 0;

        bool expired(qint64 storedAtMs) const { return clock.monotonicMs() - storedAtMs >= timeToLiveMs; }

        std::optional<V> lookup(const K &key)
        {
            auto it = index.find(key);
            if (it == index.end())
                return std::nullopt;
            auto node = it->second;
            if (expired(node->storedAtMs)) {
                order.erase(node);
                index.erase(it);
                return std::nullopt;
            }
            order.splice(order.end(), order, node); // now the most recent
            return node->value;
        }

        Stamp stamp(const K &key) const
        {
            auto it = keyEpochs.find(key);
            return {cacheEpoch, it == keyEpochs.end() ? 0 : it->second};
        }

        void put(const K &key, V value)
        {
            if (keyEpochs.size() >= static_cast<std::size_t>(kMaxKeyEpochs) && !keyEpochs.contains(key)) {
                ++cacheEpoch;
                keyEpochs.clear();
            }
            ++keyEpochs[key];
            if (auto it = index.find(key); it != index.end()) {
                order.erase(it->second);
                index.erase(it);
            }
            order.push_back(Entry{key, std::move(value), clock.monotonicMs()});
            index.emplace(key, std::prev(order.end()));
            while (order.size() > static_cast<std::size_t>(kCapacity)) {
                index.erase(order.front().key);
                order.pop_front();
            }
        }
    };

    static QCoro::Task<V> load(std::shared_ptr<State> state, K key, Loader loader)
    {
        const Stamp before = state->stamp(key);
        auto running = loader();
        V value = co_await running;
        if (state->stamp(key) == before)
            state->put(key, value);
        co_return value;
    }

    std::shared_ptr<State> m_state;
    KeyedSingleFlight<K, V, Hash> m_flight;
};

} // namespace quintrel
