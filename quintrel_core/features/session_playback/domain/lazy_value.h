#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace quintrel {

// A member derived on first read and then fixed; safe to read from several threads, so an
// immutable owner can be shared with workers.
template <typename T>
class LazyValue {
public:
    LazyValue() = default;
    LazyValue(const LazyValue &) = delete;
    LazyValue &operator=(const LazyValue &) = delete;

    template <typename Make>
    const T &get(Make &&make) const
    {
        std::call_once(m_once, [&] { m_value.emplace(std::forward<Make>(make)()); });
        return *m_value;
    }

private:
    mutable std::once_flag m_once;
    mutable std::optional<T> m_value;
};

} // namespace quintrel
