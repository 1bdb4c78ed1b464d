/*
 * Passes loads and updates on to an inner store once the attestation wait has completed, so a
 * failed wait means the inner store is never called.
 */
#include "quintrel_core/features/media_import/data/attested_media_import_defaults_cloud_store.h"

namespace quintrel {

QCoro::Task<std::optional<CloudMediaImportDefaultsSnapshot>> AttestedMediaImportDefaultsCloudStore::load(QString uid)
{
    // With an empty wait function the call goes straight through.
    if (m_attestationWait) {
        auto wait = m_attestationWait();
        co_await wait;
    }
    auto load = m_inner.load(std::move(uid));
    co_return co_await load;
}

QCoro::Task<std::optional<CloudMediaImportDefaultsSnapshot>> AttestedMediaImportDefaultsCloudStore::update(
    QString uid, Transform transform)
{
    if (m_attestationWait) {
        auto wait = m_attestationWait();
        co_await wait;
    }
    auto update = m_inner.update(std::move(uid), std::move(transform));
    co_return co_await update;
}

} // namespace quintrel
