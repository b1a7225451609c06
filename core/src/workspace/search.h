#pragma once
// File-name search of one mount or folder, from the in-memory name index of
// the mount's namespace. The index is reloaded (on a thread of its own, from
// a read-only connection) when the database moved on since it was loaded;
// journal rows younger than 30 s after a load are tolerated.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "listing/entry.h"
#include "search/query.h"
#include "workspace/path.h"
#include "workspace/workspace_fs.h"

namespace orvo::search {

struct ScoredId {
  std::int64_t id = 0;
  float score = 0;
};

// Every live entry of the namespace's ready index whose folder is in `mask`
// and whose name holds the folded query; best score first, then name, then
// id. No cap: the caller resolves only the page it needs.
std::vector<ScoredId> find_in_scope(std::int64_t namespace_id, std::string_view query, const ScopeMask* mask);

}  // namespace orvo::search

namespace orvo::workspace::glob {

struct NameSearchPage {
  std::optional<std::int64_t> age;  // when the namespace has an index time
  std::vector<std::pair<listing::Entry, float>> entries;  // workspace paths, no etag
  std::optional<std::string> next_cursor;  // decimal offset of the next page
};

// `cursor` is a decimal offset ("+7" reads as 7). Errors: resolution errors,
// VfsError IndexUnavailable (no database), VfsError InvalidArgument (bad
// cursor), "limit must be positive", "database reader stopped", database
// errors, failures of the load ("search load worker stopped" among them).
boost::asio::awaitable<Result<NameSearchPage>> search_names(const WorkspaceFs& fs, ParsedPath folder,
                                                            std::string query, std::optional<std::string> cursor,
                                                            std::size_t limit);

}  // namespace orvo::workspace::glob
