/*
 * Turns a configuration into a running backend: the mode picks the hosted or the embedded one, and
 * a standard exception thrown by its start is logged and handed back as the failure text, with no
 * backend. The caller therefore learns the outcome from the result and needs no catch for it.
 */
#include "quintrel_core/platform/cloud/cloud_backend.h"

#include "quintrel_core/platform/cloud/hosted/hosted_cloud_backend.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDir>

namespace quintrel {

CloudBackendStart startCloudBackend(
    const QString &supportFolder, const CloudBackendConfig &config, const Clock &clock, TimerService &timers,
    CloudTokenSource attestationToken)
{
    // Both ways out of the remote case return, so a hosted backend that fails to start is never
    // replaced silently by the embedded one.
    if (config.mode == CloudBackendMode::Remote) {
        try {
            return CloudBackendStart {
                HostedCloudBackend::start(supportFolder, config, clock, std::move(attestationToken)), std::nullopt};
        } catch (const std::exception &e) {
            const QString reason = QStringLiteral("The hosted backend is not usable: ") + QString::fromUtf8(e.what());
            AppLog::of("hosted_backend").error(reason);
            return CloudBackendStart {nullptr, reason};
        }
    }
    try {
        const QString folder = QDir(supportFolder).filePath(QString::fromLatin1(LocalCloudBackend::kFolderName));
        return CloudBackendStart {LocalCloudBackend::start(folder, config, clock, CloudAccessRules::standard(), 0, &timers), std::nullopt};
    } catch (const std::exception &e) {
        const QString reason = QStringLiteral("The local backend did not start: ") + QString::fromUtf8(e.what());
        AppLog::of("local_cloud").error(reason);
        return CloudBackendStart {nullptr, reason};
    }
}

} // namespace quintrel
