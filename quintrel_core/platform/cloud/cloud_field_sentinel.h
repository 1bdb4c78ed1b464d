#pragma once

#include "quintrel_core/platform/json.h"

namespace quintrel {

// Write-only values inside the data of a set or an update: the store removes the field,
// or puts its own commit time there. They are tagged objects ({"$sentinel": ...}) so that
// document data stays plain JSON; reads never return them.
enum class CloudFieldSentinel { Delete, ServerTimestamp };

Json cloudFieldSentinel(CloudFieldSentinel sentinel);
inline Json cloudDeleteField() { return cloudFieldSentinel(CloudFieldSentinel::Delete); }
inline Json cloudServerTimestamp() { return cloudFieldSentinel(CloudFieldSentinel::ServerTimestamp); }

std::optional<CloudFieldSentinel> cloudFieldSentinelOf(const Json &value);

} // namespace quintrel
