#pragma once

#include "apps/desktop/features/agent_access/mcp_http_server.h"

#include <vector>

namespace quintrel {

class AgentSessionReader;

// The read-only session tools the agent server offers, over one reader that outlives them.
std::vector<McpTool> agentSessionTools(AgentSessionReader &reader);

} // namespace quintrel
