#pragma once
// Reading folder totals and a namespace's index state, and marking a
// namespace stale.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace orvo::store {

using db::Connection;

struct FolderTotals {
  std::string path;
  std::int64_t bytes = 0;
  std::int64_t files = 0;
  std::int64_t folders = 0;
};

struct FolderTotalsReport {
  std::vector<FolderTotals> children;  // those with a row, in the database's order
  std::int64_t bytes = 0;
  std::int64_t files = 0;
  std::int64_t folders = 0;
  bool totals_exact = false;
  bool pending = false;  // an index run or a totals rebuild is in progress
};

struct RunStatus {
  std::int64_t gen = 0;
  std::int64_t started_at = 0;
  std::int64_t objects = 0;
  std::int64_t pending_shards = 0;
};

struct IndexStatus {
  std::optional<std::int64_t> indexed_at;
  std::optional<RunStatus> run;
  std::int64_t objects = 0;
  bool totals_exact = false;
};

inline constexpr std::int64_t kStaleBy = 21'600;

Result<FolderTotalsReport> folder_totals(Connection& c, std::int64_t ns, std::string_view base,
                                         const std::vector<std::string>& children);
Result<bool> totals_exact(Connection& c, std::int64_t ns);
Result<IndexStatus> index_status(Connection& c, std::int64_t ns);
// Moves indexed_at back to t - 6 h unless it is older already; a namespace
// never indexed gets the stamp too, so no reader mistakes it for fresh.
// A folder move under way then leaves it stale when it ends.
Result<void> lower_indexed_at(Connection& c, std::int64_t ns, std::int64_t t);

}  // namespace orvo::store
