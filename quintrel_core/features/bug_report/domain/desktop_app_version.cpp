/*
 * Works out which version and build id a report states. Overrides come first, then the values
 * compiled into the build, and where the chosen value is empty the package metadata fills in. Both
 * coroutines resolve their sources, await the package info and leave the merge to fromPackageInfo,
 * so they agree on the version.
 */
#include "quintrel_core/features/bug_report/domain/desktop_app_version.h"

#include "quintrel_core/platform/app_build_info.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

namespace {

QCoro::Task<DesktopPackageInfo> readPlatformDesktopPackageInfo() { co_return platformDesktopPackageInfo(); }

struct ResolvedVersionSources {
    DesktopPackageInfoSource read;
    QString buildId;
    QString version;
};

ResolvedVersionSources resolvedVersionSources(DesktopAppVersionSources sources)
{
    // An override explicitly set to an empty string stays empty here, because value_or replaces
    // just an unset one; fromPackageInfo then uses the package's value.
    return ResolvedVersionSources {sources.readPackageInfo ? std::move(sources.readPackageInfo)
                                                           : DesktopPackageInfoSource(readPlatformDesktopPackageInfo),
        sources.buildIdOverride.value_or(QString::fromUtf8(app_build::kBuildId)),
        sources.versionOverride.value_or(QString::fromUtf8(app_build::kVersion))};
}

} // namespace

DesktopPackageInfo platformDesktopPackageInfo()
{
    const QString buildId = QString::fromUtf8(app_build::kBuildId);
    // The build number is never empty: without a compiled build id it becomes "0", which is also
    // what fromPackageInfo then reports when no override is given.
    return DesktopPackageInfo {QString::fromUtf8(app_build::kApplicationName),
        QString::fromUtf8(app_build::kPackageName), QString::fromUtf8(app_build::kVersion),
        buildId.isEmpty() ? QStringLiteral("0") : buildId};
}

DesktopAppVersion DesktopAppVersion::fromPackageInfo(
    const DesktopPackageInfo &info, const QString &buildIdOverride, const QString &versionOverride)
{
    // The two values fall back independently, so an override of one can be paired with the
    // package's value for the other.
    DesktopAppVersion resolved {versionOverride.isEmpty() ? info.version : versionOverride,
        buildIdOverride.isEmpty() ? info.buildNumber : buildIdOverride};
    if (buildIdOverride.isEmpty() || versionOverride.isEmpty()) {
        AppLog::of("appVersion")
            .info(QStringLiteral("A compiled-in version value is missing; reporting packaged metadata."),
                Json {{"haveBuildId", !buildIdOverride.isEmpty()}, {"haveMarketingVersion", !versionOverride.isEmpty()},
                    {"packagedVersion", toStd(info.version)}, {"packagedBuildNumber", toStd(info.buildNumber)}});
    }
    return resolved;
}

QCoro::Task<DesktopAppVersion> DesktopAppVersion::resolve(DesktopAppVersionSources sources)
{
    // Kept in a local so that the function object behind read() outlives the task it returns, even
    // if that task suspends.
    auto resolved = resolvedVersionSources(std::move(sources));
    const DesktopPackageInfo info = co_await resolved.read();
    co_return fromPackageInfo(info, resolved.buildId, resolved.version);
}

QCoro::Task<BugReportAppInfo> desktopBugReportAppInfo(DesktopAppVersionSources sources)
{
    auto resolved = resolvedVersionSources(std::move(sources));
    const DesktopPackageInfo info = co_await resolved.read();
    const DesktopAppVersion version = DesktopAppVersion::fromPackageInfo(info, resolved.buildId, resolved.version);
    // The names come straight from the package, while version and build number are the merged
    // values.
    co_return BugReportAppInfo {info.appName, info.packageName, version.version, version.buildId};
}

} // namespace quintrel
