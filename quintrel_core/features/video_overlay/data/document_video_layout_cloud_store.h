#pragma once

#include "quintrel_core/features/video_overlay/domain/video_layout_cloud_store.h"
#include "quintrel_core/platform/cloud/cloud_attestation_wait.h"
#include "quintrel_core/platform/json.h"

namespace quintrel {

class CloudDocuments;
class DocumentRef;

// The library document in the backend's document store. Fields and preset fields this build
// does not know survive every rewrite; a document or preset of a newer schema is never
// overwritten.
class DocumentVideoLayoutCloudStore final : public VideoLayoutCloudStore {
public:
    explicit DocumentVideoLayoutCloudStore(CloudDocuments &documents)
        : m_documents(documents)
    {
    }

    QCoro::Task<std::optional<CloudVideoLayoutLibrarySnapshot>> loadLibrary(QString uid) override;
    // Fails with CloudDocumentSchemaNewerException, writing nothing, for a newer document or preset.
    QCoro::Task<std::optional<CloudVideoLayoutLibrarySnapshot>> updateLibrary(QString uid, Update update) override;

    // None without data, without a readable "updatedAt" or without a readable library.
    static std::optional<CloudVideoLayoutLibrarySnapshot> decodeSnapshot(const std::optional<Json> &data);
    static Json encodeSnapshot(const CloudVideoLayoutLibrarySnapshot &snapshot);
    // Throws CloudBackendException "invalid-argument" for an id that is not one path segment.
    static DocumentRef documentFor(const QString &uid);

private:
    CloudDocuments &m_documents;
};

// Waits for the attestation before every call of the inner store; a failed wait fails the
// call. The inner store must outlive this one.
class AttestedVideoLayoutCloudStore final : public VideoLayoutCloudStore {
public:
    AttestedVideoLayoutCloudStore(VideoLayoutCloudStore &inner, CloudAttestationWait attestationWait)
        : m_inner(inner)
        , m_attestationWait(std::move(attestationWait))
    {
    }

    QCoro::Task<std::optional<CloudVideoLayoutLibrarySnapshot>> loadLibrary(QString uid) override;
    QCoro::Task<std::optional<CloudVideoLayoutLibrarySnapshot>> updateLibrary(QString uid, Update update) override;

private:
    VideoLayoutCloudStore &m_inner;
    CloudAttestationWait m_attestationWait;
};

} // namespace quintrel
