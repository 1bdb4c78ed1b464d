#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_submission.h"

#include <QtCore/QString>

#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

struct BugReportUploadResult;

// The short form of a submitted report for the crash-reporting service.
struct BugReportFeedback {
    static constexpr int kAttributeMaxLength = 200;

    QString reportId;
    QString summary;
    QString description;
    QString stepsToReproduce;
    std::optional<QString> contactEmail;
    std::optional<QString> userId;
    QString bundlePath;
    BugReportAppInfo appInfo;
    QString platform;
    QString platformVersion;
    QString locale;
    qint64 bundleSizeBytes = 0;
    int diagnosticEntryCount = 0;

    static BugReportFeedback forSubmission(const BugReportSubmission &submission, const BugReportUploadResult &result);
    // For a report whose bundle could not be uploaded because the install could not attest.
    static BugReportFeedback withoutBundle(const BugReportSubmission &submission);

    QString triageMessage() const;
    // Ordered tag list; every value is at most kAttributeMaxLength code units.
    std::vector<std::pair<QString, QString>> triageAttributes() const;

    static QString capped(const QString &text);
};

} // namespace quintrel
