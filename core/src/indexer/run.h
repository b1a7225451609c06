#pragma once
// One index run of a namespace: the whole bucket listed in key-range shards
// into the metadata database, every step one writer transaction so that an
// interrupted run resumes its unfinished shards; rows the run did not see
// are swept at the end, then the folder totals are rebuilt. Around it: the
// change journal is pruned and expired agent trash is deleted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "error/error.h"
#include "listing/sharded.h"
#include "storage/client.h"
#include "store/index_run.h"

namespace orvo::indexer {

// Written by the run, read by the user interface at any time.
struct IndexProgress {
  std::atomic<std::uint64_t> objects{0};
  std::atomic<std::uint64_t> shards{0};
  std::atomic<std::int64_t> started_at{0};
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct Completed {
  std::int64_t indexed_at = 0;
  std::int64_t objects = 0;
  bool totals_exact = false;
  bool operator==(const Completed&) const = default;
};
struct Interrupted {
  std::int64_t objects = 0;
  bool operator==(const Interrupted&) const = default;
};
struct Failed {
  std::string message;
  std::int64_t objects = 0;
  bool operator==(const Failed&) const = default;
};
using RunOutcome = std::variant<Completed, Interrupted, Failed>;

inline constexpr std::size_t kIndexShards = 2;
inline constexpr int kMaxTotalsSteps = 100'000;

// Stream shard numbers (given by the listing) to the shard numbers kept in
// index_shards.
class ShardMap {
 public:
  explicit ShardMap(const store::IndexRun& start);

  const std::vector<listing::ShardBounds>& ranges() const { return ranges_; }
  std::int64_t gen() const { return gen_; }
  // Errors: "unknown index shard {}".
  Result<std::int64_t> persisted_shard(std::uint32_t stream_shard) const;
  // A page keeps its entries; a split takes the next free shard number.
  Result<store::ShardUpdate> to_shard_update(listing::ListingEvent event);

 private:
  std::vector<listing::ShardBounds> ranges_;
  std::unordered_map<std::uint32_t, std::int64_t> numbers_;
  std::int64_t gen_ = 0;
  std::int64_t next_ = 0;
};

// What a run is told and tells while it goes; a run shared by several
// connections stops only when all of them cancelled.
class RunControl {
 public:
  virtual ~RunControl() = default;
  virtual bool cancelled() = 0;
  virtual void publish(std::uint64_t objects, std::uint64_t shards, std::int64_t started_at) = 0;
};

// Where a run lists from and how it deletes trash.
struct RunIo {
  std::shared_ptr<const listing::ShardSource> source;
  // Exactly these paths; empty when the storage cannot delete.
  std::function<boost::asio::awaitable<Result<void>>(std::vector<std::string>)> remove;
  // Trash folders of the agent mounts on this storage (mount_trash_folders).
  std::vector<std::string> trash_folders;
};

RunIo storage_io(storage::StorageClient client, std::vector<std::string> trash_folders);

// Never fails otherwise: every error ends in Failed or on standard error.
boost::asio::awaitable<RunOutcome> index_with(db::Database database, std::int64_t ns, RunIo io,
                                              std::shared_ptr<RunControl> control);

boost::asio::awaitable<RunOutcome> index_namespace(db::Database database, std::int64_t ns,
                                                   storage::StorageClient client,
                                                   std::shared_ptr<IndexProgress> progress, CancelFlag cancel,
                                                   std::vector<std::string> trash_folders = {});

}  // namespace orvo::indexer
