/*
 * Turns the outcome of anonymous provisioning into its text name.
 */
#include "quintrel_core/features/account/domain/auth_repository.h"

namespace quintrel {

QString nameOf(AnonymousProvisioningOutcome outcome)
{
    switch (outcome) {
    case AnonymousProvisioningOutcome::ready:
        return QStringLiteral("ready");
    case AnonymousProvisioningOutcome::retryable:
        return QStringLiteral("retryable");
    case AnonymousProvisioningOutcome::permanent:
        return QStringLiteral("permanent");
    }
    // Reached only by a value outside the enumerators, which then reads as retryable, not as
    // permanent.
    return QStringLiteral("retryable");
}

} // namespace quintrel
