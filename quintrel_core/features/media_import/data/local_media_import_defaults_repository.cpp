/*
 * Saves the import defaults to this device's preferences and tells the watchers about it, without
 * contacting the account.
 */
#include "quintrel_core/features/media_import/data/local_media_import_defaults_repository.h"

#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

LocalMediaImportDefaultsRepository::LocalMediaImportDefaultsRepository(
    PreferencesStore &preferences, const Clock &clock)
    : m_local(preferences, clock)
{
}

QCoro::Task<void> LocalMediaImportDefaultsRepository::save(MediaImportDefaults defaults)
{
    const QStringList changed = m_local.recordSave(defaults);
    if (changed.isEmpty())
        co_return;
    // Reached only after the writes in recordSave() went through, as it throws on a refusal.
    // Saving equal values publishes nothing.
    m_changes.publish(defaults);
    AppLog::of("media_import_defaults_sync")
        .info("Media import defaults saved on this device only; they sync on a launch that can reach the account",
            {{"fields", toStd(changed.join(u','))}});
}

} // namespace quintrel
