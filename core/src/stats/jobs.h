#pragma once
// The dashboard's reader jobs: the statistics are read on the database
// reader's connection, never on the thread that asks. They serialise on the
// process-wide report cache's mutex.

#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "stats/records.h"

namespace orvo::db_jobs {

// For the workspace load: the summary of `keys`, no report.
db::Reply<stats::DashboardStats> dashboard_report(const db::Database& db, std::vector<std::string> keys);
// For the dashboard: the summary and, when `selected` is one of `keys` and
// has been indexed, its report.
db::Reply<stats::DashboardStats> dashboard_report_for_selection(const db::Database& db,
                                                                std::vector<std::string> keys,
                                                                std::optional<std::string> selected);

}  // namespace orvo::db_jobs
