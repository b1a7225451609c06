#pragma once
// Copy verification: the pass that decides whether a job's copies can be
// trusted. It pages through every row of the job in id order and checks
// each copied object against the target (presence, size, content checksum
// and, in one case, the ETags), marks it "verified" or "failed" with a
// reason, and ends the job "verified" (with verified_at) or
// "verify_failed". Only a verified job may retire its source. A retired job
// keeps its state: the pass checks its targets (a row without a checksum by
// the target ETag the last pass saw, its source being gone) and only the
// result tells the verdict. A passing row keeps the target's ETag for the
// retirement to ask for again.
//
// Up to the job's concurrency (1 to 64) rows are checked at a time, each
// row's write awaited before its slot takes another row. The pass reads
// through one pacer of the job's bandwidth and a run control of its own
// per row: it can be neither paused nor cancelled.

#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "error/error.h"
#include "migrate/copy.h"

namespace orvo::migrate {

// The reasons a row fails with.
inline constexpr std::string_view kMissing = "缺失";
inline constexpr std::string_view kSizeDiffers = "大小不一致";
inline constexpr std::string_view kChecksumDiffers = "校验和不一致";
inline constexpr std::string_view kEtagDiffers = "ETag 不一致";

// True when no row counted as a failure. Rows "failed" and "pending" count
// without being tested or written. A "skipped" row is tested as the
// conflict check that skipped it: the target's stat (missing: "缺失"),
// equal sizes and equal plain-MD5 ETags pass without reading, otherwise both
// sides are read and compared (a checksum stored by an older copy plays no
// part), and it becomes "verified" or "failed" like any other. Storage
// errors become the row's reason; a database error ends the pass at once,
// the job left "verifying".
boost::asio::awaitable<Result<bool>> verify_job(db::Database db, std::int64_t job_id, RunStores stores);

}  // namespace orvo::migrate
