#pragma once
// The search's read jobs on the database reader: a namespace's names for
// its name index, the folder scope of a search, and the rows of its best
// hits.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "search/hits.h"
#include "search/name_index.h"
#include "search/query.h"

namespace orvo::db_jobs {

// `progress` counts the rows read so far.
db::Reply<search::NameIndex> search_load_names(const db::Database& db, std::int64_t ns,
                                               std::shared_ptr<std::atomic<std::uint64_t>> progress);
db::Reply<search::ScopeMask> search_scope_dirs(const db::Database& db, std::int64_t ns, std::string folder);
// `ids` best first; the rows come in that order.
db::Reply<std::vector<search::SearchRow>> search_load_hits(const db::Database& db, std::vector<std::int64_t> ids);

}  // namespace orvo::db_jobs
