#pragma once
// Recomputing a namespace's folder totals from its rows after an index run,
// in small resumable steps (one writer job and one transaction each).

#include <cstdint>

#include "db/connection.h"
#include "db/database.h"

namespace orvo::store {

using db::Connection;

inline constexpr std::int64_t kRebuildBatch = 2000;

struct TotalsStep {
  bool done = false;
  bool exact = false;
};

Result<TotalsStep> rebuild_totals_step(Connection& c, std::int64_t ns);
Result<std::int64_t> totals_stamp(Connection& c, std::int64_t ns);
db::Reply<TotalsStep> rebuild_totals_step_job(const db::Database& db, std::int64_t ns);

}  // namespace orvo::store
