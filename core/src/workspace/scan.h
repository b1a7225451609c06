#pragma once
// Everything below a workspace folder at any depth, one page at a time: from
// the index when the namespace is known there, otherwise listed live and
// bounded to 100000 listed items. The folder's own marker and the trash
// never appear.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "workspace/path.h"
#include "workspace/workspace_fs.h"

namespace orvo::workspace::scan {

// Items a live scan may list, trash and the folder marker included.
inline constexpr std::int32_t kLiveScanCap = 100'000;

// The storage key of a cursor (a workspace path of `mount`); none without
// one. Errors: the path parse error, VfsError OutsideWorkspace.
Result<std::optional<std::string>> scan_root_key(const std::optional<std::string>& cursor, const Mount& mount);

// `live` never reads the index (rm counts what storage holds). Index pages
// continue from the cursor's key. Errors: resolution errors, "limit must be
// positive", cursor errors, VfsError LimitReached, storage errors, "database
// reader stopped", database errors.
boost::asio::awaitable<Result<ListPage>> scan_live(const WorkspaceFs& fs, ParsedPath folder,
                                                   std::optional<std::string> cursor, std::size_t limit, bool live);

// Every key storage holds below a folder, as it holds it, whether or not a
// workspace path can name it ("a//b", "x/../y", a control character, an
// overlong key): what a folder delete must take. The folder's own marker
// and the trash are left out. At most `limit` keys; `more` when storage
// holds further ones.
struct FolderKeys {
  std::vector<std::string> keys;  // in listing order
  bool more = false;
};
// Errors: resolution errors, VfsError LimitReached (past the live bound),
// storage errors.
boost::asio::awaitable<Result<FolderKeys>> folder_keys(const WorkspaceFs& fs, ParsedPath folder, std::size_t limit);

}  // namespace orvo::workspace::scan
