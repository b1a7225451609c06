#pragma once
// The listing cache: the last complete listing of each folder, saved in one
// transaction and read back as entries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "entry/entry.h"
#include "store/totals.h"

namespace orvo::store {

using db::Connection;

inline constexpr std::size_t kMaxCachedListing = 1'000'000;

struct ListingCounts {
  std::uint64_t inserted = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;
  std::uint64_t unchanged = 0;
};

struct CachedListing {
  std::vector<Entry> entries;
  std::int64_t listed_at = 0;
  // The folder's own totals, read in the same snapshot as its entries.
  FolderTotalsReport totals;
};

// Writer job body. `folder` is "" or ends with "/"; `entries` is the whole
// folder as storage listed it.
Result<ListingCounts> save_listing(Connection& c, std::int64_t ns, std::string_view folder,
                                   const std::vector<Entry>& entries, std::int64_t now);
// Reader job body; absent when the folder was never listed. The entries
// and totals are one snapshot.
Result<std::optional<CachedListing>> cached_listing(Connection& c, std::int64_t ns, std::string_view folder);
// Every stored entry of folder row `dir` (path `folder`), in storage order.
Result<std::vector<Entry>> stored_entries(Connection& c, std::int64_t dir, std::string_view folder);
Result<bool> has_index_run(Connection& c, std::int64_t ns);

void trace_saved_listing(std::string_view folder, const ListingCounts& counts);

}  // namespace orvo::store
