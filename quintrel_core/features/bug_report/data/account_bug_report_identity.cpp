#include "quintrel_core/features/bug_report/data/account_bug_report_identity.h"

#include "quintrel_core/features/account/domain/auth_repository.h"

namespace quintrel {

std::optional<BugReportUser> AccountBugReportIdentity::currentUser() const
{
    const AuthState session = m_account.currentSession();
    if (!session || !session->hasUsableSession())
        return std::nullopt;
    return BugReportUser {session->uid, session->email};
}

QCoro::Task<> AccountBugReportIdentity::ensureAnonymousSession()
{
    // Without an identity the staging call meets the backend's own refusal, which the dialog
    // answers by sending the report without its bundle.
    co_await m_account.ensureAnonymousSession();
}

} // namespace quintrel
