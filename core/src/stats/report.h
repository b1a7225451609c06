#pragma once
// The single entry of the dashboard statistics: a summary line for each
// requested connection and the details of the selected one, reused from a
// process-wide cache while the index state they were built from holds.
//
// The dashboard asks again every few seconds and on every tab change, so an
// unchanged request must cost one pass over the namespaces and copies. The
// summary is trusted as a whole (the whole list of stamps, in order); each
// report by its own connection's stamp, so one connection's index change
// leaves the other reports alone.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "stats/records.h"

namespace orvo::stats {

// Each entry is replaced only after a successful build and never removed,
// so the cache holds at most one report per key ever selected.
struct ReportCache {
  std::vector<ConnectionStamp> stamps;  // those `summary` was built from
  std::optional<ConnectionsSummary> summary;
  std::map<std::string, std::pair<ConnectionStamp, ConnectionReport>> reports;
};

// `keys` are storage identities (the namespaces' keys), in display order.
// Errors carry "reading index stamps", "summarizing connections" or
// "reading a connection report" over the statement's own error; no partial
// statistics are returned.
Result<DashboardStats> connection_report(db::Connection& c, const std::vector<std::string>& keys,
                                         const std::optional<std::string>& selected, ReportCache& cache);

// connection_report with the process-wide cache, under its mutex (held for
// the whole request; a request that throws releases it and leaves the cache
// as the last complete step left it).
Result<DashboardStats> report_locked(db::Connection& c, const std::vector<std::string>& keys,
                                     const std::optional<std::string>& selected);

// What the dashboard shows without a database: every key listed, nothing
// counted.
DashboardStats unavailable_stats(const std::vector<std::string>& keys);

}  // namespace orvo::stats
