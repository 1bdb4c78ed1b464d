#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_bundle_storage.h"
#include "quintrel_core/platform/cloud/http/storage_rest_client.h"

namespace quintrel {

// Bundles go to the backend's file storage over its REST interface, create-only, so a
// retried upload never replaces a bundle the intake may already have checked.
class RestBugReportBundleStorage final : public BugReportBundleStorage {
public:
    static constexpr std::chrono::milliseconds kAttemptTimeoutFloor {120'000};

    // Throws CloudBackendConfigError when the storage host is unusable.
    RestBugReportBundleStorage(CloudTokenSource attestationToken, QString bucket, QNetworkAccessManager &http,
        CloudTokenSource idToken, QString storageHost, TimerService &timers);

    QCoro::Task<BugReportStoredBundle> upload(
        QByteArray bytes, QString contentType, QMap<QString, QString> metadata, QString objectPath) override;

private:
    StorageRestClient m_client;
};

} // namespace quintrel
