/*
 * Wraps store functions as jobs queued on the database's read or write side. Each lambda takes
 * over its strings and vectors by move, so nothing in it refers to the caller's arguments when the
 * job runs.
 */
#include "store/listing_jobs.h"

#include <utility>

#include "platform/clock.h"

namespace orvo::db_jobs {

db::Reply<store::FolderTotalsReport> folder_totals_for_paths(const db::Database& db, std::int64_t ns,
                                                             std::string folder, std::vector<std::string> paths) {
  return db.submit_read([ns, folder = std::move(folder), paths = std::move(paths)](db::Connection& c) {
    return store::folder_totals(c, ns, folder, paths);
  });
}

db::Reply<store::FolderTotalsReport> folder_totals_of_folder(const db::Database& db, std::int64_t ns,
                                                             std::string folder) {
  return db.submit_read(
      [ns, folder = std::move(folder)](db::Connection& c) { return store::folder_totals(c, ns, folder, {}); });
}

db::Reply<void> lower_indexed_at(const db::Database& db, std::int64_t ns) {
  // The clock is read when the job runs, not when it is submitted, so time spent in the queue does
  // not make the mark older.
  return db.submit_write([ns](db::Connection& c) { return store::lower_indexed_at(c, ns, platform::unix_seconds()); });
}

db::Reply<void> upsert_entry(const db::Database& db, std::vector<store::WrittenFile> files, std::int64_t ns,
                             std::int64_t now) {
  // `now` comes from the caller and is captured as it was at submission.
  return db.submit_write(
      [ns, now, files = std::move(files)](db::Connection& c) { return store::upsert_entry(c, ns, files, now); });
}

}  // namespace orvo::db_jobs
