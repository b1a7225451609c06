#pragma once
// The core-runtime jobs of a migration run, each one engine call with its
// inputs moved in and its result handed back unchanged; the run task starts
// them through runtime::run_on_core. The stores are built beforehand from
// the job's two profiles.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "error/error.h"
#include "migrate/copy.h"
#include "migrate/records.h"
#include "migrate/run_control.h"
#include "migrate/runner.h"

namespace orvo::jobs {

// The source without checksums, the target with them, and the server-side
// copier when both connections allow one. No network I/O.
Result<migrate::RunStores> migration_stores(const migrate::Job& job);

// One pass of the runner.
boost::asio::awaitable<Result<migrate::RunOutcome>> migration_run(migrate::RunStores stores, db::Database db,
                                                                  std::int64_t job, migrate::RunControl control);
// The re-listing between automatic passes: how many objects it queued.
boost::asio::awaitable<Result<std::uint64_t>> migration_list_source(migrate::RunStores stores, db::Database db,
                                                                    std::int64_t job);
// The verification after a final run: true when no object failed.
boost::asio::awaitable<Result<bool>> migration_verify(migrate::RunStores stores, db::Database db, std::int64_t job);

}  // namespace orvo::jobs
