/*
 * Encodes the write-only values as one-key tagged objects and recognises them again. Both
 * directions use the same constants, so what cloudFieldSentinel builds, cloudFieldSentinelOf
 * finds.
 */
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"

namespace quintrel {

namespace {
constexpr const char *kCloudSentinelTag = "$sentinel";
constexpr const char *kCloudSentinelDelete = "delete";
constexpr const char *kCloudSentinelServerTime = "serverTimestamp";
} // namespace

Json cloudFieldSentinel(CloudFieldSentinel sentinel)
{
    Json j = Json::object();
    j[kCloudSentinelTag] = sentinel == CloudFieldSentinel::Delete ? kCloudSentinelDelete : kCloudSentinelServerTime;
    return j;
}

std::optional<CloudFieldSentinel> cloudFieldSentinelOf(const Json &value)
{
    // The tag must be the only key: {"$sentinel": "delete", "x": 1} is ordinary data.
    if (!value.is_object() || value.size() != 1)
        return std::nullopt;
    const auto it = value.find(kCloudSentinelTag);
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    const auto &name = it->get_ref<const std::string &>();
    if (name == kCloudSentinelDelete)
        return CloudFieldSentinel::Delete;
    if (name == kCloudSentinelServerTime)
        return CloudFieldSentinel::ServerTimestamp;
    // An unknown name under the tag is not an error; the object is treated as ordinary data.
    return std::nullopt;
}

} // namespace quintrel
