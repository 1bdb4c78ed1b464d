#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quintrel {

// Deep JSON equality for synced items: object key order does not matter, list order does,
// and numbers compare by value (1 equals 1.0).
bool syncedJsonEquals(const Json &a, const Json &b);

// The field-by-field three-way merge of JSON objects behind SyncItemMerge. A missing
// optional stands for a key that does not exist on that side (not a stored null).
class SyncJsonMerge {
public:
    using FieldResolver = std::function<Json(const Json &base, const Json &local, const Json &remote)>;

    SyncJsonMerge(std::map<std::string, FieldResolver> fieldResolvers = {}, std::map<std::string, std::string> listIdKeys = {});

    struct Result {
        Json merged;
        QStringList conflicts; // dotted paths where both sides changed incompatibly
    };
    Result merge(const Json &base, const Json &local, const Json &remote) const;

private:
    using Value = std::optional<Json>;
    Value mergeValue(const QString &path, const Value &base, const Value &local, const Value &remote, bool topLevel,
                     QStringList &conflicts) const;
    Json mergeObjects(const QString &path, const Json &base, const Json &local, const Json &remote, QStringList &conflicts) const;
    std::optional<Json> mergeLists(const QString &path, const Json &base, const Json &local, const Json &remote,
                                   QStringList &conflicts) const;

    std::map<std::string, FieldResolver> m_fieldResolvers;
    std::map<std::string, std::string> m_listIdKeys;
};

} // namespace quintrel
