#pragma once

#include "quintrel_core/features/media_import/data/media_import_defaults_local_state.h"
#include "quintrel_core/features/media_import/domain/media_import_defaults_repository.h"

namespace quintrel {

// The defaults of this computer only, for runs without the cloud backend. The edits it
// records are pushed by the syncing repository on a later run that reaches the account.
class LocalMediaImportDefaultsRepository final : public MediaImportDefaultsRepository {
public:
    LocalMediaImportDefaultsRepository(PreferencesStore &preferences, const Clock &clock);

    MediaImportDefaults current() override { return m_local.readValue(); }
    BroadcastStream<MediaImportDefaults> &watch() override { return m_changes; }
    // Fails with MediaImportDefaultsStoreError when the store refuses the value.
    QCoro::Task<void> save(MediaImportDefaults defaults) override;

private:
    MediaImportDefaultsLocalState m_local;
    BroadcastStream<MediaImportDefaults> m_changes {Delivery::Synchronous};
};

} // namespace quintrel
