/*
 * Keeps the import defaults as JSON text in the preferences store, next to a log of edited fields,
 * the time of the last edit, a revision number and a user id. recordSave() is the path for an
 * edit: it compares the old and new values field by field, and moves the log, time and revision on
 * only when a field differs. The other setters each write a single entry. A write the store
 * refuses ends in MediaImportDefaultsStoreError.
 */
#include "quintrel_core/features/media_import/data/media_import_defaults_local_state.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/preferences_store.h"

namespace quintrel {

namespace {

QString mediaImportKey(const char *key) { return QString::fromLatin1(key); }

void requireMediaImportWrite(bool stored, const char *key)
{
    if (!stored)
        throw MediaImportDefaultsStoreError(std::string("The preferences store refused to write ") + key + ".");
}

} // namespace

MediaImportDefaultsLocalState::MediaImportDefaultsLocalState(PreferencesStore &preferences, const Clock &clock)
    : m_preferences(preferences)
    , m_clock(clock)
    , m_mutations(preferences, mediaImportKey(kMutationLogKey))
{
}

MediaImportDefaults MediaImportDefaultsLocalState::readValue() const
{
    const auto text = m_preferences.getString(mediaImportKey(kValueKey));
    if (!text)
        return MediaImportDefaults {};
    // Text that is no JSON object is treated like a missing value, so reading falls back to the
    // built-in defaults and does not fail.
    const auto json = tryParseJson(text->toUtf8());
    if (!json || !json->is_object())
        return MediaImportDefaults {};
    return decodeMediaImportDefaults(*json);
}

void MediaImportDefaultsLocalState::writeValue(const MediaImportDefaults &defaults)
{
    const QString text = QString::fromUtf8(toJsonBytes(encodeMediaImportDefaults(defaults)));
    requireMediaImportWrite(m_preferences.setString(mediaImportKey(kValueKey), text), kValueKey);
}

QStringList MediaImportDefaultsLocalState::recordSave(const MediaImportDefaults &defaults)
{
    // Has to be read before writeValue() replaces it, or no field would ever differ.
    const Json previous = encodeMediaImportDefaults(readValue());
    // Written before the log, time and revision, so a refusal here throws while those are still
    // untouched.
    writeValue(defaults);
    const Json next = encodeMediaImportDefaults(defaults);
    QStringList changed;
    for (const QString &name : mediaImportDefaultsFieldNames()) {
        const std::string key = toStd(name);
        if (previous[key] != next[key])
            changed << name;
    }
    if (changed.isEmpty())
        return changed;

    const SyncMutationLog log = m_mutations.load();
    const SyncMutationLog edited = log.recordFieldEdits(changed);
    // An edit that leaves the log equal to the stored one needs no write.
    if (!(edited == log)) {
        try {
            m_mutations.save(edited);
        } catch (const std::exception &) {
            throw MediaImportDefaultsStoreError(
                std::string("The preferences store refused to write ") + kMutationLogKey + ".");
        }
    }
    const auto storedMs = storedLocalUpdatedAtMs();
    // The stored time is in milliseconds and goes in as microseconds, 5 as 5000. The result is
    // rounded down below: 1999 gives 1, and -1 gives -1 where plain division would give 0.
    const qint64 stampUs
        = nextSyncBaseline(m_clock.nowUtcUs(), storedMs ? std::optional<qint64>(*storedMs * 1000) : std::nullopt);
    // Whole milliseconds, rounded down also before the epoch.
    const qint64 stampMs = stampUs >= 0 ? stampUs / 1000 : -((-stampUs + 999) / 1000);
    // Both writes are tried before either result is checked, so a refused time does not keep the
    // revision from being written.
    const bool stampStored = m_preferences.setInt(mediaImportKey(kLocalUpdatedAtKey), stampMs);
    const bool revisionStored = m_preferences.setInt(mediaImportKey(kLocalRevisionKey), storedLocalRevision() + 1);
    requireMediaImportWrite(stampStored, kLocalUpdatedAtKey);
    requireMediaImportWrite(revisionStored, kLocalRevisionKey);
    return changed;
}

qint64 MediaImportDefaultsLocalState::storedLocalRevision() const
{
    // With nothing stored the revision is 0, so the first recorded edit stores 1.
    return m_preferences.getInt(mediaImportKey(kLocalRevisionKey)).value_or(0);
}

std::optional<qint64> MediaImportDefaultsLocalState::storedLocalUpdatedAtMs() const
{
    // Without a stored time there is no value, which recordSave() passes on as such and does not
    // mistake for time zero.
    return m_preferences.getInt(mediaImportKey(kLocalUpdatedAtKey));
}

void MediaImportDefaultsLocalState::storeLocalUpdatedAtMs(qint64 ms)
{
    requireMediaImportWrite(m_preferences.setInt(mediaImportKey(kLocalUpdatedAtKey), ms), kLocalUpdatedAtKey);
}

std::optional<QString> MediaImportDefaultsLocalState::storedUserId() const
{
    return m_preferences.getString(mediaImportKey(kUserIdKey));
}

void MediaImportDefaultsLocalState::storeUserId(const QString &uid)
{
    requireMediaImportWrite(m_preferences.setString(mediaImportKey(kUserIdKey), uid), kUserIdKey);
}

void MediaImportDefaultsLocalState::removeUserId()
{
    requireMediaImportWrite(m_preferences.remove(mediaImportKey(kUserIdKey)), kUserIdKey);
}

void MediaImportDefaultsLocalState::reset()
{
    // All four removals are tried before the first check can throw, so one refusal does not keep
    // the others from going. The stored user id is not touched; removeUserId() clears that.
    const bool value = m_preferences.remove(mediaImportKey(kValueKey));
    const bool stamp = m_preferences.remove(mediaImportKey(kLocalUpdatedAtKey));
    const bool revision = m_preferences.remove(mediaImportKey(kLocalRevisionKey));
    const bool log = m_preferences.remove(mediaImportKey(kMutationLogKey));
    requireMediaImportWrite(value, kValueKey);
    requireMediaImportWrite(stamp, kLocalUpdatedAtKey);
    requireMediaImportWrite(revision, kLocalRevisionKey);
    requireMediaImportWrite(log, kMutationLogKey);
}

} // namespace quintrel
