/*
 * Queues two store calls as jobs on the database, the namespace lookup through its writer and the
 * status query through a reader, each answering by Reply.
 */
#include "store/index_jobs.h"

#include <utility>

#include "store/rows.h"

namespace orvo::db_jobs {

db::Reply<std::int64_t> namespace_id(const db::Database& db, std::string storage_identity) {
  return db.submit_write(
      [key = std::move(storage_identity)](db::Connection& c) { return store::namespace_id(c, key); });
}

db::Reply<store::IndexStatus> index_status(const db::Database& db, std::int64_t ns) {
  return db.submit_read([ns](db::Connection& c) { return store::index_status(c, ns); });
}

}  // namespace orvo::db_jobs
