/*
 * Packs report_locked into read jobs for the database. Keys and selection are moved into the
 * closure, so a job owns its input and outlives the caller's arguments; the variant without a
 * selection passes nullopt.
 */
#include "stats/jobs.h"

#include <utility>

#include "stats/report.h"

namespace orvo::db_jobs {

db::Reply<stats::DashboardStats> dashboard_report(const db::Database& db, std::vector<std::string> keys) {
  return db.submit_read(
      [keys = std::move(keys)](db::Connection& c) { return stats::report_locked(c, keys, std::nullopt); });
}

db::Reply<stats::DashboardStats> dashboard_report_for_selection(const db::Database& db,
                                                                std::vector<std::string> keys,
                                                                std::optional<std::string> selected) {
  return db.submit_read([keys = std::move(keys), selected = std::move(selected)](db::Connection& c) {
    return stats::report_locked(c, keys, selected);
  });
}

}  // namespace orvo::db_jobs
