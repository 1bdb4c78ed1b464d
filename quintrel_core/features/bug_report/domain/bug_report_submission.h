#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// Reports name the platform they were made on; this build runs on Linux.
inline constexpr const char *kBugReportPlatform = "linux";

// What the user typed, already trimmed and cut to length by the dialog.
struct BugReportDraft {
    QString summary; // at most 120 characters
    QString description; // at most 4000, may be empty
    QString stepsToReproduce; // at most 4000, may be empty
    bool contactAllowed = false;

    bool operator==(const BugReportDraft &) const = default;
};

struct BugReportUser {
    std::optional<QString> userId; // none for an anonymous reporter
    std::optional<QString> email; // the account's, or the one an anonymous reporter typed

    bool operator==(const BugReportUser &) const = default;
};

// Contact is offered only when there is an address to contact.
bool bugReportContactAllowed(const BugReportDraft &draft, const BugReportUser &user);

struct BugReportAppInfo {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;

    bool operator==(const BugReportAppInfo &) const = default;
    // "appName", "packageName", "version", "buildNumber" in this order.
    Json toJson() const;
};

// One diagnostics package: the zip archive and what the upload says about it.
struct BugReportPackage {
    QByteArray bytes;
    QString bundleChecksumSha256; // 64 lower-case hex digits
    BugReportAppInfo appInfo;
    QString platform = QString::fromLatin1(kBugReportPlatform);
    QString platformVersion;
    QString locale;
    int diagnosticEntryCount = 0;

    qint64 sizeBytes() const { return bytes.size(); }
};

struct BugReportSubmission {
    QString reportId;
    BugReportUser user;
    BugReportDraft draft;
    BugReportPackage package;
};

} // namespace quintrel
