#include "quintrel_core/features/bug_report/data/cloud_bug_report_repository.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"
#include "quintrel_core/platform/time_limit.h"
#include "quintrel_core/platform/timer_service.h"

#include <algorithm>
#include <iterator>

namespace quintrel {

namespace {

AppLogger &bugReportLog() { return AppLog::of("bug_report"); }

Json bugReportLogFields(const Json &base, const Json &extra)
{
    Json fields = base;
    for (auto it = extra.begin(); it != extra.end(); ++it)
        fields[it.key()] = it.value();
    return fields;
}

// The callable code of a failure, else its type name.
QString bugReportFailureCategory(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CallableFunctionsException &e) {
        return e.code();
    } catch (const std::exception &e) {
        return typeNameOf(typeid(e));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// Failures after which the backend may or may not have acted.
bool bugReportFailureIsAmbiguous(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return true;
    } catch (const CallableFunctionsException &e) {
        static const QStringList ambiguous {QStringLiteral("deadline-exceeded"), QStringLiteral("unavailable"),
            QStringLiteral("internal"), QStringLiteral("unknown"), QStringLiteral("aborted")};
        return ambiguous.contains(e.code());
    } catch (...) {
        return false;
    }
}

bool bugReportFailureHasCode(const std::exception_ptr &error, const char *code)
{
    try {
        std::rethrow_exception(error);
    } catch (const CallableFunctionsException &e) {
        return e.code() == QLatin1String(code);
    } catch (...) {
        return false;
    }
}

QString bugReportTypeName(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return typeNameOf(typeid(e));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QCoro::Task<> bugReportTimerDelay(TimerService *timers, qint64 delayMs) { co_await timers->delay(delayMs); }

} // namespace

Json bugReportStageRequest(const BugReportSubmission &submission)
{
    const bool contactAllowed = bugReportContactAllowed(submission.draft, submission.user);
    const auto &package = submission.package;
    return Json {{"reportId", toStd(submission.reportId)}, {"summary", toStd(submission.draft.summary)},
        {"description", toStd(submission.draft.description)},
        {"stepsToReproduce", toStd(submission.draft.stepsToReproduce)}, {"contactAllowed", contactAllowed},
        {"contactEmail", contactAllowed ? Json(toStd(*submission.user.email)) : Json(nullptr)},
        {"appName", toStd(package.appInfo.appName)}, {"appVersion", toStd(package.appInfo.version)},
        {"appBuildNumber", toStd(package.appInfo.buildNumber)}, {"packageName", toStd(package.appInfo.packageName)},
        {"platform", toStd(package.platform)}, {"platformVersion", toStd(package.platformVersion)},
        {"locale", toStd(package.locale)}, {"diagnosticEntryCount", package.diagnosticEntryCount},
        {"bundleSizeBytes", package.sizeBytes()}, {"bundleChecksumSha256", toStd(package.bundleChecksumSha256)}};
}

BugReportStageResponse decodeBugReportStageResponse(const std::optional<Json> &result, const QString &reportId)
{
    const auto invalid = [] { return BugReportStagingFormatError("Invalid bug report staging response."); };
    if (!result || !result->is_object())
        throw invalid();
    const auto id = jsonString(*result, "reportId");
    const auto path = jsonString(*result, "storagePath");
    const auto status = jsonString(*result, "status");
    const Json *metadata = jsonField(*result, "uploadMetadata");
    if (id != reportId || !path || path->isEmpty() || !metadata || !metadata->is_object()
        || (status != QStringLiteral("staging") && status != QStringLiteral("uploaded")))
        throw invalid();
    BugReportStageResponse response {*path, {}, status == QStringLiteral("uploaded")};
    for (auto it = metadata->begin(); it != metadata->end(); ++it) {
        if (!it.value().is_string())
            throw BugReportStagingFormatError("Invalid bug report upload metadata.");
        response.uploadMetadata.insert(fromStd(it.key()), fromStd(it.value().get<std::string>()));
    }
    if (response.uploadMetadata.isEmpty())
        throw BugReportStagingFormatError("Invalid bug report upload metadata.");
    return response;
}

CloudBugReportRepository::CloudBugReportRepository(BugReportIdentity &identity, HttpsCallableFunctions &callables,
    BugReportBundleStorage &storage, const Clock &clock, TimerService &timers, RecoveryDelay delay,
    qint64 recoveryBoundMs)
    : m_identity(identity)
    , m_callables(callables)
    , m_storage(storage)
    , m_clock(clock)
    , m_timers(timers)
    , m_delay(delay ? std::move(delay)
                    : RecoveryDelay([timers = &timers](qint64 ms) { return bugReportTimerDelay(timers, ms); }))
    , m_recoveryBoundMs(recoveryBoundMs)
{
}

std::optional<BugReportUser> CloudBugReportRepository::currentUser() const { return m_identity.currentUser(); }

QCoro::Task<BugReportStageResponse> CloudBugReportRepository::stage(
    Json request, QString reportId, std::optional<std::chrono::milliseconds> timeout)
{
    const std::optional<Json> result
        = co_await m_callables.call(QStringLiteral("stageBugReport"), std::move(request), timeout);
    co_return decodeBugReportStageResponse(result, reportId);
}

QCoro::Task<> CloudBugReportRepository::complete(Json request)
{
    co_await m_callables.call(QStringLiteral("completeBugReport"), std::move(request), kCompleteTimeout);
}

QCoro::Task<BugReportUploadResult> CloudBugReportRepository::uploadReport(BugReportSubmission submission)
{
    auto &log = bugReportLog();
    const Json base {{"reportId", toStd(submission.reportId)}, {"anonymous", !submission.user.userId.has_value()}};
    co_await m_identity.ensureAnonymousSession();
    log.info(QStringLiteral("Requesting secure bug report staging."),
        bugReportLogFields(base, {{"sizeBytes", submission.package.sizeBytes()}}));

    const Json stageRequest = bugReportStageRequest(submission);
    std::optional<BugReportStageResponse> staged;
    std::exception_ptr stageFailure;
    try {
        staged = co_await stage(stageRequest, submission.reportId, std::nullopt);
    } catch (const CallableFunctionsException &e) {
        if (e.code() != QStringLiteral("unauthenticated"))
            throw;
        stageFailure = std::make_exception_ptr(BugReportIntakeRefusedException(e));
    }
    if (stageFailure)
        std::rethrow_exception(stageFailure);
    if (staged->uploaded) {
        log.info(QStringLiteral("Bug report was already completed by secure intake."), base);
        co_return BugReportUploadResult {staged->storagePath};
    }

    std::optional<BugReportStoredBundle> stored;
    std::exception_ptr uploadFailure;
    try {
        stored = co_await m_storage.upload(
            submission.package.bytes, QStringLiteral("application/zip"), staged->uploadMetadata, staged->storagePath);
    } catch (...) {
        uploadFailure = std::current_exception();
    }
    if (uploadFailure) {
        log.error(QStringLiteral("Bug report bundle upload failed after secure staging."),
            bugReportLogFields(base,
                {{"errorType", toStd(bugReportTypeName(uploadFailure))},
                    {"code", toStd(remoteFailureCode(uploadFailure).value_or(QStringLiteral("none")))}}));
        std::rethrow_exception(uploadFailure);
    }
    if (!stored->generation)
        log.debug(QStringLiteral("Storage upload omitted its generation; secure intake will discover it."), base);

    Json completeRequest {{"reportId", toStd(submission.reportId)}};
    if (stored->generation)
        completeRequest["generation"] = toStd(*stored->generation);
    const qint64 startedMs = m_clock.monotonicMs();
    std::exception_ptr completionFailure;
    try {
        co_await complete(completeRequest);
    } catch (...) {
        completionFailure = std::current_exception();
    }
    if (!completionFailure) {
        log.info(QStringLiteral("Uploaded bug report through secure intake."), base);
        co_return BugReportUploadResult {staged->storagePath};
    }
    const qint64 failedCallMs = m_clock.monotonicMs() - startedMs;
    const QString category = bugReportFailureCategory(completionFailure);
    if (!bugReportFailureIsAmbiguous(completionFailure)) {
        log.error(QStringLiteral("Bug report completion was rejected without recovery."),
            bugReportLogFields(base, {{"completionCategory", toStd(category)}}));
        std::rethrow_exception(completionFailure);
    }
    log.warning(QStringLiteral("Bug report completion response failed; checking intake state."),
        bugReportLogFields(base, {{"completionCategory", toStd(category)}}));
    co_return co_await recoverCompletion(
        completionFailure, failedCallMs, stageRequest, completeRequest, staged->storagePath, base);
}

QCoro::Task<BugReportUploadResult> CloudBugReportRepository::recoverCompletion(std::exception_ptr failure,
    qint64 failedCallMs, Json stageRequest, Json completeRequest, QString stagedPath, Json base)
{
    auto &log = bugReportLog();
    const QString reportId = fromStd(stageRequest.value("reportId", std::string()));
    const std::string completionCategory = toStd(bugReportFailureCategory(failure));
    qint64 remaining = m_recoveryBoundMs - failedCallMs;
    bool finalProbePending = true;
    bool retried = false;
    bool retryAmbiguous = false;
    bool takeoverUsed = false;
    bool waitWholeWindow = false;
    int probeAttempts = 0;
    std::size_t backoffIndex = 0;
    QString lastProbeCategory = QStringLiteral("not_started");

    while (remaining > 0 || finalProbePending) {
        const bool isFinal = remaining <= 0;
        if (isFinal)
            finalProbePending = false;
        bool progressed = false;

        ++probeAttempts;
        const qint64 probeStartMs = m_clock.monotonicMs();
        std::optional<BugReportStageResponse> answer;
        std::exception_ptr probeFailure;
        try {
            auto probe = stage(stageRequest, reportId, kProbeTimeout);
            answer = co_await withTimeLimit(std::move(probe), isFinal ? kFinalProbeLimitMs : remaining, m_timers);
        } catch (...) {
            probeFailure = std::current_exception();
        }
        remaining -= m_clock.monotonicMs() - probeStartMs;
        if (probeFailure) {
            lastProbeCategory = bugReportFailureCategory(probeFailure);
            if (!bugReportFailureIsAmbiguous(probeFailure)) {
                log.error(QStringLiteral("Bug report completion probe was authoritatively rejected."),
                    bugReportLogFields(base,
                        {{"completionCategory", completionCategory}, {"probeCategory", toStd(lastProbeCategory)},
                            {"probeAttempts", probeAttempts}}));
                std::rethrow_exception(failure);
            }
        } else if (answer->uploaded) {
            log.info(QStringLiteral("Confirmed bug report completion after response failure."),
                bugReportLogFields(base, {{"probeAttempts", probeAttempts}}));
            co_return BugReportUploadResult {answer->storagePath};
        } else {
            const bool takeover = isFinal && retryAmbiguous && !takeoverUsed;
            if (!retried || takeover) {
                if (takeover) {
                    takeoverUsed = true;
                    retryAmbiguous = false;
                }
                const qint64 retryStartMs = m_clock.monotonicMs();
                std::exception_ptr retryFailure;
                try {
                    co_await complete(completeRequest);
                } catch (...) {
                    retryFailure = std::current_exception();
                }
                if (!retryFailure) {
                    log.info(QStringLiteral("Completed bug report through bounded completion recovery."),
                        bugReportLogFields(base, {{"probeAttempts", probeAttempts}, {"takeover", takeover}}));
                    co_return BugReportUploadResult {stagedPath};
                }
                const QString retryCategory = bugReportFailureCategory(retryFailure);
                lastProbeCategory
                    = QStringLiteral("completion_%1_%2")
                          .arg(takeover ? QStringLiteral("takeover") : QStringLiteral("retry"), retryCategory);
                if (!bugReportFailureIsAmbiguous(retryFailure)) {
                    log.error(QStringLiteral("Bug report completion recovery was authoritatively rejected."),
                        bugReportLogFields(base,
                            {{"completionCategory", completionCategory}, {"retryCategory", toStd(retryCategory)},
                                {"probeAttempts", probeAttempts}, {"takeover", takeover}}));
                    std::rethrow_exception(retryFailure);
                }
                if (takeover) {
                    waitWholeWindow = true;
                    log.debug(QStringLiteral("Bug report completion recovery remained ambiguous."),
                        bugReportLogFields(base,
                            {{"retryCategory", toStd(retryCategory)}, {"probeAttempts", probeAttempts},
                                {"takeover", true}}));
                } else {
                    log.debug(QStringLiteral("Bug report completion retry was ambiguous; waiting for takeover."),
                        bugReportLogFields(base,
                            {{"probeAttempts", probeAttempts},
                                {"leaseBlocked", bugReportFailureHasCode(retryFailure, "aborted")}}));
                    retryAmbiguous = true;
                }
                // The backend may hold the completion for a whole window from this call on.
                remaining = m_recoveryBoundMs - (m_clock.monotonicMs() - retryStartMs);
                retried = true;
                finalProbePending = true;
                progressed = true;
            } else {
                lastProbeCategory = QStringLiteral("staging");
            }
        }

        if (isFinal && !progressed)
            break;
        if (remaining <= 0)
            continue;
        const qint64 planned = waitWholeWindow ? remaining : kProbeBackoffMs[backoffIndex];
        const qint64 waitMs = std::min(planned, remaining);
        const qint64 waitStartMs = m_clock.monotonicMs();
        std::exception_ptr delayFailure;
        try {
            co_await m_delay(waitMs);
        } catch (...) {
            delayFailure = std::current_exception();
        }
        if (delayFailure) {
            log.error(QStringLiteral("Bug report completion recovery delay failed."),
                bugReportLogFields(base, {{"delayErrorType", toStd(bugReportTypeName(delayFailure))}}));
            std::rethrow_exception(failure);
        }
        remaining -= std::max(waitMs, m_clock.monotonicMs() - waitStartMs);
        if (!waitWholeWindow)
            backoffIndex = std::min(backoffIndex + 1, std::size(kProbeBackoffMs) - 1);
    }

    log.error(QStringLiteral("Bug report completion remained unconfirmed after recovery window."),
        bugReportLogFields(base,
            {{"completionCategory", completionCategory}, {"lastProbeCategory", toStd(lastProbeCategory)},
                {"probeAttempts", probeAttempts}}));
    std::rethrow_exception(failure);
}

} // namespace quintrel
