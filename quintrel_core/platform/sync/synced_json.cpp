/*
 * Merges JSON objects three ways against a common base and compares JSON deeply. merge walks the
 * top-level keys, gives a key that both sides changed differently to its resolver if it has one,
 * and sends the others to mergeValue. mergeValue settles one-sided changes itself and recurses
 * through mergeObjects and mergeLists, which call it back for each member or element. One
 * conflicts list is passed by reference down the whole recursion.
 */
#include "quintrel_core/platform/sync/synced_json.h"

#include <vector>

namespace quintrel {

namespace {

using Value = std::optional<Json>;

// Two absent values are equal, but an absent value differs from a stored null, so deleting a key
// counts as a change.
bool valueEquals(const Value &a, const Value &b)
{
    if (!a || !b)
        return !a && !b;
    return syncedJsonEquals(*a, *b);
}

// Union of the keys in first-seen order: objects iterating as a, b and c, a give a, b, c. Null
// pointers and non-objects add nothing.
std::vector<std::string> keysInOrder(std::initializer_list<const Json *> objects)
{
    std::vector<std::string> keys;
    for (const Json *o : objects) {
        if (!o || !o->is_object())
            continue;
        for (auto it = o->begin(); it != o->end(); ++it) {
            if (std::find(keys.begin(), keys.end(), it.key()) == keys.end())
                keys.push_back(it.key());
        }
    }
    return keys;
}

Value member(const Json &object, const std::string &key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    return *it;
}

QString idText(const Json &id)
{
    return id.is_string() ? fromStd(id.get<std::string>()) : fromStd(id.dump());
}

// Elements by id in list order, or nullopt when an element is not an object with a
// non-null id or an id repeats.
std::optional<std::vector<std::pair<std::string, const Json *>>> indexById(const Json &list, const std::string &idKey)
{
    std::vector<std::pair<std::string, const Json *>> out;
    for (const Json &element : list) {
        if (!element.is_object())
            return std::nullopt;
        auto it = element.find(idKey);
        if (it == element.end() || it->is_null())
            return std::nullopt;
        // The dumped text is the match key, so the number 1 and the string "1" stay two different
        // elements.
        std::string key = it->dump();
        for (const auto &[existing, _] : out) {
            if (existing == key)
                return std::nullopt;
        }
        // The index points into list, so it must not outlive the list or survive a change to it.
        out.emplace_back(std::move(key), &element);
    }
    return out;
}

const Json *find(const std::vector<std::pair<std::string, const Json *>> &index, const std::string &id)
{
    for (const auto &[key, element] : index) {
        if (key == id)
            return element;
    }
    return nullptr;
}

} // namespace

bool syncedJsonEquals(const Json &a, const Json &b)
{
    if (a.is_number() && b.is_number())
        return a == b;
    if (a.is_object() && b.is_object()) {
        // Equal sizes plus every key of a found in b prove the same key set, whatever the order.
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !syncedJsonEquals(it.value(), *other))
                return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!syncedJsonEquals(a[i], b[i]))
                return false;
        }
        return true;
    }
    return a == b;
}

SyncJsonMerge::SyncJsonMerge(std::map<std::string, FieldResolver> fieldResolvers, std::map<std::string, std::string> listIdKeys)
    : m_fieldResolvers(std::move(fieldResolvers))
    , m_listIdKeys(std::move(listIdKeys))
{
}

SyncJsonMerge::Result SyncJsonMerge::merge(const Json &base, const Json &local, const Json &remote) const
{
    Result result{Json::object(), {}};
    for (const std::string &key : keysInOrder({&local, &remote, &base})) {
        const Value b = member(base, key);
        const Value l = member(local, key);
        const Value r = member(remote, key);
        Value merged;
        auto resolver = m_fieldResolvers.find(key);
        // The resolver runs only when all three values differ. With base 1, local 2, remote 3 it
        // decides; with remote still 1, mergeValue simply takes 2. The key is listed as a conflict
        // even though the resolver settles it, and an absent side reaches the resolver as null.
        if (resolver != m_fieldResolvers.end() && !valueEquals(l, r) && !valueEquals(l, b) && !valueEquals(r, b)) {
            result.conflicts << fromStd(key);
            merged = resolver->second(b.value_or(Json()), l.value_or(Json()), r.value_or(Json()));
        } else {
            merged = mergeValue(fromStd(key), b, l, r, true, result.conflicts);
        }
        // No value means the key was deleted, so it is left out rather than stored as null.
        if (merged)
            result.merged[key] = std::move(*merged);
    }
    return result;
}

SyncJsonMerge::Value SyncJsonMerge::mergeValue(const QString &path, const Value &base, const Value &local, const Value &remote,
                                               bool topLevel, QStringList &conflicts) const
{
    // Also carries a deletion: if local dropped the key and remote left it as in base, the absent
    // local value is returned.
    if (valueEquals(local, remote) || valueEquals(remote, base))
        return local;
    if (valueEquals(local, base))
        return remote;
    // One side deleted what the other changed. The changed value is kept, except that lists, and
    // objects at the top level, are merged against an empty container so the deletion still
    // removes the unchanged entries. With base [A, B], local absent and remote [A, B, C], each
    // with an id, only [C] remains.
    if (!local || !remote) {
        const Json &present = local ? *local : *remote;
        Json empty;
        if (present.is_array() && base && base->is_array())
            empty = Json::array();
        else if (topLevel && present.is_object() && base && base->is_object())
            empty = Json::object();
        else
            return present;
        const Value merged = mergeValue(path, base, local ? local : Value(empty), remote ? remote : Value(empty), false, conflicts);
        // A container that local still has is kept even when it ends up empty. If local had
        // deleted it, an empty result means nothing new survived and the deletion stands.
        if (local)
            return merged;
        if (merged && (merged->is_array() || merged->is_object()) && merged->empty())
            return std::nullopt;
        return merged;
    }
    // A base of another type counts as empty, so members of both sides are treated as added.
    if (local->is_object() && remote->is_object())
        return mergeObjects(path, base && base->is_object() ? *base : Json::object(), *local, *remote, conflicts);
    if (local->is_array() && remote->is_array()) {
        if (auto merged = mergeLists(path, base && base->is_array() ? *base : Json::array(), *local, *remote, conflicts))
            return merged;
    }
    // Reached by differing scalars, mismatched types and lists without usable ids: local wins and
    // the path is reported.
    conflicts << path;
    return local;
}

Json SyncJsonMerge::mergeObjects(const QString &path, const Json &base, const Json &local, const Json &remote, QStringList &conflicts) const
{
    Json out = Json::object();
    for (const std::string &key : keysInOrder({&local, &remote, &base})) {
        const Value merged = mergeValue(path + u'.' + fromStd(key), member(base, key), member(local, key), member(remote, key), false, conflicts);
        if (merged)
            out[key] = *merged;
    }
    return out;
}

std::optional<Json> SyncJsonMerge::mergeLists(const QString &path, const Json &base, const Json &local, const Json &remote,
                                              QStringList &conflicts) const
{
    // Id keys are looked up by the last path segment, so trips.7.legs uses the entry for legs, and
    // "id" if there is none.
    const std::string segment = toStd(path.mid(path.lastIndexOf(u'.') + 1));
    auto idKeyIt = m_listIdKeys.find(segment);
    const std::string idKey = idKeyIt != m_listIdKeys.end() ? idKeyIt->second : std::string("id");
    const auto b = indexById(base, idKey);
    const auto l = indexById(local, idKey);
    const auto r = indexById(remote, idKey);
    // One list without usable ids, on any side, gives up the element-wise merge; mergeValue then
    // keeps the whole local list as a conflict.
    if (!b || !l || !r)
        return std::nullopt;
    auto ids = [](const auto &index) {
        std::vector<std::string> out;
        for (const auto &[id, _] : index)
            out.push_back(id);
        return out;
    };
    const auto baseIds = ids(*b);
    const auto localIds = ids(*l);
    const auto remoteIds = ids(*r);
    std::vector<std::string> order;
    auto add = [&order](const std::vector<std::string> &more) {
        for (const auto &id : more) {
            if (std::find(order.begin(), order.end(), id) == order.end())
                order.push_back(id);
        }
    };
    // Local order leads once its id sequence differs from base; otherwise remote order leads. With
    // base 1, 2 and remote 2, 1, 3, an unchanged local gives 2, 1, 3, while local 1, 2, 4 gives 1,
    // 2, 4, 3.
    if (localIds != baseIds) {
        add(localIds);
        add(remoteIds);
    } else {
        add(remoteIds);
        add(localIds);
    }
    add(baseIds);
    Json out = Json::array();
    for (const auto &id : order) {
        const Json *be = find(*b, id);
        const Json *le = find(*l, id);
        const Json *re = find(*r, id);
        // Never null, because each id in order came from one of the three indexes.
        const Json *any = le ? le : (re ? re : be);
        const Value merged = mergeValue(path + u'.' + idText((*any)[idKey]), be ? Value(*be) : std::nullopt,
                                        le ? Value(*le) : std::nullopt, re ? Value(*re) : std::nullopt, false, conflicts);
        if (merged)
            out.push_back(*merged);
    }
    return out;
}

} // namespace quintrel
