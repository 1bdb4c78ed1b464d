#pragma once

#include "quintrel_core/platform/cloud/cloud_object_storage.h"
#include "quintrel_core/platform/cloud/local/local_cloud_access_rules.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <mutex>

namespace quintrel {

// Objects in a folder: each object's bytes and a JSON file of its metadata (content type,
// custom metadata, size, generation, MD5), both below the folder at the object's path.
// Every call checks the access rules for its caller and throws CloudBackendException of
// plugin cloud_plugin::storage(): "unauthenticated" without a uid, "unauthorized" when the
// rules deny it or a create-only object exists, "object-not-found", "invalid-argument" for a
// path with "..", ".", empty segments, a backslash or NUL, "download-size-exceeded", and
// "unknown" when the disk fails. Thread-safe and synchronous: callers on the UI loop run it
// on a worker. A write lands whole or not at all (temporary file, then rename).
class LocalCloudObjectStore {
public:
    LocalCloudObjectStore(QString folder, CloudAccessRules rules);

    CloudObjectMetadata put(const CloudCaller &caller, const CloudObjectUpload &upload);
    QByteArray read(const CloudCaller &caller, const QString &path, qint64 maxBytes) const;
    CloudObjectMetadata metadata(const CloudCaller &caller, const QString &path) const;
    void remove(const CloudCaller &caller, const QString &path);

    const QString &folder() const { return m_folder; }

private:
    QString m_folder;
    CloudAccessRules m_rules;
    mutable std::mutex m_mutex;
};

// The in-process object storage of whoever caller() names at each call; the work runs on
// the worker pool.
std::unique_ptr<CloudObjectStorage> localCloudObjectStorage(std::shared_ptr<LocalCloudObjectStore> store,
                                                            std::function<CloudCaller()> caller);

} // namespace quintrel
