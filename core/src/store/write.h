#pragma once
// The write side of the index: recording written files and folders and
// removing deleted ones, keeping rows, folder totals and generation stamps
// in step within one transaction. Name changes go to the name index only
// after the commit.

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"
#include "search/name_changes.h"
#include "store/rows.h"

namespace orvo::store {

struct WrittenFile {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};

struct DeleteItem {
  std::string path;
  bool is_dir = false;
};

Result<void> upsert_entry(Connection& c, std::int64_t ns, const std::vector<WrittenFile>& files, std::int64_t now);
Result<void> upsert_entries(Connection& c, std::int64_t ns, std::string_view folder, std::int64_t now);
Result<void> delete_entries(Connection& c, std::int64_t ns, const std::vector<DeleteItem>& items);

// Building blocks; they run inside the caller's transaction.
Result<void> ensure_folder_chain(Connection& c, DirCache& cache, std::int64_t ns, std::string_view folder,
                                 std::int64_t now, std::int64_t gen, search::NameChanges& changes);
Result<void> add_totals_delta(Connection& c, std::int64_t ns, std::string_view folder, const TotalsDelta& delta);
Result<void> delete_subtree(Connection& c, std::int64_t ns, std::string_view folder,
                            std::vector<std::int64_t>& removed);
void flush_search_changes(std::int64_t ns, search::NameChanges changes);

// Runs `body` in a writer transaction ("BEGIN IMMEDIATE": the other program
// may commit between a deferred read and our first write, which SQLite
// could only answer with an unretryable busy error). Rolled back on any
// error; `changes` reach the name index only after the commit.
template <class F>
Result<void> write_transaction(Connection& c, std::int64_t ns, F body) {
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(std::move(tx.error()));
  search::NameChanges changes;
  if (auto r = body(changes); !r) return r;
  if (auto r = tx->commit(); !r) return r;
  flush_search_changes(ns, std::move(changes));
  return {};
}

}  // namespace orvo::store
