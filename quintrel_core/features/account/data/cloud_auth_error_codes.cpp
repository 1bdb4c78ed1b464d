/*
 * Sorts the identity service's error codes and message texts into what the app tells the user.
 * Codes are compared exactly, including case; the message matters only for codes the table lacks.
 */
#include "quintrel_core/features/account/data/cloud_auth_error_codes.h"

#include <array>
#include <utility>

namespace quintrel {

AuthUserError authUserErrorForCode(const QString &code, const std::optional<QString> &message)
{
    using E = AuthUserError;
    static const std::array<std::pair<const char *, AuthUserError>, 14> table {{
        {"invalid-email", E::invalidCredentials},
        {"invalid-credential", E::invalidCredentials},
        {"user-not-found", E::invalidCredentials},
        {"wrong-password", E::invalidCredentials},
        {"email-already-in-use", E::emailAlreadyInUse},
        {"weak-password", E::weakPassword},
        {"too-many-requests", E::tooManyRequests},
        {"network-request-failed", E::networkUnavailable},
        {"user-disabled", E::accountDisabled},
        {"operation-not-allowed", E::signInUnavailable},
        {"invalid-custom-token", E::authenticationFailed},
        {"custom-token-mismatch", E::authenticationFailed},
        {"account-exists-with-different-credential", E::accountConflict},
        {"credential-already-in-use", E::accountConflict},
    }};
    // A listed code wins over its message: "wrong-password" gives invalidCredentials even if the
    // text mentions App Check, while an unlisted code with that text gives
    // deviceVerificationFailed.
    for (const auto &[known, error] : table) {
        if (code == QLatin1String(known))
            return error;
    }
    return mentionsAppCheck(message) ? E::deviceVerificationFailed : E::authenticationFailed;
}

bool isAuthCancelCode(const QString &code)
{
    // Both spellings are accepted, with one l and with two.
    return code == QLatin1String("canceled") || code == QLatin1String("cancelled")
        || code == QLatin1String("web-context-canceled") || code == QLatin1String("web-context-cancelled");
}

bool isGenericAuthFailureMessage(const std::optional<QString> &message)
{
    // The whole text must match, so a message that adds any detail to these sentences is not
    // generic. A missing message is not generic either.
    return message
        && (*message == QLatin1String("An internal error has occurred.")
            || *message
                == QLatin1String(
                    "An internal error has occurred, print and inspect the error details for more information."));
}

bool mentionsAppCheck(const std::optional<QString> &message)
{
    // Lowercasing first lets "App Check" and "app check" both match anywhere in the text.
    return message && message->toLower().contains(QLatin1String("app check"));
}

} // namespace quintrel
