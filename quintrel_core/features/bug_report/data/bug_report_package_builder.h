#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_submission.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <stdexcept>

namespace quintrel {

class DiagnosticLog;

class BugReportArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating system as the package describes it.
struct BugReportRuntimeInfo {
    QString platformVersion;
    QString locale; // "en_US"

    static BugReportRuntimeInfo ofSystem();
};

// Builds the diagnostics package of a report in memory: a zip of "report.json" and the
// visible diagnostic log as "diagnostic_log.ndjson", nothing else. Log entries leave the
// machine with absolute paths and backend error texts reduced.
class BugReportPackageBuilder {
public:
    using AppInfoSource = std::function<QCoro::Task<BugReportAppInfo>()>;

    static constexpr const char *kReportEntryName = "report.json";
    static constexpr const char *kLogEntryName = "diagnostic_log.ndjson";
    static constexpr int kRetentionHours = 24;

    // knownPaths: folders of this install (the support folder) that are redacted too.
    BugReportPackageBuilder(DiagnosticLog &log, AppInfoSource appInfo,
        BugReportRuntimeInfo runtime = BugReportRuntimeInfo::ofSystem(), QStringList knownPaths = {});

    // Fails with the app-info source's failure or BugReportArchiveError.
    QCoro::Task<BugReportPackage> build(
        qint64 createdAtUtcMs, BugReportDraft draft, QString reportId, BugReportUser user);

private:
    DiagnosticLog &m_log;
    AppInfoSource m_appInfo;
    BugReportRuntimeInfo m_runtime;
    QStringList m_knownPaths;
};

} // namespace quintrel
