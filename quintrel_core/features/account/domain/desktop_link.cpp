/*
 * Names the reasons why a desktop link failed and builds the exception thrown when a link cannot
 * start.
 */
#include "quintrel_core/features/account/domain/desktop_link.h"

namespace quintrel {

QString nameOf(DesktopLinkFailure failure)
{
    switch (failure) {
    case DesktopLinkFailure::networkUnavailable:
        return QStringLiteral("networkUnavailable");
    case DesktopLinkFailure::unavailable:
        return QStringLiteral("unavailable");
    case DesktopLinkFailure::expired:
        return QStringLiteral("expired");
    case DesktopLinkFailure::rateLimited:
        return QStringLiteral("rateLimited");
    case DesktopLinkFailure::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("failed");
}

// The back-off is not part of the message: rateLimited reads "DesktopLinkException(rateLimited)"
// with or without it, and callers get the delay from retryAfter().
DesktopLinkException::DesktopLinkException(
    DesktopLinkFailure failure, std::optional<std::chrono::milliseconds> retryAfter)
    : std::runtime_error((QStringLiteral("DesktopLinkException(") + nameOf(failure) + u')').toStdString())
    , m_failure(failure)
    , m_retryAfter(retryAfter)
{
}

} // namespace quintrel
