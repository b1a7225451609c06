#pragma once
// agent.json jobs of the agent-workspace settings, run through
// runtime::run_on_core with the file work on the blocking pool. Saving and
// deleting read, change and write under agent.json's save lock, so two
// quick edits both land, then answer the file as read back.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "profiles/profile.h"
#include "workspace/agent_config.h"

namespace orvo::jobs {

namespace agent_config = workspace::agent_config;

struct FoundAgentWorkspace {
  agent_config::Workspace workspace;  // a copy
  profiles::ProfileList profiles;     // as handed in
};

struct AgentSettings {
  agent_config::Config config;
  profiles::ProfileList profiles;
};

// `earlier_name` is the name the workspace had when editing began; none for
// a new one. A rename drops every workspace of the earlier name.
boost::asio::awaitable<Result<agent_config::Config>> save_agent_workspace(agent_config::Workspace edited,
                                                                          std::optional<std::string> earlier_name);
boost::asio::awaitable<Result<agent_config::Config>> delete_agent_workspace(std::string name);
boost::asio::awaitable<Result<FoundAgentWorkspace>> find_agent_workspace(std::string name,
                                                                         profiles::ProfileList profiles);
boost::asio::awaitable<Result<AgentSettings>> load_settings();

}  // namespace orvo::jobs
