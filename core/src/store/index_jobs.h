#pragma once
// The desktop indexer's database jobs: the namespace of a storage identity
// (writer: it creates the row when missing) and the index status of a
// namespace (reader). The folder-totals step is rebuild_totals_step_job.

#include <cstdint>
#include <string>

#include "db/database.h"
#include "store/totals.h"

namespace orvo::db_jobs {

db::Reply<std::int64_t> namespace_id(const db::Database& db, std::string storage_identity);
db::Reply<store::IndexStatus> index_status(const db::Database& db, std::int64_t ns);

}  // namespace orvo::db_jobs
