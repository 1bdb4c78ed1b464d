#pragma once

#include <QtCore/QString>

#include <stdexcept>

namespace quintrel {

// Why a sign-in was refused, in terms the user can be told.
enum class AuthUserError {
    invalidCredentials,
    emailAlreadyInUse,
    weakPassword,
    tooManyRequests,
    networkUnavailable,
    accountDisabled,
    signInUnavailable,
    authenticationFailed,
    accountConflict,
    deviceVerificationFailed,
};

QString nameOf(AuthUserError error);

class AuthUserFacingError : public std::runtime_error {
public:
    explicit AuthUserFacingError(AuthUserError error);
    AuthUserError error() const { return m_error; }

private:
    AuthUserError m_error;
};

// The identity service reported the sign-in flow as cancelled.
class AuthSignInCancelledError : public std::runtime_error {
public:
    AuthSignInCancelledError()
        : std::runtime_error("The sign-in was cancelled")
    {
    }
};

} // namespace quintrel
