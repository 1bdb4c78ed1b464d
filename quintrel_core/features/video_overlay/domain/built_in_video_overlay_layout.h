#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

namespace BuiltInVideoOverlayLayout {

inline constexpr QStringView kIdPrefix = u"builtin:";

// Built-in layouts carry ids with the "builtin:" prefix.
inline bool isBuiltInId(const std::optional<QString> &id) { return id && id->startsWith(kIdPrefix); }

} // namespace BuiltInVideoOverlayLayout

} // namespace quintrel
