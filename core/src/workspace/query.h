#pragma once
// The index jobs of the agent tools and of the workspace listings, scan and
// name search. Each is the body of one database job: it runs on the reader
// (or, for db_save_listing, the writer) thread with that thread's connection,
// e.g. `db.submit_read([=](db::Connection& c) { return db_generation(c, key); })`.
//
// Read jobs never create a namespace: an unknown key gives none, "missing" or
// an empty page. No row whose key has a ".tavik-trash" segment comes out of
// the range, folder scan and hits jobs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "error/error.h"
#include "listing/entry.h"
#include "store/listing.h"
#include "store/totals.h"

namespace orvo::workspace {
struct Mount;
}

namespace orvo::tools::query {

using db::Connection;
using listing::Entry;

struct IndexState {
  std::optional<std::int64_t> age;
  std::string state;  // "indexed", "partial" or "missing"
};

struct IndexGeneration {
  std::int64_t ns = 0;  // namespace id
  std::int64_t gen = 0;
  std::optional<std::int64_t> indexed_at;
  std::int64_t latest_change = 0;  // 0 when the journal has no row
};

struct RangePage {
  std::vector<Entry> entries;  // full storage keys as paths; at most limit + 1
  std::optional<std::int64_t> age;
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
  Entry entry;  // workspace path, no etag
  float score = 0;
};

// "Now" of the index: Unix seconds, 0 before 1970.
std::int64_t now_seconds();
// now - t, saturating.
std::int64_t age_since(std::int64_t t, std::int64_t now);

Result<IndexState> db_index_state(Connection& c, std::string_view ns_key);
Result<std::optional<store::FolderTotalsReport>> db_folder_totals(Connection& c, std::string_view ns_key,
                                                                  std::string_view folder_key);
Result<std::optional<store::FolderTotalsReport>> db_listing_totals(Connection& c, std::string_view ns_key,
                                                                   std::string_view folder_key,
                                                                   const std::vector<std::string>& further);
// Outer none: unknown namespace; inner none: the folder was never listed.
Result<std::optional<std::optional<store::CachedListing>>> db_cached_listing(Connection& c, std::string_view ns_key,
                                                                             std::string_view folder_key);
// Writer job; creates the namespace when it is new.
Result<void> db_save_listing(Connection& c, std::string_view ns_key, std::string_view folder_key,
                             const std::vector<Entry>& entries);

// One page of the glob tool: rows under the pattern's literal part and
// `base_key`, in key order, that match `pattern` as workspace paths and come
// after `cursor` (a workspace path). Continues from the cursor's key rather
// than reading the range from its start.
Result<RangePage> db_list_range(Connection& c, std::string_view ns_key, std::string_view pattern,
                                const workspace::Mount& mount, std::string_view base_key,
                                const std::optional<std::string>& cursor, std::size_t limit);

// Rows whose folder key starts with `key_prefix` and whose full key is after
// `after`, in full-key order; none for an unknown namespace.
Result<std::optional<ScanBatch>> db_list_folder(Connection& c, std::string_view ns_key, std::string_view key_prefix,
                                                const std::optional<std::string>& after, std::size_t limit);

Result<std::optional<IndexGeneration>> db_generation(Connection& c, std::string_view ns_key);
// The file of the connection's "main" database.
Result<std::string> db_open_search(Connection& c);
// Hits resolved in their order, 500 ids per query, until more than
// skip + limit entries are held.
Result<std::vector<ScoredEntry>> db_rows_to_entries(Connection& c, const std::vector<Hit>& hits,
                                                    const workspace::Mount& mount, std::size_t skip, std::size_t limit);

}  // namespace orvo::tools::query
