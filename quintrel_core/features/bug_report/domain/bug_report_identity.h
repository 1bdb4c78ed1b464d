#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_submission.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace quintrel {

// What the bug-report upload needs of the account: who reports, and a backend identity for
// the upload even when nobody is signed in.
class BugReportIdentity {
public:
    virtual ~BugReportIdentity() = default;
    // The signed-in account when its session is usable; none otherwise (anonymous included).
    virtual std::optional<BugReportUser> currentUser() const = 0;
    // Signs in anonymously unless some user is signed in. A failed sign-in is reported by the
    // account and does not fail the upload: staging then meets the backend's refusal.
    virtual QCoro::Task<> ensureAnonymousSession() = 0;
};

} // namespace quintrel
