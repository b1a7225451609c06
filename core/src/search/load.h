#pragma once
// Filling a name index from the metadata database, and registering a load
// whose reloads read through the database's reader thread.

#include <atomic>
#include <cstdint>

#include "db/connection.h"
#include "db/database.h"
#include "error/error.h"
#include "search/name_index.h"

namespace orvo::search {

// Every object of the namespace, names folded. Runs as a read job on the
// reader thread; `progress` gets the rows read so far every 4096 rows and at
// the end (rows whose folder id does not fit 32 bits are counted, not kept).
Result<NameIndex> load_names(db::Connection& c, std::int64_t namespace_id, std::atomic<std::uint64_t>& progress);

// Loads through the database's reader thread, blocking the calling thread
// until the answer ("database reader stopped" when the reader is gone).
Result<NameIndex> load_names_blocking(const db::Database& database, std::int64_t namespace_id,
                                      std::atomic<std::uint64_t>& progress);

// begin_load for a namespace of `database`: the slot's reloads read from it.
void begin_load(std::int64_t namespace_id, db::Database database, std::uint64_t generation);

}  // namespace orvo::search
