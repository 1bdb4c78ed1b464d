#pragma once

#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

class CloudIdentity;

// Describes the signed-in identity for failure reports ("signed_out", "guest",
// "member:password", "token_error:<code>", ...) through AppObservability. Never fails.
class CloudAuthIdentityProbe {
public:
    explicit CloudAuthIdentityProbe(CloudIdentity &identity)
        : m_identity(identity)
    {
    }

    QCoro::Task<void> refresh();

private:
    CloudIdentity &m_identity;
};

// Reads the sign-in provider and linked identities from the "firebase" claim, or from the
// token's own payload when the claims lack it, or from a flat "sign_in_provider" claim as
// the embedded backend writes it.
QString describeAuthIdentityFromToken(const Json &claims, const QString &rawToken);
QString describeAuthIdentity(const std::optional<QStringList> &identities, const std::optional<QString> &provider);

} // namespace quintrel
