#pragma once
// One copy task of a migration run: the object's key mapped under the
// target, refused keys recorded, the job's conflict policy applied to an
// existing target (cheapest check first: the policy, one stat, the size, the
// ETags, and only then whole-object checksums), and the copy itself.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "migrate/copy.h"
#include "migrate/store.h"

namespace orvo::migrate {

// The texts a conflict leaves in the row.
inline constexpr std::string_view kTargetExists = "冲突：目标已存在";
inline constexpr std::string_view kTargetDiffers = "冲突：目标已存在且内容不同";
inline constexpr std::string_view kKeyOutsidePrefix = "键不在前缀内";

// Never reports an error: every outcome but Cancelled is recorded in the
// row by the database writer, and the counters move only for what the
// database took. A task started after the run's cancel flag returns
// Cancelled, after its stop flag Failed, both without touching the row. A
// row whose update fails stays pending and the task returns Failed.
boost::asio::awaitable<CopyOutcome> process_object(MigrationObject row, CopyContext ctx);

}  // namespace orvo::migrate
