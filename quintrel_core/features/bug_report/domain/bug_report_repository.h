#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_submission.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"

#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace quintrel {

struct BugReportUploadResult {
    QString storagePath; // where the report's bundle was stored

    bool operator==(const BugReportUploadResult &) const = default;
};

// The backend refused to stage a report as unauthenticated; the dialog may then send the
// report without its bundle.
class BugReportIntakeRefusedException : public CallableFunctionsException {
public:
    explicit BugReportIntakeRefusedException(const CallableFunctionsException &refusal)
        : CallableFunctionsException(refusal.code(), refusal.message(), refusal.details())
    {
    }
};

class BugReportRepository {
public:
    virtual ~BugReportRepository() = default;
    // The reporter of the current account session, or none for an anonymous one.
    virtual std::optional<BugReportUser> currentUser() const = 0;
    virtual QCoro::Task<BugReportUploadResult> uploadReport(BugReportSubmission submission) = 0;
};

} // namespace quintrel
