/*
 * Requeues a job's failed objects within a single writer job, after reading the job's state to
 * rule out retirement.
 */
#include "migrate/retry.h"

#include <fmt/format.h>

#include "migrate/records.h"
#include "migrate/store.h"

namespace orvo::db_jobs {

db::Reply<std::uint64_t> migration_retry_failed_unless_retired(const db::Database& db, std::int64_t id) {
  return db.submit_write([id](db::Connection& c) -> Result<std::uint64_t> {
    ORVO_TRY(st, c.prepare("SELECT state FROM migrations WHERE id = ?1"));
    st.bind(1, id);
    // An id without a row is not refused; it goes on to the requeue.
    ORVO_TRY(found, st.step());
    if (found) {
      const std::string state(st.text(0));
      if (state == migrate::job_state::kRetiring || state == migrate::job_state::kRetired) {
        return fail(CoreError(fmt::format(fmt::runtime(kRetryRefused), state)));
      }
    }
    // Ends the SELECT before the same connection writes.
    st.reset();
    return migrate::store::requeue_failed_objects(c, id);
  });
}

}  // namespace orvo::db_jobs
