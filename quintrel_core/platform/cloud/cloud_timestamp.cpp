#include "quintrel_core/platform/cloud/cloud_timestamp.h"

namespace quintrel {

namespace {
constexpr const char *kCloudTimestampTag = "$timestamp";
}

Json toJson(CloudTimestamp timestamp)
{
    Json j = Json::object();
    j[kCloudTimestampTag] = timestamp.micros;
    return j;
}

std::optional<CloudTimestamp> cloudTimestampFromJson(const Json &value)
{
    if (!value.is_object() || value.size() != 1)
        return std::nullopt;
    const auto it = value.find(kCloudTimestampTag);
    if (it == value.end() || !it->is_number_integer())
        return std::nullopt;
    return CloudTimestamp{it->get<qint64>()};
}

} // namespace quintrel
