#pragma once
// The store side of a whole-bucket index run: begin or resume, save one
// shard update, finish by sweeping what the run did not see.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/connection.h"
#include "db/database.h"
#include "entry/entry.h"

namespace orvo::store {

using db::Connection;

struct ShardRange {
  std::int64_t shard = 0;
  std::optional<std::string> after;
  std::optional<std::string> until;
  bool done = false;
};

struct IndexRun {
  std::vector<ShardRange> shards;  // not yet done, by shard number
  std::int64_t gen = 0;
  std::int64_t started_at = 0;
  std::int64_t objects = 0;
  std::int64_t max_shard = -1;
  bool resumed = false;
};

struct ShardPage {
  std::int64_t shard = 0;
  std::vector<Entry> entries;
  std::string after;
};
struct ShardSplit {
  std::int64_t shard = 0;
  std::int64_t new_shard = 0;
  std::optional<std::string> split_key;
  std::optional<std::string> old_until;
};
struct ShardDone {
  std::int64_t shard = 0;
};
using ShardUpdate = std::variant<ShardPage, ShardSplit, ShardDone>;

enum class FinishOutcome { Finished, Skipped };

Result<IndexRun> begin_index_run(Connection& c, std::int64_t ns, std::int64_t started_at);
Result<void> save_index_page(Connection& c, std::int64_t ns, std::int64_t gen, std::int64_t now,
                             const ShardUpdate& update);
Result<void> finish_index_run(Connection& c, std::int64_t ns, std::int64_t gen, std::int64_t now);

// The indexer's writer jobs.
db::Reply<IndexRun> begin_index_run_job(const db::Database& db, std::int64_t ns, std::int64_t started_at);
db::Reply<void> save_index_page_job(const db::Database& db, ShardUpdate update, std::int64_t ns,
                                              std::int64_t gen, std::int64_t now);
db::Reply<FinishOutcome> finish_index_run_job(const db::Database& db, std::int64_t ns, std::int64_t gen,
                                              std::int64_t now, bool completed);

}  // namespace orvo::store
