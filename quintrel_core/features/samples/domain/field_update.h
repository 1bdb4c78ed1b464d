#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace quintrel {

// A copyWith argument for a field that can be cleared: omitted keeps the current value,
// std::nullopt clears it, a value replaces it.
template <typename T>
class FieldUpdate {
public:
    FieldUpdate() = default;
    FieldUpdate(std::nullopt_t) : kind_(Kind::clear) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U &&, T>>>
    FieldUpdate(U &&value) : kind_(Kind::set), value_(std::forward<U>(value))
    {
    }
    FieldUpdate(std::optional<T> value) : kind_(value ? Kind::set : Kind::clear), value_(std::move(value)) {}

    bool isOmitted() const { return kind_ == Kind::keep; }
    std::optional<T> applyTo(const std::optional<T> &current) const { return kind_ == Kind::keep ? current : value_; }

private:
    enum class Kind { keep, clear, set };
    Kind kind_ = Kind::keep;
    std::optional<T> value_;
};

} // namespace quintrel
