#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace quintrel {

// An optional number stored in the number's own size: the absent value is a value the readers
// never keep (NaN for floating point, the lowest value for integers, -1 for bool). A parsed log
// holds millions of samples of twenty such fields; std::optional would double their size.
// Reads and writes like std::optional<T> and converts to and from it.
template <typename T>
class CompactOptional {
    using Storage = std::conditional_t<std::is_same_v<T, bool>, std::int8_t, T>;

    static constexpr Storage absent()
    {
        if constexpr (std::is_floating_point_v<T>)
            return std::numeric_limits<T>::quiet_NaN();
        else if constexpr (std::is_same_v<T, bool>)
            return -1;
        else
            return std::numeric_limits<T>::lowest();
    }
    static constexpr bool isAbsent(Storage v)
    {
        if constexpr (std::is_floating_point_v<T>)
            return std::isnan(v);
        else
            return v == absent();
    }

public:
    using value_type = T;

    constexpr CompactOptional() = default;
    constexpr CompactOptional(std::nullopt_t) {}
    constexpr CompactOptional(T value) : m_value(Storage(value)) {}
    constexpr CompactOptional(const std::optional<T> &value) : m_value(value ? Storage(*value) : absent()) {}

    constexpr bool has_value() const { return !isAbsent(m_value); }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr T operator*() const { return T(m_value); }
    constexpr T value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return T(m_value);
    }
    template <typename U>
    constexpr T value_or(U fallback) const
    {
        return has_value() ? T(m_value) : T(fallback);
    }
    constexpr void reset() { m_value = absent(); }
    constexpr operator std::optional<T>() const { return has_value() ? std::optional<T>(T(m_value)) : std::nullopt; }

    friend constexpr bool operator==(const CompactOptional &a, const CompactOptional &b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.m_value == b.m_value);
    }
    friend constexpr bool operator==(const CompactOptional &a, std::nullopt_t) { return !a.has_value(); }
    friend constexpr bool operator==(const CompactOptional &a, const std::optional<T> &b)
    {
        return a == CompactOptional(b);
    }
    template <typename U>
        requires(std::is_arithmetic_v<U>)
    friend constexpr bool operator==(const CompactOptional &a, const U &b)
    {
        return a.has_value() && T(a.m_value) == b;
    }

private:
    Storage m_value = absent();
};

} // namespace quintrel
