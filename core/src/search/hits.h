#pragma once
// The two read jobs around a name query: the folder scope before it, and the
// rows of the best hits after it. Both run on the database reader thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "error/error.h"
#include "search/query.h"

namespace orvo::search {

struct SearchRow {
  std::optional<std::int64_t> modified;  // Unix seconds
  std::string name;                      // as stored, not folded
  std::string path;                      // the folder's key prefix ending in '/', "" at the root
  std::uint64_t size = 0;                // a negative stored size reads as 0
  bool is_dir = false;
  std::int64_t id = 0;                   // objects.id
};

// Folders of the namespace at `folder_path` (as the dirs table stores it,
// ending in '/') and below it; the whole namespace when it is empty.
Result<ScopeMask> dir_ids_in_scope(db::Connection& c, std::int64_t namespace_id, std::string_view folder_path);

// The rows of `ids` in their order; ids without a row are skipped, an id
// given twice yields its row once, at its first place.
Result<std::vector<SearchRow>> load_hits(db::Connection& c, const std::vector<std::int64_t>& ids);

}  // namespace orvo::search
