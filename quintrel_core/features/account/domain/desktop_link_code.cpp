#include "quintrel_core/features/account/domain/desktop_link_code.h"

#include <QtCore/QUrl>

namespace quintrel {

std::optional<QString> DesktopLinkCode::normalize(const QString &text)
{
    const QLatin1String alphabet(kAlphabet);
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
        if (code.size() > kLength)
            return std::nullopt;
    }
    if (code.size() != kLength)
        return std::nullopt;
    return code;
}

QString DesktopLinkCode::forDisplay(const QString &code)
{
    if (code.size() != kLength)
        return code;
    return code.left(kLength / 2) + u' ' + code.mid(kLength / 2);
}

QString DesktopLinkCode::encode(const QString &code, const QString &webHost)
{
    // Only the host name of the configured value is used, so the payload never carries a port,
    // a path or a query.
    const QString trimmed = webHost.trimmed();
    const QString host
        = QUrl(trimmed.contains(QStringLiteral("://")) ? trimmed : QStringLiteral("https://") + trimmed).host();
    return QStringLiteral("https://") + host + QStringLiteral("/desktop-link#code=")
        + normalize(code).value_or(QString::fromLatin1(QUrl::toPercentEncoding(code)));
}

} // namespace quintrel
