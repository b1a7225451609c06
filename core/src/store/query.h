#pragma once
// The index's answers for listings, scans, globs and name searches, asked by
// namespace key and key prefix. Each is the body of one database job: it
// runs on the reader (or, for db_save_listing, the writer) thread with that
// thread's connection, e.g.
// `db.submit_read([=](db::Connection& c) { return db_generation(c, key); })`.
//
// Read jobs never create a namespace: an unknown key gives none, "missing" or
// an empty page. The range and folder jobs read no row with a segment equal
// to the `hidden` name they are given (the trash of agent workspaces).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "error/error.h"
#include "entry/entry.h"
#include "store/index_state.h"
#include "store/listing.h"
#include "store/totals.h"

namespace orvo::store {

using db::Connection;

struct IndexGeneration {
  std::int64_t ns = 0;  // namespace id
  std::int64_t gen = 0;
  std::optional<std::int64_t> indexed_at;
  std::int64_t latest_change = 0;  // 0 when the journal has no row
};

struct RangePage {
  std::vector<Entry> entries;  // full storage keys as paths; at most limit + 1
  std::optional<std::int64_t> age;
  // Set when the row budget ran out first: the last key looked at, where a
  // later call goes on (as the range's `after`).
  std::optional<std::string> resume_after;
};

struct ScanBatch {
  std::vector<Entry> entries;  // full storage keys as paths; at most limit + 1
  std::optional<std::int64_t> indexed_at;
};

struct Hit {
  std::int64_t id = 0;
  float score = 0;
};

struct ScoredEntry {
  Entry entry;  // the path its caller gave it, no etag
  float score = 0;
};

// One row of a stored folder page as the reader steps over it; the views
// last until the next row.
struct RowView {
  std::string_view key;  // full storage key
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
  std::optional<std::string_view> etag;
};

// Takes a stored folder page on the reader thread in place of its entries,
// so a large page is written out straight from its rows: the folder's
// totals first, then at most `limit` rows in key order.
class FolderRows {
 public:
  virtual ~FolderRows() = default;
  virtual void totals(const FolderTotalsReport& totals) = 0;
  virtual void row(const RowView& row) = 0;
};

// One page of a folder's stored listing, with the folder's totals.
struct FolderPage {
  std::int64_t listed_at = 0;
  // True: `entries` are at most limit + 1 rows after the key `after`, in key
  // order, each passing `keep`. False (the folder holds a name beyond ASCII,
  // whose workspace path may sort elsewhere): every stored entry, unordered.
  bool keyed = false;
  std::vector<Entry> entries;  // full storage keys as paths
  // The folder's own totals and those of every folder entry it holds.
  FolderTotalsReport totals;
  // Keyed pages only: the rows went to a FolderRows, and `entries` is empty.
  bool streamed = false;
  // Streamed: the key of the last row given when more rows follow.
  std::optional<std::string> more_after;
};

// Which rows a range job reads.
struct KeyRange {
  std::string lo;       // folder keys from here (inclusive)
  std::string hi;       // to here (exclusive)
  std::string literal;  // every full key starts with this
  std::string after;    // and sorts after this
  std::string hidden;   // no "/"-separated segment equal to this ("": none)
};

// "Now" of the index: Unix seconds, 0 before 1970.
std::int64_t now_seconds();
// now - t, saturating.
std::int64_t age_since(std::int64_t t, std::int64_t now);

Result<IndexState> db_index_state(Connection& c, std::string_view ns_key);
Result<std::optional<FolderTotalsReport>> db_folder_totals(Connection& c, std::string_view ns_key,
                                                           std::string_view folder_key);
Result<std::optional<FolderTotalsReport>> db_listing_totals(Connection& c, std::string_view ns_key,
                                                            std::string_view folder_key,
                                                            const std::vector<std::string>& further);
// Outer none: unknown namespace; inner none: the folder was never listed.
Result<std::optional<std::optional<CachedListing>>> db_cached_listing(Connection& c, std::string_view ns_key,
                                                                      std::string_view folder_key);
// Writer job; creates the namespace when it is new.
// None for an unknown namespace, an inner none for a folder never listed.
// `after` is a full key ("" for the first page); no row with a segment equal
// to `hidden` is read.
Result<std::optional<std::optional<FolderPage>>> db_cached_folder_page(
    Connection& c, std::string_view ns_key, std::string_view folder_key, std::string_view after, std::size_t limit,
    std::string_view hidden, const std::function<bool(std::string_view key)>& keep, FolderRows* rows = nullptr);
Result<void> db_save_listing(Connection& c, std::string_view ns_key, std::string_view folder_key,
                             const std::vector<Entry>& entries);

// One page of rows in `range`, in full-key order, of which `keep` takes
// some: at most limit + 1 taken. Reads on from range.after rather than from
// the range's start, so a page deep in a million rows costs what the first
// costs.
// At most `max_rows` rows are looked at, so one costly `keep` cannot hold
// the reader for long.
Result<RangePage> db_list_range(Connection& c, std::string_view ns_key, KeyRange range,
                                const std::function<bool(std::string_view key)>& keep, std::size_t limit,
                                std::size_t max_rows = SIZE_MAX);

// Rows whose folder key starts with `key_prefix` and whose full key is after
// `after`, in full-key order; none for an unknown namespace.
Result<std::optional<ScanBatch>> db_list_folder(Connection& c, std::string_view ns_key, std::string_view key_prefix,
                                                const std::optional<std::string>& after, std::size_t limit,
                                                std::string_view hidden);

Result<std::optional<IndexGeneration>> db_generation(Connection& c, std::string_view ns_key);
// The file of the connection's "main" database.
Result<std::string> db_open_search(Connection& c);
// Hits resolved in their order, 500 ids per query, until more than
// skip + limit entries are held; `path_of` gives each full key the path its
// entry shows, or none to leave it out.
Result<std::vector<ScoredEntry>> db_rows_to_entries(
    Connection& c, const std::vector<Hit>& hits,
    const std::function<std::optional<std::string>(std::string_view key)>& path_of, std::size_t skip,
    std::size_t limit);

}  // namespace orvo::store
