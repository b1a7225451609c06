#pragma once
// Bounding the cached listings of namespaces that were never indexed: the
// least recently used folders go until at most `limit` object rows remain.

#include <cstdint>

#include "db/connection.h"
#include "db/database.h"

namespace orvo::store {

Result<void> evict_cached_listings(db::Connection& c, std::uint64_t limit);

// The eviction the desktop program runs once per start, right after its
// database opened.
inline constexpr std::uint64_t kEvictionLimit = 5'000'000;
db::Reply<void> evict_listings_job(const db::Database& db);
// Runs the job and waits for its reply on this thread (the open thread); a
// failure is written as "metadata eviction failed: " and the error.
void evict_listings(const db::Database& db);

}  // namespace orvo::store
