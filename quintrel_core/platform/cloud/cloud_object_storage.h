#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace quintrel {

// What the object store keeps beside an object's bytes.
struct CloudObjectMetadata {
    QString path;
    QString contentType;
    QMap<QString, QString> customMetadata;
    qint64 size = 0;
    qint64 generation = 0;  // changes on every write of the object
    QString md5Base64;      // the MD5 of the bytes, base64 as the service gives it

    bool operator==(const CloudObjectMetadata &) const = default;
};

struct CloudObjectUpload {
    QString path;
    QByteArray bytes;
    QString contentType;
    QMap<QString, QString> customMetadata;
    // Refused ("unauthorized", as the hosted rules refuse it) when the object exists.
    bool createOnly = false;
};

// The backend's object storage. Failures are CloudBackendException of plugin
// cloud_plugin::storage() with its codes ("object-not-found", "unauthorized",
// "unauthenticated", "unauthorized-app", "quota-exceeded", "retry-limit-exceeded", "download-size-exceeded", "unknown").
class CloudObjectStorage {
public:
    virtual ~CloudObjectStorage() = default;

    virtual QCoro::Task<CloudObjectMetadata> upload(CloudObjectUpload upload) = 0;
    // Fails with "download-size-exceeded" when the object is larger than maxBytes.
    virtual QCoro::Task<QByteArray> download(QString path, qint64 maxBytes) = 0;
    virtual QCoro::Task<CloudObjectMetadata> metadata(QString path) = 0;
    // Fails with "object-not-found" when there is no such object.
    virtual QCoro::Task<void> remove(QString path) = 0;
};

} // namespace quintrel
