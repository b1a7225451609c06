#pragma once
// The incremental re-listing of a job's source: new objects are queued,
// changed ones put back to "pending", and the job recounted. It neither
// reads nor sets the job's listed flag, and accepts a job in any state.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "entry/entry.h"
#include "migrate/store.h"
#include "storage/client.h"

namespace orvo::migrate {

// Objects written to the job in one writer job: a walk batch is cut into
// pieces of at most this many.
inline constexpr std::size_t kListedBatch = 200;

// Walks every root of the job (a selected object by its stat; a missing
// one is passed over) and records what it finds, each batch in one writer
// transaction, objects in listing order. Keys under a target that lies
// inside a root (the job's own copies) are passed over. Returns how many
// objects were inserted or put back to "pending". ETags are stored without
// one pair of surrounding double quotes. A failure ends the call
// with its error (a storage error in full), keeping the rows written so
// far; the job is then not recounted.
boost::asio::awaitable<Result<std::uint64_t>> list_source(db::Database db, std::int64_t id,
                                                          storage::StorageClient source);

// What the walk of folder root `root` records for one entry; none for what
// does not lie strictly below the root.
std::optional<ListedObject> listed_from_entry(std::string_view root, const Entry& entry);

}  // namespace orvo::migrate

namespace orvo::db_jobs {

// The objects upserted in order in one transaction; how many were marked.
// A failing object ends the batch with its error, the ones before it kept.
db::Reply<std::uint64_t> migration_upsert_objects(const db::Database& db, std::int64_t id,
                                                  std::vector<migrate::ListedObject> objects);

}  // namespace orvo::db_jobs
