#include "quintrel_core/features/bug_report/data/attested_bug_report_repository.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

AttestedBugReportRepository::AttestedBugReportRepository(BugReportRepository &inner, CloudAttestationWait attestation)
    : m_inner(inner)
    , m_attestation(std::move(attestation))
{
}

std::optional<BugReportUser> AttestedBugReportRepository::currentUser() const { return m_inner.currentUser(); }

QCoro::Task<BugReportUploadResult> AttestedBugReportRepository::uploadReport(BugReportSubmission submission)
{
    std::optional<QString> failureType;
    try {
        co_await m_attestation();
    } catch (const std::exception &e) {
        failureType = typeNameOf(typeid(e));
    } catch (...) {
        failureType = QStringLiteral("unknown");
    }
    if (failureType)
        AppLog::of("bug_report")
            .warning(QStringLiteral("Uploading a report unattested."), Json {{"error", toStd(*failureType)}});
    co_return co_await m_inner.uploadReport(std::move(submission));
}

} // namespace quintrel
