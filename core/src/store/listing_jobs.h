#pragma once
// The database jobs of the browser's listings, by namespace id: folder
// totals (reader), the staleness mark and the record of written objects
// (writer). A folder's stored listing and its write-back go through the
// folder feed (objects/feed.h) instead.
// Each takes its inputs by value and reads "now" on the database thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "entry/entry.h"
#include "store/listing.h"
#include "store/move.h"
#include "store/totals.h"
#include "store/write.h"

namespace orvo::db_jobs {

db::Reply<store::FolderTotalsReport> folder_totals_for_paths(const db::Database& db, std::int64_t ns,
                                                             std::string folder, std::vector<std::string> paths);
// The folder's own totals, no children: the properties panel.
db::Reply<store::FolderTotalsReport> folder_totals_of_folder(const db::Database& db, std::int64_t ns,
                                                             std::string folder);
db::Reply<void> lower_indexed_at(const db::Database& db, std::int64_t ns);
db::Reply<void> upsert_entry(const db::Database& db, std::vector<store::WrittenFile> files, std::int64_t ns,
                             std::int64_t now);

}  // namespace orvo::db_jobs
