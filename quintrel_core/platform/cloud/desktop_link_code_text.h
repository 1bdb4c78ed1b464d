#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// The desktop link code as both ends of the link read it: 8 characters of this alphabet.
inline constexpr const char *kDesktopLinkCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr int kDesktopLinkCodeLength = 8;

// Upper case without blanks, "-" and "_", I and L read as 1 and O as 0; none unless exactly
// kDesktopLinkCodeLength characters of the alphabet remain.
std::optional<QString> normalizedDesktopLinkCode(const QString &text);

} // namespace quintrel
