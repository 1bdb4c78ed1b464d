/*
 * Narrows the cloud session down to a reporter the bug report may name, and opens an anonymous
 * session when no user is present.
 */
#include "quintrel_core/features/bug_report/data/cloud_identity_bug_report_identity.h"

#include "quintrel_core/platform/cloud/cloud_identity.h"

namespace quintrel {

std::optional<BugReportUser> CloudIdentityBugReportIdentity::currentUser() const
{
    const auto user = m_identity.currentUser();
    if (!user || user->isAnonymous)
        return std::nullopt;
    const bool named = user->providerIds.contains(QStringLiteral("google.com"))
        || user->providerIds.contains(QStringLiteral("apple.com"));
    // A password account needs a verified e-mail, while a linked Google or Apple provider suffices
    // without that check.
    const bool verifiedEmail = user->providerIds.contains(QStringLiteral("password")) && user->isEmailVerified;
    if (!named && !verifiedEmail)
        return std::nullopt;
    return BugReportUser {user->uid, user->email};
}

QCoro::Task<> CloudIdentityBugReportIdentity::ensureAnonymousSession()
{
    if (!m_identity.currentUser())
        co_await m_identity.signInAnonymously();
}

} // namespace quintrel
