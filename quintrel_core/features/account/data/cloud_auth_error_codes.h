#pragma once

#include "quintrel_core/features/account/domain/auth_user_error.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// The identity service's refusal codes as the user is told them. A code the table does not
// name is deviceVerificationFailed when its message mentions App Check, else
// authenticationFailed.
AuthUserError authUserErrorForCode(const QString &code, const std::optional<QString> &message);

// "canceled", "cancelled" and the web-context forms: the user stopped the flow.
bool isAuthCancelCode(const QString &code);

// The service's two generic texts, which an App Check refusal may hide behind.
bool isGenericAuthFailureMessage(const std::optional<QString> &message);
bool mentionsAppCheck(const std::optional<QString> &message);

} // namespace quintrel
