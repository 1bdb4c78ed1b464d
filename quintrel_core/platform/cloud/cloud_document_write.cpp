/*
 * Computes the document that a set or an update leaves behind, without touching a store: the
 * stored data comes in, a new value goes out, and a refused write throws with the stored data
 * unchanged. An overwriting set only resolves its sentinels, a merging set walks the two maps
 * together, and an update follows dotted paths. All three resolve new values through
 * resolveCloudValue with the one commit time.
 */
#include "quintrel_core/platform/cloud/cloud_document_write.h"

#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query.h"

#include <QtCore/QStringList>

namespace quintrel {

namespace {

[[noreturn]] void throwCloudWriteInvalid(const QString &problem)
{
    throw CloudBackendException(cloud_plugin::documents(), cloud_code::invalidArgument(), problem);
}

// Sentinels and timestamps are JSON objects as well, but count as single values here, so that no
// merge or path walk descends into them.
bool isPlainCloudMap(const Json &value)
{
    return value.is_object() && !cloudFieldSentinelOf(value) && !cloudTimestampFromJson(value);
}

// A value as stored: server timestamps resolved; a delete is refused here because only
// the callers know where one is allowed.
Json resolveCloudValue(const Json &value, CloudTimestamp commitTime, bool insideArray)
{
    // Tested before the map case, which would otherwise store the sentinel's own tag as data.
    if (const auto sentinel = cloudFieldSentinelOf(value)) {
        if (insideArray)
            throwCloudWriteInvalid(QStringLiteral("A write-only value cannot stand inside an array."));
        if (*sentinel == CloudFieldSentinel::Delete)
            throwCloudWriteInvalid(QStringLiteral("A field delete is allowed only in an update or a merge."));
        return toJson(commitTime);
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto &item : value)
            out.push_back(resolveCloudValue(item, commitTime, true));
        return out;
    }
    // insideArray is passed down, so a sentinel in a map that stands in an array is refused too,
    // as in [{"t": sentinel}].
    if (isPlainCloudMap(value)) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = resolveCloudValue(it.value(), commitTime, insideArray);
        return out;
    }
    return value;
}

// Changes target in place. With {"a": {"x": 1, "y": 2}} stored, merging {"a": {"y": delete, "z":
// 3}} gives {"a": {"x": 1, "z": 3}}.
void mergeCloudMap(Json &target, const Json &data, CloudTimestamp commitTime)
{
    for (auto it = data.begin(); it != data.end(); ++it) {
        const auto sentinel = cloudFieldSentinelOf(it.value());
        if (sentinel == CloudFieldSentinel::Delete) {
            target.erase(it.key());
            continue;
        }
        // Scalars, arrays and timestamps replace the stored value whole; arrays are not joined.
        if (!isPlainCloudMap(it.value())) {
            target[it.key()] = resolveCloudValue(it.value(), commitTime, false);
            continue;
        }
        // A map merges into the map stored there; anything else is replaced by a new map, in
        // which its deletes have nothing to remove.
        Json &slot = target[it.key()];
        // A key that was missing has just been inserted as null by the lookup above, so it takes
        // this way as well.
        if (!isPlainCloudMap(slot))
            slot = Json::object();
        mergeCloudMap(slot, it.value(), commitTime);
    }
}

} // namespace

Json applyCloudSet(const std::optional<Json> &stored, const Json &data, CloudSetMode mode, CloudTimestamp commitTime)
{
    if (!isPlainCloudMap(data))
        throwCloudWriteInvalid(QStringLiteral("Document data must be a map."));
    if (mode == CloudSetMode::Overwrite)
        return resolveCloudValue(data, commitTime, false);
    // Merging into a document that does not exist starts from an empty map and so creates it.
    Json result = stored && stored->is_object() ? *stored : Json::object();
    mergeCloudMap(result, data, commitTime);
    return result;
}

Json applyCloudUpdate(const Json &stored, const std::vector<CloudFieldUpdate> &fields, CloudTimestamp commitTime)
{
    // All paths are checked before any is applied. The split segments are kept in the order of
    // fields, so the same index serves both below.
    std::vector<QStringList> paths;
    for (const auto &field : fields) {
        if (auto problem = cloudFieldPathProblem(field.fieldPath))
            throwCloudWriteInvalid(*problem);
        const QStringList segments = field.fieldPath.split(u'.');
        for (const QStringList &earlier : paths) {
            // Two paths overlap when one is a prefix of the other or they are equal: "a" and "a.b"
            // share their first segment and are refused, while "a.b" and "a.c" differ in the
            // second and pass. Without this the result would depend on the order of the fields.
            const qsizetype common = std::min(earlier.size(), segments.size());
            if (earlier.mid(0, common) == segments.mid(0, common))
                throwCloudWriteInvalid(QStringLiteral("The field path \"%1\" overlaps another field of the update.").arg(field.fieldPath));
        }
        paths.push_back(segments);
    }

    Json result = stored.is_object() ? stored : Json::object();
    for (size_t i = 0; i < fields.size(); ++i) {
        const QStringList &segments = paths[i];
        const bool remove = cloudFieldSentinelOf(fields[i].value) == CloudFieldSentinel::Delete;
        Json *parent = &result;
        bool reachable = true;
        // Stops one segment short: for "a.b.c" it walks a and b, and parent ends at the map that
        // holds c.
        for (qsizetype s = 0; s + 1 < segments.size(); ++s) {
            const std::string key = segments[s].toStdString();
            auto it = parent->find(key);
            if (it == parent->end() || !isPlainCloudMap(*it)) {
                // A delete must not create maps on its way, nor replace a scalar that stands in
                // its path; a value does both.
                if (remove) {
                    reachable = false; // nothing there to delete
                    break;
                }
                (*parent)[key] = Json::object();
                it = parent->find(key);
            }
            parent = &*it;
        }
        if (!reachable)
            continue;
        const std::string leaf = segments.last().toStdString();
        // Only a delete that is the whole value removes the leaf; one nested inside a new value is
        // refused by resolveCloudValue.
        if (remove)
            parent->erase(leaf);
        else
            (*parent)[leaf] = resolveCloudValue(fields[i].value, commitTime, false);
    }
    return result;
}

} // namespace quintrel
