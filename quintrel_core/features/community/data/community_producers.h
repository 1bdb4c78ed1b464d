#pragma once

#include "quintrel_core/platform/cloud/local/local_cloud_document_hooks.h"

#include <vector>

namespace quintrel {

// The backend's work for the community on the embedded backend: leaderboard rows and activity
// events follow the members' session documents and profiles, and backfill requests are
// answered at once.
std::vector<LocalDocumentTrigger> communityDocumentTriggers();

// The rules and the producers together, as start-up installs them.
LocalDocumentHooks communityDocumentHooks();

} // namespace quintrel
