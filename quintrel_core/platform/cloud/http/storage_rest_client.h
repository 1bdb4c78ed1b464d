#pragma once

#include "quintrel_core/platform/cloud/http/https_callable_functions.h"

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <optional>

class QNetworkAccessManager;

namespace quintrel {

class TimerService;

struct StorageRestUploadResult {
    // The object generation the service returned, when it returned one.
    std::optional<QString> generation;
    // A create-only upload was refused after an attempt whose outcome was unknown, so that
    // attempt is taken to have stored the object; generation is none then.
    bool presumedCreated = false;

    bool operator==(const StorageRestUploadResult &) const = default;
};

// Moves objects of the backend's file storage over its REST interface: an upload is one
// multipart POST, a download one GET streamed into a file. Up to three attempts with pauses
// of 1 s and 4 s; every failure is a CloudBackendException of the storage plugin with the
// storage codes ("unauthorized", "object-not-found", "retry-limit-exceeded", ...).
//
// The storage host is "storage.example" (meaning https) or an origin with its scheme;
// plain http is only accepted for the loopback interface, since the ID token travels with
// every request. Redirects are followed only within the same origin. The HTTP client is
// shared and not owned.
class StorageRestClient {
public:
    static constexpr qint64 kUploadRateFloorBytesPerSecond = 32'768;
    static constexpr qint64 kStallLimitMs = 120'000;
    static constexpr qint64 kRetryDelaysMs[] = {1'000, 4'000};

    // Throws CloudBackendConfigError when the storage host is unusable.
    StorageRestClient(CloudTokenSource attestationToken, QString bucket, QNetworkAccessManager &http, CloudTokenSource idToken,
                      QString logScope, std::chrono::milliseconds configuredTimeout, QString objectLabel, QString storageHost,
                      TimerService &timers);

    QCoro::Task<StorageRestUploadResult> upload(QByteArray bytes, QString contentType, QMap<QString, QString> customMetadata,
                                                QString objectPath, bool createOnly = false);

    // Streams the object into a sibling of the destination that replaces it once complete;
    // a failed download leaves the destination as it was. An object larger than maxBytes
    // fails with "download-size-exceeded". Gives the number of bytes written.
    QCoro::Task<qint64> downloadToFile(QString destination, QString objectPath, std::optional<qint64> maxBytes = std::nullopt);

    QUrl uploadUri(const QString &objectPath, bool createOnly) const;
    QUrl downloadUri(const QString &objectPath) const;
    // The larger of the configured time-out and the body at the upload rate floor.
    qint64 attemptTimeoutMs(qint64 bodyBytes) const;

    // "host" or "host:port" → https://host[:port]; "https://..." as given; "http://..." only
    // for 127.0.0.1, localhost or [::1]. Throws CloudBackendConfigError.
    static QUrl storageOriginOf(const QString &hostOrOrigin);
    // "quintrel-" and 24 lower-case hex digits from the system's secure generator.
    static QByteArray newBoundary();

private:
    struct Tokens {
        QString idToken;
        std::optional<QString> appCheck;
    };
    QCoro::Task<Tokens> tokens();
    void logFailure(const QString &direction, const QString &category, bool appCheckAttached, std::optional<int> status) const;
    void logRetry(const QString &direction, const QString &category, std::optional<int> status, int attempt) const;
    // The failure for a refused status, logged unless the object is simply missing.
    [[nodiscard]] std::exception_ptr refusal(const QString &direction, int status, const QByteArray &body,
                                             bool appCheckAttached, bool createOnly = false) const;

    CloudTokenSource m_attestationToken;
    QString m_bucket;
    QNetworkAccessManager &m_http;
    CloudTokenSource m_idToken;
    QString m_logScope;
    std::chrono::milliseconds m_configuredTimeout;
    QString m_objectLabel;
    QUrl m_origin;
    TimerService &m_timers;
};

} // namespace quintrel
