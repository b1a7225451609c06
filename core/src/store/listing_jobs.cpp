#include "store/listing_jobs.h"

#include <chrono>
#include <utility>

namespace orvo::db_jobs {

namespace {
// Whole seconds on the system clock, 0 before 1970: read when the job runs.
std::int64_t now_secs() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}
}  // namespace

db::Reply<std::optional<store::CachedListing>> cached_listing(const db::Database& db, std::int64_t ns,
                                                              std::string folder) {
  return db.submit_read(
      [ns, folder = std::move(folder)](db::Connection& c) { return store::cached_listing(c, ns, folder); });
}

db::Reply<store::FolderTotalsReport> folder_totals_for_paths(const db::Database& db, std::int64_t ns,
                                                             std::string folder, std::vector<std::string> paths) {
  return db.submit_read([ns, folder = std::move(folder), paths = std::move(paths)](db::Connection& c) {
    return store::folder_totals(c, ns, folder, paths);
  });
}

db::Reply<store::ListingCounts> save_listing(const db::Database& db, std::string folder,
                                             std::vector<store::Entry> entries, std::int64_t ns) {
  return db.submit_write([ns, folder = std::move(folder), entries = std::move(entries)](db::Connection& c) {
    return store::save_listing(c, ns, folder, entries, now_secs());
  });
}

db::Reply<store::ListingCounts> save_listing(const db::Database& db, std::string folder,
                                             std::move_only_function<std::vector<store::Entry>()> entries,
                                             std::int64_t ns) {
  return db.submit_write([ns, folder = std::move(folder), entries = std::move(entries)](db::Connection& c) mutable {
    return store::save_listing(c, ns, folder, entries(), now_secs());
  });
}

db::Reply<store::FolderTotalsReport> folder_totals_of_folder(const db::Database& db, std::int64_t ns,
                                                             std::string folder) {
  return db.submit_read(
      [ns, folder = std::move(folder)](db::Connection& c) { return store::folder_totals(c, ns, folder, {}); });
}

db::Reply<void> record_new_folder(const db::Database& db, std::int64_t ns, std::string folder) {
  return db.submit_write(
      [ns, folder = std::move(folder)](db::Connection& c) { return store::upsert_entries(c, ns, folder, now_secs()); });
}

db::Reply<void> delete_entries(const db::Database& db, std::int64_t ns, std::vector<store::DeleteItem> items) {
  return db.submit_write(
      [ns, items = std::move(items)](db::Connection& c) { return store::delete_entries(c, ns, items); });
}

db::Reply<void> lower_indexed_at(const db::Database& db, std::int64_t ns) {
  return db.submit_write([ns](db::Connection& c) { return store::lower_indexed_at(c, ns, now_secs()); });
}

db::Reply<void> move_entries(const db::Database& db, std::int64_t ns, std::string from, std::string to) {
  return db.submit_write([ns, from = std::move(from), to = std::move(to)](db::Connection& c) {
    return store::move_entries(c, ns, from, to, now_secs());
  });
}

db::Reply<void> upsert_entry(const db::Database& db, std::vector<store::WrittenFile> files, std::int64_t ns,
                             std::int64_t now) {
  return db.submit_write(
      [ns, now, files = std::move(files)](db::Connection& c) { return store::upsert_entry(c, ns, files, now); });
}

}  // namespace orvo::db_jobs
