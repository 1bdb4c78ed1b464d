/*
 * Drives one bug report from the user's input to a final state that listeners can show. submit()
 * builds the package, uploads it through the repository and then forwards a short form to the
 * feedback sink. If the backend refuses the intake, it may send that short form alone, without the
 * bundle. The submitting flag admits one submission at a time and is cleared before listeners hear
 * of the outcome. Listeners are notified after a suspension only if the view model has not been
 * disposed meanwhile.
 */
#include "quintrel_core/features/bug_report/presentation/bug_report_view_model.h"

#include "quintrel_core/features/bug_report/data/bug_report_package_builder.h"
#include "quintrel_core/features/bug_report/domain/bug_report_feedback_sink.h"
#include "quintrel_core/features/bug_report/domain/bug_report_repository.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"
#include "quintrel_core/platform/time_limit.h"

#include <QtCore/QRandomGenerator>

#include <exception>

namespace quintrel {

namespace {

const QString kBugReportViewModelScope = QStringLiteral("bug_report");

AppLogger &bugReportViewModelLog() { return AppLog::of(kBugReportViewModelScope); }

// A failure as the records name it, from inside a catch block.
QString bugReportFailureTypeName() { return ErrorInfo::current().typeName; }

TraceAttributes bugReportTraceAttributes(bool anonymous, bool contactAllowed)
{
    auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return {{QStringLiteral("anonymous"), flag(anonymous)}, {QStringLiteral("contact_email"), flag(contactAllowed)}};
}

} // namespace

// Joins the creation time with four random hex digits, for example "bug_1700000000000_3fa9". The
// suffix has 65,536 possible values and separates reports created in the same millisecond, though
// it does not guarantee uniqueness.
QString newBugReportId(qint64 createdAtUtcMs)
{
    static constexpr char kHexDigits[] = "0123456789abcdef";
    QString suffix;
    for (int i = 0; i < 4; ++i)
        suffix += QLatin1Char(kHexDigits[QRandomGenerator::system()->bounded(16)]);
    return QStringLiteral("bug_%1_%2").arg(createdAtUtcMs).arg(suffix);
}

BugReportViewModel::BugReportViewModel(BugReportRepository &repository, BugReportPackageBuilder &builder,
    BugReportFeedbackSink &sink, const Clock &clock, TimerService &timers, ReportIdSource reportIds)
    : m_repository(repository)
    , m_builder(builder)
    , m_sink(sink)
    , m_clock(clock)
    , m_timers(timers)
    , m_reportIds(std::move(reportIds))
{
}

BugReportViewModel::~BugReportViewModel() = default;

bool BugReportViewModel::isSignedIn() const { return m_repository.currentUser().has_value(); }

std::optional<QString> BugReportViewModel::contactEmail() const
{
    const auto user = m_repository.currentUser();
    return user ? user->email : std::nullopt;
}

// Disposal can happen while submit() is suspended, so notifications that follow an await go
// through this check.
void BugReportViewModel::notifyUnlessDisposed()
{
    if (!isDisposed())
        notifyListeners();
}

QCoro::Task<bool> BugReportViewModel::submit(QString summary, QString description, QString stepsToReproduce,
    bool contactAllowed, std::optional<QString> typedContactEmail)
{
    // A second call during a running submission returns false without touching the error or
    // notifying anyone.
    if (m_submitting)
        co_return false;
    BugReportUser user;
    // The typed address matters only without a signed-in account; an account lacking an e-mail
    // does not pick it up.
    if (auto current = m_repository.currentUser()) {
        user = *current;
    } else {
        const QString typed = typedContactEmail.value_or(QString()).trimmed();
        if (!typed.isEmpty())
            user.email = typed;
    }
    const qint64 createdAtMs = m_clock.nowUtcMs();
    const QString reportId = m_reportIds(createdAtMs);
    BugReportDraft draft;
    // Trimming comes before cutting, so leading blanks do not use up the length limit.
    draft.summary = summary.trimmed().left(kSummaryMaxLength);
    draft.description = description.trimmed().left(kTextMaxLength);
    draft.stepsToReproduce = stepsToReproduce.trimmed().left(kTextMaxLength);
    draft.contactAllowed = contactAllowed && user.email.has_value();

    // No await precedes this line, so on one thread a second call cannot slip in between the check
    // above and the flag.
    m_submitting = true;
    m_error.reset();
    notifyListeners();

    const TraceAttributes attributes = bugReportTraceAttributes(!user.userId, draft.contactAllowed);
    std::optional<BugReportSubmission> submission;
    // The exception is stored because co_await is not allowed inside a catch handler, and the
    // fallback further down has to await.
    std::exception_ptr failure;
    std::optional<BugReportUploadResult> uploaded;
    try {
        // Names outside the awaited expressions: g++ 12 rejects string literals in them.
        const QString buildTrace = QStringLiteral("bug_report_package_build");
        const QString uploadTrace = QStringLiteral("bug_report_upload");
        const TraceMetrics metrics {{QStringLiteral("package_size_bytes"), 0}};
        BugReportPackage package = co_await PerformanceMonitor::trace(
            buildTrace,
            [&]() { return m_builder.build(createdAtMs, draft, reportId, user); }, attributes);
        // Set once the package exists, so an empty submission later means that building failed and
        // there is nothing to send.
        submission = BugReportSubmission {reportId, user, draft, std::move(package)};
        const qint64 packageBytes = submission->package.sizeBytes();
        TraceMetrics uploadMetrics = metrics;
        // The size is known only now; a package of 52,000 bytes replaces the initial 0 in the
        // upload trace.
        uploadMetrics.front().second = packageBytes;
        // The repository receives a copy, which leaves the submission intact for the feedback step
        // or the fallback.
        uploaded = co_await PerformanceMonitor::trace(
            uploadTrace, [&]() { return m_repository.uploadReport(*submission); }, attributes, uploadMetrics);
    } catch (...) {
        failure = std::current_exception();
    }

    if (uploaded) {
        m_submittedReportId = reportId;
        bugReportViewModelLog().info(QStringLiteral("Bug report submitted reportId=") + reportId + QStringLiteral("."));
        // The flag is cleared before forwarding, so listeners see success without waiting for the
        // sink, and a new submission may start while forwarding still runs.
        m_submitting = false;
        notifyUnlessDisposed();
        co_await forwardFeedback(*submission, *uploaded);
        co_return true;
    }

    try {
        ErrorInfo info;
        bool refused = false;
        try {
            // Rethrown to tell a refused intake from other failures and to capture its details
            // while the exception is current. Just the flag and the info leave the handlers, so
            // the await can follow outside.
            std::rethrow_exception(failure);
        } catch (const BugReportIntakeRefusedException &) {
            info = ErrorInfo::current();
            refused = true;
        } catch (...) {
            info = ErrorInfo::current();
        }
        // Awaited into a local: g++ 12 leaks the frame of a task awaited inside an if condition.
        bool sentWithoutBundle = false;
        if (submission && refused)
            sentWithoutBundle = co_await sendWithoutBundle(*submission, info);
        if (sentWithoutBundle) {
            m_submitting = false;
            notifyUnlessDisposed();
            co_return true;
        }
        // Reached when the fallback did not apply or did not succeed; the original failure is
        // recorded, not the fallback's.
        m_error = BugReportSubmissionError::failed;
        const QString code = remoteFailureCode(failure).value_or(QStringLiteral("none"));
        AppObservability::recordNonFatal(info, QString(), QStringLiteral("bug_report_submit_failed"), kBugReportViewModelScope,
            QStringLiteral("bug_report_submit_failed ") + code, Json {{"error_code", toStd(code)}});
    } catch (...) {
        // An exception from the handling itself still ends the submission, as otherwise the flag
        // would block later calls.
        m_submitting = false;
        notifyUnlessDisposed();
        throw;
    }
    m_submitting = false;
    notifyUnlessDisposed();
    co_return false;
}

QCoro::Task<bool> BugReportViewModel::sendWithoutBundle(const BugReportSubmission &submission, const ErrorInfo &refusal)
{
    co_await AppObservability::refreshAppCheckStatus();
    // The status is refreshed first so that this decision does not rest on an older one. Without a
    // recent attestation failure the refusal has another cause and stays an ordinary error.
    if (!AppObservability::appCheckRecentlyFailed())
        co_return false;
    const Json idField {{"report_id", toStd(submission.reportId)}};
    bool accepted = false;
    try {
        // The wait is bounded because the submission is still marked as running here, and an
        // endless one would keep it so.
        accepted = co_await withTimeLimit(
            m_sink.send(BugReportFeedback::withoutBundle(submission)), kWithoutBundleTimeoutMs, m_timers);
    } catch (...) {
        bugReportViewModelLog().warning(QStringLiteral("Bug report could not be sent without its bundle."),
            Json {{"report_id", toStd(submission.reportId)}, {"error", toStd(bugReportFailureTypeName())}});
        // Failures of the fallback become false, which lets submit() report the original refusal.
        co_return false;
    }
    if (!accepted) {
        bugReportViewModelLog().warning(QStringLiteral("Bug report without its bundle was not accepted."), idField);
        co_return false;
    }
    m_submittedReportId = submission.reportId;
    m_submittedWithoutBundle = true;
    Json parameters = AppObservability::appCheckReportParameters();
    // Assigning by key needs an object, so any other JSON kind is replaced by an empty one before
    // the report id is added.
    if (!parameters.is_object())
        parameters = Json::object();
    parameters["report_id"] = toStd(submission.reportId);
    AppObservability::recordExpectedFailure(
refusal, QStringLiteral("bug_report_sent_without_bundle"), kBugReportViewModelScope, parameters);
    co_return true;
}

// Runs after the report has already been filed, so exceptions from the sink are logged and
// recorded but do not change the result of submit(). A false answer from the sink is ignored here.
QCoro::Task<> BugReportViewModel::forwardFeedback(BugReportSubmission submission, BugReportUploadResult result)
{
    try {
        co_await m_sink.send(BugReportFeedback::forSubmission(submission, result));
    } catch (...) {
        const ErrorInfo info = ErrorInfo::current();
        bugReportViewModelLog().warning(QStringLiteral("Bug report feedback forwarding failed."),
            Json {{"report_id", toStd(submission.reportId)}, {"error", toStd(info.typeName)}});
        AppObservability::recordNonFatal(
            info, QString(), QStringLiteral("bug_report_feedback_forward_failed"), kBugReportViewModelScope);
    }
}

} // namespace quintrel
