#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_submission.h"

#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quintrel {

// The program's package metadata as the platform describes it.
struct DesktopPackageInfo {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;

    bool operator==(const DesktopPackageInfo &) const = default;
};

using DesktopPackageInfoSource = std::function<QCoro::Task<DesktopPackageInfo>()>;

// Linux has no package metadata service: the project's own name and version stand for it.
DesktopPackageInfo platformDesktopPackageInfo();

// Unset members take the defaults: the platform's package info and the values compiled into
// the build.
struct DesktopAppVersionSources {
    DesktopPackageInfoSource readPackageInfo;
    std::optional<QString> buildIdOverride;
    std::optional<QString> versionOverride;
};

// The version shown to users.
struct DesktopAppVersion {
    QString version;
    QString buildId;

    bool operator==(const DesktopAppVersion &) const = default;

    static QCoro::Task<DesktopAppVersion> resolve(DesktopAppVersionSources sources = {});
    // An empty override falls back to the package's value, and says so in the log.
    static DesktopAppVersion fromPackageInfo(
        const DesktopPackageInfo &info, const QString &buildIdOverride, const QString &versionOverride);
};

QCoro::Task<BugReportAppInfo> desktopBugReportAppInfo(DesktopAppVersionSources sources = {});

} // namespace quintrel
