#pragma once
// Bounding the cached listings of namespaces that were never indexed: the
// least recently used folders go until at most `limit` object rows remain.

#include <cstdint>

#include "db/connection.h"

namespace orvo::store {

Result<void> evict_cached_listings(db::Connection& c, std::uint64_t limit);

}  // namespace orvo::store
