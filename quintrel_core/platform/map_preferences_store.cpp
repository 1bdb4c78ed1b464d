/*
 * Holds preferences in one in-memory JSON object and hands the whole object to persist() after a
 * change. Reads go through find() and then convert the value, while the setters build a JSON value
 * and leave the rest to store(). A change that persist() refuses is undone, so memory keeps
 * matching what was last accepted.
 */
#include "quintrel_core/platform/map_preferences_store.h"

#include "quintrel_core/platform/json.h"

#include <cmath>

namespace quintrel {

// Starts as an object and not as null, because lookups, insertion and keys() rely on an object.
MapPreferencesStore::MapPreferencesStore()
    : m_values(std::make_unique<Json>(Json::object()))
{
}

// Defined here because the header only forward-declares the JSON type, and deleting it through the
// unique_ptr needs the complete type.
MapPreferencesStore::~MapPreferencesStore() = default;

// Does not call persist(). Anything but an object, such as null or an array, leaves the store
// empty.
void MapPreferencesStore::replaceAll(const Json &values)
{
    *m_values = values.is_object() ? values : Json::object();
}

// The pointer refers into m_values, so use it before the next change to the store.
const Json *MapPreferencesStore::find(const QString &key) const
{
    return jsonField(*m_values, toStd(key));
}

std::optional<bool> MapPreferencesStore::getBool(const QString &key) const
{
    const Json *value = find(key);
    return value ? jsonBool(*value) : std::nullopt;
}

std::optional<qint64> MapPreferencesStore::getInt(const QString &key) const
{
    const Json *value = find(key);
    return value ? jsonInt(*value) : std::nullopt;
}

std::optional<double> MapPreferencesStore::getReal(const QString &key) const
{
    const Json *value = find(key);
    return value ? jsonReal(*value) : std::nullopt;
}

std::optional<QString> MapPreferencesStore::getString(const QString &key) const
{
    const Json *value = find(key);
    return value ? jsonString(*value) : std::nullopt;
}

std::optional<QStringList> MapPreferencesStore::getStringList(const QString &key) const
{
    const Json *value = find(key);
    if (!value || !value->is_array())
        return std::nullopt;
    // One item of another type voids the whole list: ["a", 3] gives no value, not a list with just
    // "a".
    for (const auto &item : *value) {
        if (!item.is_string())
            return std::nullopt;
    }
    return jsonStringList(*value);
}

bool MapPreferencesStore::contains(const QString &key) const
{
    return find(key) != nullptr;
}

QStringList MapPreferencesStore::keys() const
{
    QStringList out;
    for (const auto &item : m_values->items())
        out << fromStd(item.key());
    return out;
}

bool MapPreferencesStore::store(const QString &key, Json value)
{
    const std::string k = toStd(key);
    auto it = m_values->find(k);
    // An equal value counts as stored, so persist() is not called for it.
    if (it != m_values->end() && *it == value)
        return true;
    // The full copy also covers a key that is new: restoring it makes that key vanish again.
    const Json before = *m_values;
    (*m_values)[k] = std::move(value);
    if (persist(*m_values))
        return true;
    *m_values = before;
    return false;
}

bool MapPreferencesStore::setBool(const QString &key, bool value)
{
    return store(key, value);
}

bool MapPreferencesStore::setInt(const QString &key, qint64 value)
{
    return store(key, value);
}

bool MapPreferencesStore::setReal(const QString &key, double value)
{
    // JSON has no form for NaN or infinity, so they are refused before anything changes.
    if (!std::isfinite(value))
        return false;
    return store(key, value);
}

bool MapPreferencesStore::setString(const QString &key, const QString &value)
{
    return store(key, toStd(value));
}

bool MapPreferencesStore::setStringList(const QString &key, const QStringList &value)
{
    Json list = Json::array();
    for (const auto &item : value)
        list.push_back(toStd(item));
    return store(key, std::move(list));
}

bool MapPreferencesStore::remove(const QString &key)
{
    const std::string k = toStd(key);
    // Removing an absent key succeeds without a call to persist().
    if (!m_values->contains(k))
        return true;
    // The object keeps insertion order, so putting back only the erased key would move it to the
    // end.
    const Json before = *m_values;
    m_values->erase(k);
    if (persist(*m_values))
        return true;
    *m_values = before;
    return false;
}

} // namespace quintrel
