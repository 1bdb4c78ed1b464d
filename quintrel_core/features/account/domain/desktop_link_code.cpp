#include "quintrel_core/features/account/domain/desktop_link_code.h"

#include "quintrel_core/platform/cloud/desktop_link_code_text.h"

#include <QtCore/QUrl>

namespace quintrel {

std::optional<QString> DesktopLinkCode::normalize(const QString &text)
{
    return normalizedDesktopLinkCode(text);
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
