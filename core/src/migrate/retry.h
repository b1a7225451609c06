#pragma once
// The retry of a job's failed objects, on the database writer.

#include <cstdint>
#include <string_view>

#include "db/database.h"

namespace orvo::db_jobs {

inline constexpr std::string_view kRetryRefused = "任务状态是 {}，不能重试失败项";

// The job's failed rows back to "pending" with fresh attempts; how many.
// Refused for a job that is being or was retired, whose source objects are
// gone: requeueing them would make it runnable again and lose the record of
// its retirement. The check and the change are one writer job, so no
// retirement can start between them.
db::Reply<std::uint64_t> migration_retry_failed_unless_retired(const db::Database& db, std::int64_t id);

}  // namespace orvo::db_jobs
