#pragma once

#include <QtCore/QStringView>

#include <array>
#include <cstddef>
#include <optional>

namespace quintrel {

// Member names of an overlay enumeration, in declaration order; they are also its JSON names.
template <typename E>
struct OverlayWireNames;

template <typename E>
QStringView overlayWireName(E value)
{
    const auto &names = OverlayWireNames<E>::names;
    const auto index = static_cast<std::size_t>(value);
    return index < names.size() ? names[index] : QStringView();
}

// Exact, case-sensitive match; none for any other text.
template <typename E>
std::optional<E> overlayFromWireName(QStringView name)
{
    const auto &names = OverlayWireNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return static_cast<E>(i);
    }
    return std::nullopt;
}

} // namespace quintrel
