/*
 * Gives bug-report tests a repository and a feedback sink whose answers are set through public
 * fields. Both store what they are handed before they answer, so a failed or refused call still
 * leaves its entry.
 */
#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_feedback_sink.h"
#include "quintrel_core/features/bug_report/domain/bug_report_repository.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/tests/support/answer_gate.h"

#include <exception>
#include <vector>

namespace quintrel::testing {

// Keeps every upload; answers with `result`, or throws `failure` when set. `gate` can hold
// the answer.
class ScriptedBugReportRepository final : public BugReportRepository {
public:
    std::optional<BugReportUser> user;
    std::exception_ptr failure;
    BugReportUploadResult result {QStringLiteral("bug_reports/bundle.zip")};
    std::vector<BugReportSubmission> uploads;
    AnswerGate gate;

    std::optional<BugReportUser> currentUser() const override { return user; }
    QCoro::Task<BugReportUploadResult> uploadReport(BugReportSubmission submission) override
    {
        // Stored before the gate, so a test can look at the upload while its answer is still held
        // back.
        uploads.push_back(submission);
        co_await gate.pass();
        // Read only after the gate, so failure and result can still be changed while an upload
        // waits; failure wins over result.
        if (failure)
            std::rethrow_exception(failure);
        co_return copyOf(result);
    }
};

class RecordingBugReportFeedbackSink final : public BugReportFeedbackSink {
public:
    bool accepts = true;
    std::vector<BugReportFeedback> sent;

    QCoro::Task<bool> send(BugReportFeedback feedback) override
    {
        sent.push_back(std::move(feedback));
        co_return accepts;
    }
};

// Ready to assign to the repository's failure field.
inline std::exception_ptr intakeRefusal()
{
    return std::make_exception_ptr(BugReportIntakeRefusedException(
        CallableFunctionsException(QStringLiteral("unauthenticated"), QStringLiteral("attestation failed"))));
}

} // namespace quintrel::testing
