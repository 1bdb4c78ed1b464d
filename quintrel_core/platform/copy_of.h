#pragma once

#include <type_traits>

namespace quintrel {

// A copy of a value that outlives the coroutine returning it. QCoro::Task's return_value moves
// from any non-const lvalue it is handed, so `co_return m_cache;` would empty the cache; write
// `co_return copyOf(m_cache);` for members, references and shared state. Locals and by-value
// parameters are moved as they stand.
template <typename T>
[[nodiscard]] std::remove_cvref_t<T> copyOf(const T &value)
{
    return value;
}

} // namespace quintrel
