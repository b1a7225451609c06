#pragma once
// Restoring an item that an agent deleted from its mount's in-bucket trash:
// back to its original path, or beside it under a copy name. Desktop only;
// the mount's mode is not consulted (modes bind agents).

#include <string>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "workspace/workspace_fs.h"

namespace orvo::workspace::ops {

// Returns the workspace path of the restored item. The location (a trash
// workspace path or storage key) comes from a shared database that the tool
// server fills from agent input, so it is checked as such. Errors: VfsError
// InvalidPath, OutsideWorkspace, RestoreConflict; storage errors.
boost::asio::awaitable<Result<std::string>> restore(std::string location, WorkspaceFs fs, bool as_copy);

}  // namespace orvo::workspace::ops
