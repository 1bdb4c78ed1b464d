#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <map>
#include <optional>

namespace quintrel {

class PreferencesStore;

// What changed locally since the last successful sync: changed items (with the base each had
// before its first change), deleted items with their tombstone times, and edited top-level
// fields. An id is never both dirty and deleted; bases exist only for dirty ids.
struct SyncMutationLog {
    QStringList dirty; // insertion order
    std::map<QString, qint64> deleted; // id -> deletion time, ms since the epoch (UTC)
    QStringList fields;
    std::map<QString, Json> bases;

    bool operator==(const SyncMutationLog &other) const
    {
        return dirty == other.dirty && deleted == other.deleted && fields == other.fields && bases == other.bases;
    }

    // Marks ids dirty and not deleted; a base is recorded only for ids not dirty before.
    SyncMutationLog recordUpserts(const std::vector<std::pair<QString, std::optional<Json>>> &upserts) const;
    SyncMutationLog recordDeletes(const QStringList &ids, qint64 deletedAtMs) const;
    SyncMutationLog recordFieldEdits(const QStringList &names) const;
    // Bases do not count.
    bool isEmpty() const { return dirty.isEmpty() && deleted.empty() && fields.isEmpty(); }

    Json toJson() const;
    static SyncMutationLog fromJson(const Json &json);
};

// One mutation log kept under a preference key.
class SyncMutationLogStore {
public:
    SyncMutationLogStore(PreferencesStore &preferences, QString key);

    // The empty log when the key is missing, empty or not valid JSON.
    SyncMutationLog load();
    // Stores the log, or removes the key when it is empty; throws when the store refuses.
    void save(const SyncMutationLog &log);
    void clear();

private:
    PreferencesStore &m_preferences;
    QString m_key;
    std::optional<std::pair<QString, SyncMutationLog>> m_cache;
};

// The remote value of one field of a single synced document.
template <typename T>
struct SyncFieldValue {
    std::optional<T> value;
    bool present = false;

    static SyncFieldValue missing() { return {}; }
    static SyncFieldValue of(std::optional<T> v) { return {std::move(v), true}; }
};

// Merges scalar fields: a local edit since the last sync beats the remote value, and a field
// the remote document lacks keeps its local value.
class SyncScalarMerge {
public:
    explicit SyncScalarMerge(QStringList editedFields) : m_fields(std::move(editedFields)) {}
    bool isDirty(const QString &field) const { return m_fields.contains(field); }
    template <typename T>
    std::optional<T> resolve(const SyncFieldValue<T> &remote, const QString &field, const std::optional<T> &local) const
    {
        if (!isDirty(field) && remote.present)
            return remote.value;
        return local;
    }

private:
    QStringList m_fields;
};

// The next local update stamp (µs since the epoch): strictly after the previous one.
qint64 nextSyncBaseline(qint64 timeUs, std::optional<qint64> previousUs);
// The stamp of a merged document: always later than the remote version it was merged with.
qint64 mergedDocumentStamp(qint64 localUs, std::optional<qint64> remoteUs);

} // namespace quintrel
