#pragma once
// Restoring an item that an agent deleted from its mount's in-bucket trash:
// back to its original path, or beside it under a copy name. Desktop only;
// the mount's mode is not consulted (modes bind agents).

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "vfs/mod.h"

namespace orvo::vfs::ops {

// The path relative to the mount from a trash key
// "<prefix>.tavik-trash/<stamp>/<path>". Errors: VfsError InvalidPath.
Result<std::string> parse_trash_key(std::string_view key);

// "docs/a.txt" -> "docs/a (restored).txt", "docs/old/" -> "docs/old (restored)/".
std::string restored_name(std::string_view path);

// Returns the workspace path of the restored item. The location comes from
// a shared database that the tool server fills from agent input, so it is
// checked as such.
boost::asio::awaitable<Result<std::string>> restore(std::string location, WorkspaceFs fs, bool as_copy);

}  // namespace orvo::vfs::ops
