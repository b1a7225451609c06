/*
 * Turns the three search reads into jobs for the database reader: the arguments are captured by a
 * lambda that submit_read takes, and its reply goes back to the caller.
 */
#include "search/jobs.h"

#include <utility>

#include "search/load.h"

namespace orvo::db_jobs {

db::Reply<search::NameIndex> search_load_names(const db::Database& db, std::int64_t ns,
                                               std::shared_ptr<std::atomic<std::uint64_t>> progress) {
  // The closure shares ownership of the counter, so the counter outlives a caller that drops its
  // own pointer.
  return db.submit_read([ns, progress = std::move(progress)](db::Connection& c) {
    return search::load_names(c, ns, *progress);
  });
}

db::Reply<search::ScopeMask> search_scope_dirs(const db::Database& db, std::int64_t ns, std::string folder) {
  return db.submit_read(
      [ns, folder = std::move(folder)](db::Connection& c) { return search::dir_ids_in_scope(c, ns, folder); });
}

db::Reply<std::vector<search::SearchRow>> search_load_hits(const db::Database& db, std::vector<std::int64_t> ids) {
  return db.submit_read([ids = std::move(ids)](db::Connection& c) { return search::load_hits(c, ids); });
}

}  // namespace orvo::db_jobs
