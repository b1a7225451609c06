#pragma once
// The two reads every migration step and view starts from: one job, and the
// job list, through the database reader. Both hold nothing while they wait.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <vector>

#include "db/database.h"
#include "migrate/records.h"

namespace orvo::migrate {

// The job with both profiles complete. The reader job reads the row; then,
// on the runtime's blocking pool (a Secret Service call can wait on an
// unlock prompt and must not hold the single reader thread), each side
// whose stored keys are empty gets them from its credential entry. A
// missing entry or an unavailable store fails the load under "reading the
// source profile" / "reading the target profile". A side whose text still
// holds its keys loads as it is, and the same load moves the keys into the
// side's entry and rewrites the text with empty keys (best effort: a
// failure is logged and the load still succeeds). Other errors: "database
// reader stopped" and the store's own.
boost::asio::awaitable<Result<Job>> load_job(db::Database db, std::int64_t id);

// Every job, newest first; "database reader stopped" when the reader is
// gone.
boost::asio::awaitable<Result<std::vector<JobSummary>>> list_jobs(db::Database db);

}  // namespace orvo::migrate
