#include "quintrel_core/platform/sync/sync_mutation_log.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/preferences_store.h"

#include <algorithm>
#include <stdexcept>

namespace quintrel {

namespace {

QStringList sortedByCodeUnits(QStringList list)
{
    std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) { return QStringView(a).compare(b, Qt::CaseSensitive) < 0; });
    return list;
}

QStringList stringSet(const Json *value)
{
    QStringList out;
    if (!value || !value->is_array())
        return out;
    for (const Json &e : *value) {
        if (e.is_string()) {
            const QString s = fromStd(e.get<std::string>());
            if (!out.contains(s))
                out << s;
        }
    }
    return out;
}

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

SyncMutationLog SyncMutationLog::recordUpserts(const std::vector<std::pair<QString, std::optional<Json>>> &upserts) const
{
    if (upserts.empty())
        return *this;
    SyncMutationLog out = *this;
    for (const auto &[id, base] : upserts) {
        out.deleted.erase(id);
        if (out.dirty.contains(id))
            continue;
        out.dirty << id;
        if (base && base->is_object())
            out.bases[id] = *base;
    }
    return out;
}

SyncMutationLog SyncMutationLog::recordDeletes(const QStringList &ids, qint64 deletedAtMs) const
{
    if (ids.isEmpty())
        return *this;
    SyncMutationLog out = *this;
    for (const QString &id : ids) {
        out.deleted[id] = deletedAtMs;
        out.dirty.removeAll(id);
        out.bases.erase(id);
    }
    return out;
}

SyncMutationLog SyncMutationLog::recordFieldEdits(const QStringList &names) const
{
    SyncMutationLog out = *this;
    for (const QString &name : names) {
        if (!out.fields.contains(name))
            out.fields << name;
    }
    return out;
}

Json SyncMutationLog::toJson() const
{
    Json j = Json::object();
    j["dirty"] = Json::array();
    for (const QString &id : sortedByCodeUnits(dirty))
        j["dirty"].push_back(toStd(id));
    j["deleted"] = Json::object();
    for (const auto &[id, ms] : deleted)
        j["deleted"][toStd(id)] = ms;
    if (!fields.isEmpty()) {
        j["fields"] = Json::array();
        for (const QString &f : sortedByCodeUnits(fields))
            j["fields"].push_back(toStd(f));
    }
    if (!bases.empty()) {
        j["bases"] = Json::object();
        for (const auto &[id, base] : bases)
            j["bases"][toStd(id)] = base;
    }
    return j;
}

SyncMutationLog SyncMutationLog::fromJson(const Json &json)
{
    SyncMutationLog log;
    if (!json.is_object())
        return log;
    log.dirty = stringSet(jsonField(json, "dirty"));
    log.fields = stringSet(jsonField(json, "fields"));
    if (const Json *deleted = jsonField(json, "deleted"); deleted && deleted->is_object()) {
        for (auto it = deleted->begin(); it != deleted->end(); ++it) {
            const QString id = fromStd(it.key());
            if (it.value().is_number_integer() && !log.dirty.contains(id))
                log.deleted[id] = it.value().get<qint64>();
        }
    }
    if (const Json *bases = jsonField(json, "bases"); bases && bases->is_object()) {
        for (auto it = bases->begin(); it != bases->end(); ++it) {
            const QString id = fromStd(it.key());
            if (it.value().is_object() && log.dirty.contains(id))
                log.bases[id] = it.value();
        }
    }
    return log;
}

SyncMutationLogStore::SyncMutationLogStore(PreferencesStore &preferences, QString key)
    : m_preferences(preferences)
    , m_key(std::move(key))
{
}

SyncMutationLog SyncMutationLogStore::load()
{
    const auto text = m_preferences.getString(m_key);
    if (!text || text->isEmpty())
        return {};
    if (m_cache && m_cache->first == *text)
        return m_cache->second;
    const auto json = tryParseJson(text->toUtf8());
    if (!json) {
        // Pending edits are lost from now on; say so.
        AppLog::of("sync_mutation_log").warning("Stored sync mutation log is not valid JSON; reading it as empty",
                                                 {{"key", toStd(m_key)}, {"chars", text->size()}});
        return {};
    }
    SyncMutationLog log = SyncMutationLog::fromJson(*json);
    m_cache = std::make_pair(*text, log);
    return log;
}

void SyncMutationLogStore::save(const SyncMutationLog &log)
{
    const bool ok = log.isEmpty() ? m_preferences.remove(m_key) : m_preferences.setString(m_key, fromStd(log.toJson().dump()));
    if (!ok)
        throw std::runtime_error("The sync mutation log could not be stored");
}

void SyncMutationLogStore::clear()
{
    if (!m_preferences.remove(m_key))
        throw std::runtime_error("The sync mutation log could not be removed");
}

qint64 nextSyncBaseline(qint64 timeUs, std::optional<qint64> previousUs)
{
    if (!previousUs || timeUs > *previousUs)
        return timeUs;
    return *previousUs + 1000;
}

qint64 mergedDocumentStamp(qint64 localUs, std::optional<qint64> remoteUs)
{
    if (!remoteUs)
        return localUs;
    const qint64 localMs = floorDiv(localUs, 1000);
    const qint64 remoteMs = floorDiv(*remoteUs, 1000);
    if (remoteMs < localMs)
        return localUs;
    return (remoteMs + 1) * 1000;
}

} // namespace quintrel
