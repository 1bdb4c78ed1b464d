#pragma once

#include "quintrel_core/features/media_import/domain/media_import_defaults_cloud_store.h"
#include "quintrel_core/platform/cloud/cloud_attestation_wait.h"

namespace quintrel {

// Waits for the attestation before every call of the inner store; a failed wait fails the
// call. The inner store must outlive this one.
class AttestedMediaImportDefaultsCloudStore final : public MediaImportDefaultsCloudStore {
public:
    AttestedMediaImportDefaultsCloudStore(MediaImportDefaultsCloudStore &inner, CloudAttestationWait attestationWait)
        : m_inner(inner)
        , m_attestationWait(std::move(attestationWait))
    {
    }

    QCoro::Task<std::optional<CloudMediaImportDefaultsSnapshot>> load(QString uid) override;
    QCoro::Task<std::optional<CloudMediaImportDefaultsSnapshot>> update(QString uid, Transform transform) override;

private:
    MediaImportDefaultsCloudStore &m_inner;
    CloudAttestationWait m_attestationWait;
};

} // namespace quintrel
