#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_bundle_storage.h"
#include "quintrel_core/features/bug_report/domain/bug_report_identity.h"
#include "quintrel_core/features/bug_report/domain/bug_report_repository.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QMap>
#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace quintrel {

class Clock;
class HttpsCallableFunctions;
class TimerService;

// The backend's staging answer did not have the agreed shape.
class BugReportStagingFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BugReportStageResponse {
    QString storagePath;
    QMap<QString, QString> uploadMetadata; // never empty
    bool uploaded = false; // the backend already completed the report
};

// Throws BugReportStagingFormatError.
BugReportStageResponse decodeBugReportStageResponse(const std::optional<Json> &result, const QString &reportId);
Json bugReportStageRequest(const BugReportSubmission &submission);

// Sends a report in three steps: "stageBugReport" names the bundle's object path, the bundle
// is uploaded there, "completeBugReport" files it. A completion whose outcome is unknown
// (time-out, "unavailable", ...) is followed by a bounded recovery that asks the staging call
// for the report's state and completes again at most once, plus one takeover on the last
// probe of a window. No state is kept between calls.
class CloudBugReportRepository final : public BugReportRepository {
public:
    using RecoveryDelay = std::function<QCoro::Task<>(qint64 delayMs)>;

    static constexpr qint64 kCompletionRecoveryBoundMs = 150'000;
    static constexpr std::chrono::milliseconds kCompleteTimeout {150'000};
    static constexpr std::chrono::milliseconds kProbeTimeout {70'000};
    static constexpr qint64 kFinalProbeLimitMs = 15'000;
    static constexpr qint64 kProbeBackoffMs[] = {1'000, 2'000, 4'000, 8'000, 15'000, 30'000};

    // delay: waits between probes; by default a timer wait on `timers`.
    CloudBugReportRepository(BugReportIdentity &identity, HttpsCallableFunctions &callables,
        BugReportBundleStorage &storage, const Clock &clock, TimerService &timers, RecoveryDelay delay = {},
        qint64 recoveryBoundMs = kCompletionRecoveryBoundMs);

    std::optional<BugReportUser> currentUser() const override;
    QCoro::Task<BugReportUploadResult> uploadReport(BugReportSubmission submission) override;

private:
    QCoro::Task<BugReportStageResponse> stage(
        Json request, QString reportId, std::optional<std::chrono::milliseconds> timeout);
    QCoro::Task<> complete(Json request);
    QCoro::Task<BugReportUploadResult> recoverCompletion(std::exception_ptr failure, qint64 failedCallMs,
        Json stageRequest, Json completeRequest, QString stagedPath, Json logFields);

    BugReportIdentity &m_identity;
    HttpsCallableFunctions &m_callables;
    BugReportBundleStorage &m_storage;
    const Clock &m_clock;
    TimerService &m_timers;
    RecoveryDelay m_delay;
    qint64 m_recoveryBoundMs;
};

} // namespace quintrel
