#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_repository.h"
#include "quintrel_core/platform/cloud/cloud_attestation_wait.h"

namespace quintrel {

// Waits for this install's attestation before an upload; an upload that cannot be attested
// is still tried, since the intake decides whether it accepts it.
class AttestedBugReportRepository final : public BugReportRepository {
public:
    AttestedBugReportRepository(BugReportRepository &inner, CloudAttestationWait attestation);

    std::optional<BugReportUser> currentUser() const override;
    QCoro::Task<BugReportUploadResult> uploadReport(BugReportSubmission submission) override;

private:
    BugReportRepository &m_inner;
    CloudAttestationWait m_attestation;
};

} // namespace quintrel
