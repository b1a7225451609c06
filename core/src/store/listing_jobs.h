#pragma once
// The database jobs of the browser's listings: the index listing of a
// folder and its folder totals (reader), the write-back of a complete
// listing, the staleness mark and the record of written objects (writer).
// Each takes its inputs by value and reads "now" on the database thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "store/entry.h"
#include "store/listing.h"
#include "store/move.h"
#include "store/totals.h"
#include "store/write.h"

namespace orvo::db_jobs {

db::Reply<std::optional<store::CachedListing>> cached_listing(const db::Database& db, std::int64_t ns,
                                                              std::string folder);
db::Reply<store::FolderTotalsReport> folder_totals_for_paths(const db::Database& db, std::int64_t ns,
                                                             std::string folder, std::vector<std::string> paths);
db::Reply<store::ListingCounts> save_listing(const db::Database& db, std::string folder,
                                             std::vector<store::Entry> entries, std::int64_t ns);
// The same with the entries made on the writer thread, from what the caller
// holds: jobs submitted one after another save in that order, and the copy
// costs the submitting thread nothing.
db::Reply<store::ListingCounts> save_listing(const db::Database& db, std::string folder,
                                             std::move_only_function<std::vector<store::Entry>()> entries,
                                             std::int64_t ns);
// The folder's own totals, no children: the properties panel.
db::Reply<store::FolderTotalsReport> folder_totals_of_folder(const db::Database& db, std::int64_t ns,
                                                             std::string folder);
// A folder created in storage, with its parents, stamped now.
db::Reply<void> record_new_folder(const db::Database& db, std::int64_t ns, std::string folder);
// Deleted files, and deleted folders with everything under them.
db::Reply<void> delete_entries(const db::Database& db, std::int64_t ns, std::vector<store::DeleteItem> items);
db::Reply<void> lower_indexed_at(const db::Database& db, std::int64_t ns);
// The rows of a renamed or moved file, or of a folder with everything under
// it, at their new path; the row ids stay.
db::Reply<void> move_entries(const db::Database& db, std::int64_t ns, std::string from, std::string to);
db::Reply<void> upsert_entry(const db::Database& db, std::vector<store::WrittenFile> files, std::int64_t ns,
                             std::int64_t now);

}  // namespace orvo::db_jobs
