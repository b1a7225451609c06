#pragma once
// Folder listings of the workspace: from the metadata index where the folder
// has a stored listing, otherwise live from storage (and then stored, so both
// programs see it). Every listing, the bounded scan's too, ends in the same
// page step: folder totals from the index, storage keys to workspace paths,
// sorted, one page after a cursor.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "entry/entry.h"
#include "store/query.h"
#include "workspace/path.h"
#include "workspace/workspace_fs.h"

namespace orvo::workspace::ops {

// Entries a live listing of one folder may hold.
inline constexpr std::size_t kLiveListingCap = 100'000;

// The page step. `entries` carry storage keys; `folder_key` is the listed
// folder ("" or ending in "/"). Keys that do not map into the mount, the
// trash among them, are dropped. Totals cover every folder entry of the
// listing, not only those of the page. Errors: "limit must be positive",
// "database reader stopped", database errors.
boost::asio::awaitable<Result<ListPage>> list_indexed(const WorkspaceFs& fs, const Mount& mount,
                                                      std::string folder_key, std::vector<Entry> entries,
                                                      ListSource source, std::optional<std::int64_t> age,
                                                      std::optional<std::string> cursor, std::size_t limit);

// One page of a folder. The workspace root lists the mounts. Without
// `fresh` a stored listing answers, whatever its age. A live listing is
// stored as storage gave it, trash included; the trash is left out of the
// page. Errors: resolution errors, VfsError LimitReached (over 100000
// entries; nothing stored), storage errors, "database reader stopped",
// "database writer stopped" (the live page is then not returned).
// With `rows`, a page read from the index by key goes to it (the page says
// `streamed`); other pages come as entries.
boost::asio::awaitable<Result<ListPage>> list_live(const WorkspaceFs& fs, ParsedPath folder,
                                                   std::optional<std::string> cursor, std::size_t limit, bool fresh,
                                                   std::shared_ptr<PageRows> rows = nullptr);

// The state and age of the index of the mount's namespace; none without a
// database. Errors: "database reader stopped", database errors.
boost::asio::awaitable<Result<std::optional<store::IndexState>>> index_state(const WorkspaceFs& fs,
                                                                            const Mount& mount);

// The stored totals of the mount's folder; none without a database or when
// the index does not know the namespace. Errors as index_state.
boost::asio::awaitable<Result<std::optional<store::FolderTotalsReport>>> mount_totals(const WorkspaceFs& fs,
                                                                                     const Mount& mount);

}  // namespace orvo::workspace::ops
