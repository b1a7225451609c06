#pragma once
// Holding a namespace's index stale while a folder move changes its storage.
// A move that is killed half way leaves copies the index does not know and
// rows of objects already gone; the hold lowers indexed_at before the first
// change (as lower_indexed_at does after a failed move), so the next start
// indexes again instead of trusting the rows. A move that ends well, with
// its index rows moved, releases its hold with `restore`: when it was the
// last hold and nothing else changed indexed_at meanwhile, indexed_at goes
// back to what it was. Holds of processes that are gone are dropped without
// restoring anything.

#include <cstdint>

#include "db/connection.h"
#include "platform/process_stamp.h"

namespace orvo::store {

using db::Connection;

// Takes a hold on namespace `ns` for `owner`; answers its id.
Result<std::int64_t> hold_index(Connection& c, std::int64_t ns, std::int64_t now, platform::ProcessStamp owner);
// Releases hold `id` (one already gone is no error). Without `restore` the
// index stays stale, and so it does after the holds still taken end.
Result<void> release_index_hold(Connection& c, std::int64_t id, bool restore);

}  // namespace orvo::store
