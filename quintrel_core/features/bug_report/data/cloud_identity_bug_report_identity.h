#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_identity.h"

namespace quintrel {

class CloudIdentity;

// The reporter as the backend identity knows them: an account signed in with Google, Apple
// or a verified e-mail address; anonymous and unverified users report anonymously.
class CloudIdentityBugReportIdentity final : public BugReportIdentity {
public:
    explicit CloudIdentityBugReportIdentity(CloudIdentity &identity)
        : m_identity(identity)
    {
    }

    std::optional<BugReportUser> currentUser() const override;
    QCoro::Task<> ensureAnonymousSession() override;

private:
    CloudIdentity &m_identity;
};

} // namespace quintrel
