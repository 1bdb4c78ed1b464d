#pragma once

#include "quintrel_core/platform/cloud/cloud_object_storage.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"

#include <QtCore/QUrl>

class QNetworkAccessManager;

namespace quintrel {

class TimerService;

// The objects of a hosted project over the file storage REST protocol ("/v0/b/<bucket>/o"):
// a multipart POST per upload, GET for bytes ("alt=media") and metadata, DELETE. Every request
// carries the signed-in user's ID token. One attempt per call: the callers that move large
// objects use StorageRestClient, which retries. Failures are CloudBackendException of
// cloud_plugin::storage() with the storage codes.
class HostedCloudObjectStorage final : public CloudObjectStorage {
public:
    // storageHost as StorageRestClient::storageOriginOf takes it; throws CloudBackendConfigError.
    // attestationToken: the token the host holds now, sent when there is one.
    HostedCloudObjectStorage(QString storageHost, QString bucket, CloudTokenSource idToken,
        CloudTokenSource attestationToken, QNetworkAccessManager &http, TimerService &timers,
        qint64 requestTimeoutMs = 120'000);

    QCoro::Task<CloudObjectMetadata> upload(CloudObjectUpload upload) override;
    QCoro::Task<QByteArray> download(QString path, qint64 maxBytes) override;
    QCoro::Task<CloudObjectMetadata> metadata(QString path) override;
    QCoro::Task<void> remove(QString path) override;

private:
    QUrl objectUrl(const QString &path) const;

    QUrl m_origin;
    QString m_bucket;
    CloudTokenSource m_idToken;
    CloudTokenSource m_attestationToken;
    QNetworkAccessManager &m_http;
    TimerService &m_timers;
    qint64 m_requestTimeoutMs;
};

} // namespace quintrel
