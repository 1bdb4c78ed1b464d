#pragma once

#include "quintrel_core/platform/cloud/desktop_link_code_text.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// The short code that links this desktop to the phone application: 8 characters of
// kAlphabet, checked, shown in two halves and carried in the QR address.
class DesktopLinkCode {
public:
    static constexpr const char *kAlphabet = kDesktopLinkCodeAlphabet;
    static constexpr int kLength = kDesktopLinkCodeLength;

    // Upper case without blanks, "-" and "_", with I and L read as 1 and O as 0; none unless
    // that leaves exactly kLength characters of kAlphabet.
    static std::optional<QString> normalize(const QString &text);
    // "ABCD EFGH" for a code of 8 characters; any other text unchanged.
    static QString forDisplay(const QString &code);
    // "https://<webHost>/desktop-link#code=<code>": the phone reads the code from the fragment.
    static QString encode(const QString &code, const QString &webHost);
};

} // namespace quintrel
