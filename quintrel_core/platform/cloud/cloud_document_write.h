#pragma once

#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/json.h"

#include <optional>
#include <vector>

namespace quintrel {

// The document a write leaves behind, as a store applies it: server-timestamp sentinels
// become commitTime, delete sentinels remove their field. Throws CloudBackendException
// "invalid-argument" for what the store refuses: data that is not a map, a delete in an
// overwriting set, a sentinel inside an array, a bad or conflicting field path.

// A merge merges maps at every depth and keeps fields the data does not name.
Json applyCloudSet(const std::optional<Json> &stored, const Json &data, CloudSetMode mode, CloudTimestamp commitTime);
// Each field path replaces its value, creating the maps on its way.
Json applyCloudUpdate(const Json &stored, const std::vector<CloudFieldUpdate> &fields, CloudTimestamp commitTime);

} // namespace quintrel
