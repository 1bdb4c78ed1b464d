/*
 * Names the reasons for a refused sign-in and builds the exception that carries one of them. The
 * text form serves messages and logs, while callers branch on the typed value.
 */
#include "quintrel_core/features/account/domain/auth_user_error.h"

namespace quintrel {

QString nameOf(AuthUserError error)
{
    switch (error) {
    case AuthUserError::invalidCredentials:
        return QStringLiteral("invalidCredentials");
    case AuthUserError::emailAlreadyInUse:
        return QStringLiteral("emailAlreadyInUse");
    case AuthUserError::weakPassword:
        return QStringLiteral("weakPassword");
    case AuthUserError::tooManyRequests:
        return QStringLiteral("tooManyRequests");
    case AuthUserError::networkUnavailable:
        return QStringLiteral("networkUnavailable");
    case AuthUserError::accountDisabled:
        return QStringLiteral("accountDisabled");
    case AuthUserError::signInUnavailable:
        return QStringLiteral("signInUnavailable");
    case AuthUserError::authenticationFailed:
        return QStringLiteral("authenticationFailed");
    case AuthUserError::accountConflict:
        return QStringLiteral("accountConflict");
    case AuthUserError::deviceVerificationFailed:
        return QStringLiteral("deviceVerificationFailed");
    }
    // A value outside the enumerators gets the general name.
    return QStringLiteral("authenticationFailed");
}

// weakPassword gives the message "AuthUserFacingError(weakPassword)". The base class is
// initialized first, so the text is built from the parameter, as m_error is not set yet.
AuthUserFacingError::AuthUserFacingError(AuthUserError error)
    : std::runtime_error("AuthUserFacingError(" + nameOf(error).toStdString() + ")")
    , m_error(error)
{
}

} // namespace quintrel
