#pragma once

#include "quintrel_core/platform/cloud/cloud_object_storage.h"
#include "quintrel_core/platform/cloud/local/local_cloud_access_rules.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_hooks.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <mutex>

namespace quintrel {

class Clock;

// Objects in a folder: each object's bytes in <folder>/data/<path> and a JSON file of its
// metadata (content type, custom metadata, size, generation, MD5, update time) at the same
// path in <folder>/meta/, so no object's name can land on another's metadata. An object
// exists once both are there. A path through a symbolic link is refused ("unauthorized").
// Every call checks the access rules for its caller and throws CloudBackendException of
// plugin cloud_plugin::storage(): "unauthenticated" without a uid, "unauthorized" when the
// rules deny it or a create-only object exists, "object-not-found", "invalid-argument" for a
// path with "..", ".", empty segments, a backslash, NUL, a leading "/" or over 1024 UTF-8
// bytes, "download-size-exceeded", and "unknown" when the disk fails (also when one
// object's path runs through another object, as "a" and "a/b"). Generations grow
// strictly: the current µs, or the previous plus one. Thread-safe and synchronous: callers
// on the UI loop run it on a worker. A write lands whole or not at all (temporary file,
// then rename).
class LocalCloudObjectStore {
public:
    // The clock must outlive the store and be safe to read from the workers.
    LocalCloudObjectStore(QString folder, CloudAccessRules rules, const Clock &clock);

    CloudObjectMetadata put(const CloudCaller &caller, const CloudObjectUpload &upload);
    QByteArray read(const CloudCaller &caller, const QString &path, qint64 maxBytes) const;
    CloudObjectMetadata metadata(const CloudCaller &caller, const QString &path) const;
    void remove(const CloudCaller &caller, const QString &path);

    const QString &folder() const { return m_folder; }
    // Reads the path table refuses may still be allowed by these rules, over the documents.
    void setReadRules(std::vector<LocalObjectReadRule> rules, std::shared_ptr<const LocalDocumentView> documents);

private:
    void checkRead(const CloudCaller &caller, const QString &path) const;

    std::vector<LocalObjectReadRule> m_readRules;
    std::shared_ptr<const LocalDocumentView> m_documents;
    QString m_folder;
    CloudAccessRules m_rules;
    const Clock &m_clock;
    mutable std::mutex m_mutex;
};

// The in-process object storage of whoever caller() names at each call; caller() is asked
// on the calling thread and the work runs on the worker pool.
std::unique_ptr<CloudObjectStorage> localCloudObjectStorage(std::shared_ptr<LocalCloudObjectStore> store,
                                                            std::function<CloudCaller()> caller);

} // namespace quintrel
