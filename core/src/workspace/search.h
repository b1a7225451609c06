#pragma once
// File-name search of one mount or folder, from the in-memory name index of
// the mount's namespace. The index is reloaded (on a thread of its own, from
// a read-only connection) when the database moved on since it was loaded;
// journal rows younger than 30 s after a load are tolerated.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "entry/entry.h"
#include "search/scope.h"
#include "store/query.h"
#include "workspace/path.h"
#include "workspace/workspace_fs.h"

namespace orvo::workspace::glob {

struct NameSearchPage {
  std::optional<std::int64_t> age;  // when the namespace has an index time
  std::vector<std::pair<Entry, float>> entries;  // workspace paths, no etag
  std::optional<std::string> next_cursor;  // decimal offset of the next page
};

// `cursor` is a decimal offset ("+7" reads as 7). Errors: resolution errors,
// VfsError IndexUnavailable (no database), VfsError InvalidArgument (bad
// cursor), "limit must be positive", "database reader stopped", database
// errors, failures of the load ("search load worker stopped" among them).
// What a glob page reads from the index below `base_key` (a folder key):
// the rows from the pattern's literal part and from the cursor's key on, the
// trash never, and of those the ones whose workspace paths match `pattern`
// and come after `cursor`.
struct IndexGlob {
  store::KeyRange range;
  std::function<bool(std::string_view key)> keep;
};
IndexGlob index_glob(const Mount& mount, const std::string& pattern, const std::string& base_key,
                     const std::optional<std::string>& cursor);

// One page of the index's entries below `folder` whose workspace paths match
// `pattern` (a whole workspace-path glob) and come after `cursor` (a
// workspace path), through the page step with the index's age. Reads on from
// the cursor's key rather than from the start of the range. Errors:
// resolution errors, "database reader stopped" (also without a database),
// database errors, the page step's errors.
boost::asio::awaitable<Result<ListPage>> glob_index(const WorkspaceFs& fs, ParsedPath folder, std::string pattern,
                                                   std::optional<std::string> cursor, std::size_t limit);

boost::asio::awaitable<Result<NameSearchPage>> search_names(const WorkspaceFs& fs, ParsedPath folder,
                                                            std::string query, std::optional<std::string> cursor,
                                                            std::size_t limit);

}  // namespace orvo::workspace::glob
