#pragma once
// A stored workspace's mount table as the desktop builds it to restore from
// an agent's trash: its mounts resolved against the saved connections, and
// the process's metadata database once it is open, so the restore keeps the
// index and the change journal. No database (disabled, or not open within
// the wait) still gives the table, without index updates.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "db/open.h"
#include "error/error.h"
#include "profiles/profile.h"
#include "workspace/agent_config.h"
#include "workspace/workspace_fs.h"

namespace orvo::workspace {

// Errors: those of agent_config::build_workspace_mounts (limits, a missing or
// ambiguous connection, invalid mounts).
boost::asio::awaitable<Result<WorkspaceFs>> desktop_mounts(agent_config::Workspace workspace,
                                                           profiles::ProfileList profiles,
                                                           const db::OpenSlot& slot = db::process_slot(),
                                                           std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace orvo::workspace
