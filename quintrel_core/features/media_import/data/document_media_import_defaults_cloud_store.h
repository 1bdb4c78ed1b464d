#pragma once

#include "quintrel_core/features/media_import/domain/media_import_defaults_cloud_store.h"
#include "quintrel_core/platform/json.h"

#include <optional>
#include <stdexcept>

namespace quintrel {

class CloudDocuments;
class DocumentRef;

// The defaults document in the backend's document store. Fields this build does not know
// survive every rewrite.
class DocumentMediaImportDefaultsCloudStore final : public MediaImportDefaultsCloudStore {
public:
    static constexpr qint64 kSchemaVersion = 1;

    explicit DocumentMediaImportDefaultsCloudStore(CloudDocuments &documents)
        : m_documents(documents)
    {
    }

    QCoro::Task<std::optional<CloudMediaImportDefaultsSnapshot>> load(QString uid) override;
    // Fails with CloudDocumentSchemaNewerException for a newer schema, and then writes nothing.
    // A document without a readable "updatedAt" counts as absent.
    QCoro::Task<std::optional<CloudMediaImportDefaultsSnapshot>> update(QString uid, Transform transform) override;

    // None without data or without a readable "updatedAt".
    static std::optional<CloudMediaImportDefaultsSnapshot> decode(const std::optional<Json> &data);
    static Json encode(const CloudMediaImportDefaultsSnapshot &snapshot);
    // Throws CloudBackendException "invalid-argument" for an id that is not one path segment.
    static DocumentRef documentFor(const QString &uid);

private:
    CloudDocuments &m_documents;
};

} // namespace quintrel
