#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_submission.h"
#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

class BugReportFeedbackSink;
class BugReportPackageBuilder;
class BugReportRepository;
class Clock;
struct BugReportUploadResult;
struct ErrorInfo;
class TimerService;

enum class BugReportSubmissionError { signedOut, failed };

// "bug_", the creation time in UTC milliseconds, "_" and four random lower-case hex digits.
QString newBugReportId(qint64 createdAtUtcMs);

// The state of one bug report dialog: builds the package, uploads it, forwards the short form
// to the crash-reporting service, and when the intake refuses an install that failed
// attestation, sends the report without its diagnostics. UI thread only; logs to "bug_report".
// The collaborators must outlive it; a running submission must not outlive the view model
// (hold it in a shared pointer for the submission's length).
class BugReportViewModel final : public ChangeNotifier {
public:
    using ReportIdSource = std::function<QString(qint64 createdAtUtcMs)>;

    static constexpr int kSummaryMaxLength = 120;
    static constexpr int kTextMaxLength = 4000;
    static constexpr qint64 kWithoutBundleTimeoutMs = 20'000;

    BugReportViewModel(BugReportRepository &repository, BugReportPackageBuilder &builder, BugReportFeedbackSink &sink,
        const Clock &clock, TimerService &timers, ReportIdSource reportIds = newBugReportId);
    ~BugReportViewModel() override;

    bool isSubmitting() const { return m_submitting; }
    const std::optional<QString> &submittedReportId() const { return m_submittedReportId; }
    bool submittedWithoutBundle() const { return m_submittedWithoutBundle; }
    std::optional<BugReportSubmissionError> error() const { return m_error; }
    bool isSignedIn() const;
    std::optional<QString> contactEmail() const;

    // True when the report went through (with or without its diagnostics); false when it did
    // not or when a submission was already running.
    QCoro::Task<bool> submit(QString summary, QString description, QString stepsToReproduce, bool contactAllowed,
        std::optional<QString> typedContactEmail);

private:
    QCoro::Task<bool> sendWithoutBundle(const BugReportSubmission &submission, const ErrorInfo &refusal);
    QCoro::Task<> forwardFeedback(BugReportSubmission submission, BugReportUploadResult result);
    void notifyUnlessDisposed();

    BugReportRepository &m_repository;
    BugReportPackageBuilder &m_builder;
    BugReportFeedbackSink &m_sink;
    const Clock &m_clock;
    TimerService &m_timers;
    ReportIdSource m_reportIds;
    bool m_submitting = false;
    std::optional<QString> m_submittedReportId;
    bool m_submittedWithoutBundle = false;
    std::optional<BugReportSubmissionError> m_error;
};

} // namespace quintrel
