#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_identity.h"

namespace quintrel {

class AuthRepository;

// The reporter as the account repository knows them: its usable session (Google, Apple or a
// verified e-mail address) reports under the account; anybody else reports anonymously. The
// anonymous identity comes from the repository, with its restore wait, its queue behind a
// link sign-in and its failure reports.
class AccountBugReportIdentity final : public BugReportIdentity {
public:
    explicit AccountBugReportIdentity(AuthRepository &account)
        : m_account(account)
    {
    }

    std::optional<BugReportUser> currentUser() const override;
    QCoro::Task<> ensureAnonymousSession() override;

private:
    AuthRepository &m_account;
};

} // namespace quintrel
