#include "quintrel_core/platform/cloud/desktop_link_code_text.h"

namespace quintrel {

std::optional<QString> normalizedDesktopLinkCode(const QString &text)
{
    const QLatin1String alphabet(kDesktopLinkCodeAlphabet);
    QString code;
    for (QChar c : text.toUpper()) {
        if (c.isSpace() || c == u'-' || c == u'_')
            continue;
        if (c == u'I' || c == u'L')
            c = u'1';
        else if (c == u'O')
            c = u'0';
        if (!alphabet.contains(c))
            return std::nullopt;
        code.append(c);
        if (code.size() > kDesktopLinkCodeLength)
            return std::nullopt;
    }
    if (code.size() != kDesktopLinkCodeLength)
        return std::nullopt;
    return code;
}

} // namespace quintrel
