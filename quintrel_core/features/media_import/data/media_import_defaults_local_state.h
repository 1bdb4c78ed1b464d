#pragma once

#include "quintrel_core/features/media_import/domain/media_import_defaults.h"
#include "quintrel_core/platform/sync/sync_mutation_log.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <stdexcept>

namespace quintrel {

class Clock;
class PreferencesStore;

// The preferences store refused a write of the defaults or their sync state.
class MediaImportDefaultsStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The defaults and their sync state in the preferences store, shared by the local-only and
// the syncing repository. Callers order the calls; nothing here is serialised.
class MediaImportDefaultsLocalState {
public:
    static constexpr const char *kValueKey = "mediaImportDefaults.value";
    static constexpr const char *kUserIdKey = "mediaImportDefaults.sync.userId";
    static constexpr const char *kLocalUpdatedAtKey = "mediaImportDefaults.sync.localUpdatedAt";
    static constexpr const char *kLocalRevisionKey = "mediaImportDefaults.sync.localRevision";
    static constexpr const char *kMutationLogKey = "mediaImportDefaults.sync.mutationLog";

    MediaImportDefaultsLocalState(PreferencesStore &preferences, const Clock &clock);

    // The defaults value when nothing readable is stored; the stored text stays until the
    // next save replaces it.
    MediaImportDefaults readValue() const;
    // Throws MediaImportDefaultsStoreError when the store refuses.
    void writeValue(const MediaImportDefaults &defaults);
    // Stores the value and, when a field changed, records the changed names as edits and
    // advances the local stamp and revision. Answers the changed names in key order. Throws
    // MediaImportDefaultsStoreError when a write is refused, so a save is never reported
    // done that did not happen.
    QStringList recordSave(const MediaImportDefaults &defaults);

    qint64 storedLocalRevision() const;
    std::optional<qint64> storedLocalUpdatedAtMs() const;
    void storeLocalUpdatedAtMs(qint64 ms);
    std::optional<QString> storedUserId() const;
    void storeUserId(const QString &uid);
    void removeUserId();
    // Removes the value, the stamp, the revision and the mutation log.
    void reset();

    SyncMutationLog mutationLog() { return m_mutations.load(); }
    void clearMutationLog() { m_mutations.clear(); }

private:
    PreferencesStore &m_preferences;
    const Clock &m_clock;
    SyncMutationLogStore m_mutations;
};

} // namespace quintrel
