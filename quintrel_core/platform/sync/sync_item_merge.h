#pragma once

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/sync/synced_json.h"

#include <functional>
#include <optional>

namespace quintrel {

// Three-way merge of one item edited on several installations, field by field in its JSON
// form: a change on one side wins over no change, local wins a true conflict, list elements
// are matched by id. Shared per kind of item.
template <typename T>
class SyncItemMerge {
public:
    using Encode = std::function<Json(const T &)>;
    // Gives nullopt (or throws) when the object is not a valid item.
    using Decode = std::function<std::optional<T>(const Json &)>;

    SyncItemMerge(QString logScope, Encode encode, Decode decode,
                  std::map<std::string, SyncJsonMerge::FieldResolver> fieldResolvers = {},
                  std::map<std::string, std::string> listIdKeys = {})
        : m_scope(std::move(logScope))
        , m_encode(std::move(encode))
        , m_decode(std::move(decode))
        , m_merge(std::move(fieldResolvers), std::move(listIdKeys))
    {
    }

    T rebase(const T &base, const T &local, const T &remote, const QString &itemId) const
    {
        return threeWay(m_encode(base), itemId, local, remote);
    }

    T threeWay(const Json &base, const QString &itemId, const T &local, const T &remote) const
    {
        const Json localJson = m_encode(local);
        const auto result = m_merge.merge(base, localJson, m_encode(remote));
        if (syncedJsonEquals(result.merged, localJson))
            return local;
        std::optional<T> decoded;
        try {
            decoded = m_decode(result.merged);
        } catch (...) {
            decoded.reset();
        }
        auto &log = AppLog::of(m_scope);
        if (!decoded) {
            log.warning("Merged item could not be read back; pushing the local copy", {{"itemId", toStd(itemId)}});
            return local;
        }
        log.info("Kept changes from another device in an edited item",
                 {{"itemId", toStd(itemId)}, {"conflicts", toStd(result.conflicts.join(u','))}});
        return std::move(*decoded);
    }

private:
    QString m_scope;
    Encode m_encode;
    Decode m_decode;
    SyncJsonMerge m_merge;
};

// True when there is no stored item or the JSON forms differ.
template <typename T>
bool syncedContentChanged(const std::optional<T> &stored, const T &next, const std::function<Json(const T &)> &encode)
{
    return !stored || !syncedJsonEquals(encode(*stored), encode(next));
}

} // namespace quintrel
