#pragma once
// The change journal: one row per path changed by either program, read by
// the other in id order.

#include <cstdint>
#include <string_view>

#include "db/connection.h"
#include "db/database.h"

namespace orvo::store {

inline constexpr std::int64_t kJournalKeep = 86'400;

Result<void> record_change(db::Connection& c, std::int64_t ns, std::string_view path, std::string_view kind,
                           std::int64_t at);
// Drops the rows more than a day older than `now`.
Result<void> prune_changes_at(db::Connection& c, std::int64_t now);
db::Reply<void> prune_changes(const db::Database& db, std::int64_t now);

}  // namespace orvo::store
