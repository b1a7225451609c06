/*
 * Waits for the database, then builds the mount table, passing a default-constructed Database when
 * the wait yields none; `slot` is a reference and must outlive the coroutine.
 */
#include "workspace/desktop_mounts.h"

namespace orvo::workspace {

boost::asio::awaitable<Result<WorkspaceFs>> desktop_mounts(agent_config::Workspace workspace,
                                                           profiles::ProfileList profiles, const db::OpenSlot& slot,
                                                           std::chrono::milliseconds limit) {
  std::optional<db::Database> database = co_await db::wait_ready(slot, limit);
  co_return agent_config::build_workspace_mounts(workspace, profiles, database.value_or(db::Database()));
}

}  // namespace orvo::workspace
