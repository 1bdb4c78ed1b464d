/*
 * Passes a bundle to the REST client it owns and turns the client's answer into a stored-bundle
 * result.
 */
#include "quintrel_core/features/bug_report/data/rest_bug_report_bundle_storage.h"

namespace quintrel {

RestBugReportBundleStorage::RestBugReportBundleStorage(CloudTokenSource attestationToken, QString bucket,
    QNetworkAccessManager &http, CloudTokenSource idToken, QString storageHost, TimerService &timers)
    : m_client(std::move(attestationToken), std::move(bucket), http, std::move(idToken), QStringLiteral("bug_report"),
        kAttemptTimeoutFloor, QStringLiteral("bug_report_bundle"), std::move(storageHost), timers)
{
}

QCoro::Task<BugReportStoredBundle> RestBugReportBundleStorage::upload(
    QByteArray bytes, QString contentType, QMap<QString, QString> metadata, QString objectPath)
{
    // The client becomes owner of the payload, so the parameters must not be read after this call.
    const StorageRestUploadResult result = co_await m_client.upload(
        std::move(bytes), std::move(contentType), std::move(metadata), std::move(objectPath), true);
    // A create refused after an attempt that may have landed: the intake finds the object itself.
    if (result.presumedCreated)
        co_return BugReportStoredBundle {};
    // A returned generation marks a confirmed create, whereas the branch above reports success
    // with the generation left unset.
    co_return BugReportStoredBundle {result.generation};
}

} // namespace quintrel
