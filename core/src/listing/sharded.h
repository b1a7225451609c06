#pragma once
// The sharded listing stream: the key range under a path cut into shards
// that are listed side by side, a shard that is still being read split in
// two when a reader slot is free. How many readers run, and so whether a
// shard splits, follows the listing's own page times (SplitPacer): more
// readers only where they were seen to bring pages in faster. Foreground
// listings run up to 8 shard readers at once, background ones up to 2 and
// give way to foreground ones.
//
// One task polls a stream; dropping it cancels every shard reader.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "entry/entry.h"
#include "listing/split_pacer.h"

namespace orvo::listing {


// Entries per page of one shard.
inline constexpr std::size_t kPageEntries = 1000;
// Shard readers of a foreground listing.
inline constexpr std::size_t kForegroundShards = 8;

// One open listing: entries in the storage's key order.
class EntryList {
 public:
  virtual ~EntryList() = default;
  // The next entry, an error, or nullopt at the end.
  virtual boost::asio::awaitable<std::optional<Result<Entry>>> next() = 0;
};

// Where shards are listed from: one path of one storage. Shared by all the
// readers of a stream, so list_from may run concurrently.
class ShardSource {
 public:
  virtual ~ShardSource() = default;
  // A listing of the path that begins strictly after `after`.
  virtual boost::asio::awaitable<Result<std::unique_ptr<EntryList>>> list_from(
      std::optional<std::string> after) const = 0;
};

struct ShardBounds {
  std::optional<std::string> after;  // exclusive
  std::optional<std::string> until;  // inclusive
};

struct ShardCursor {
  std::optional<std::string> after;
  std::optional<std::string> until;
  std::optional<std::string> last;   // last key accepted, across pages
  std::optional<std::string> first;  // first key accepted in the latest page
  std::unique_ptr<EntryList> list;   // open from the first page to the end
  std::uint32_t shard = 0;
};

struct ShardPage {
  std::vector<Entry> entries;
  ShardCursor cursor;
  bool done = false;
  bool start_after_ignored = false;
};

// Reads up to kPageEntries entries of one shard.
boost::asio::awaitable<Result<ShardPage>> read_shard_page(std::string prefix, ShardCursor cursor,
                                                          std::shared_ptr<const ShardSource> source);

struct PageEvent {
  std::uint32_t shard = 0;
  std::vector<Entry> entries;  // never empty
  std::string last;
};
struct SplitEvent {
  std::uint32_t shard = 0;
  std::uint32_t new_shard = 0;
  std::string at;
  std::optional<std::string> until;
};
struct ShardDoneEvent {
  std::uint32_t shard = 0;
};
struct ErrorEvent {
  CoreError error;
};
using ListingEvent = std::variant<PageEvent, SplitEvent, ShardDoneEvent, ErrorEvent>;

class ShardedListing {
 public:
  // `clock` times the pages for the split decisions; empty means the steady
  // clock. It is called from the readers' threads too.
  ShardedListing(std::string prefix, std::vector<ShardBounds> bounds, std::shared_ptr<const ShardSource> source,
                 std::size_t limit, bool background, ListingClock clock = {});
  ShardedListing(ShardedListing&&) = delete;
  ~ShardedListing();

  // The next event, or nullopt at the end. Must not be called again after
  // the end, nor concurrently.
  boost::asio::awaitable<std::optional<ListingEvent>> next();

 private:
  struct Completions;
  struct Reader;
  // Readers that may run now: the limit, narrowed to the width the pacer
  // found paying, so shards that did not pay side by side take turns.
  std::size_t room() const;
  void start_or_queue(ShardCursor cursor, SplitPacer::TimePoint at);
  void start(ShardCursor cursor, SplitPacer::TimePoint at);
  // Tells the pacer what the step started and running.
  void end_step();
  void cancel_running();

  std::string prefix_;
  std::shared_ptr<const ShardSource> source_;
  std::size_t limit_;
  bool background_;
  ListingClock clock_;
  SplitPacer pacer_;
  std::deque<ShardCursor> queued_;
  std::map<std::uint64_t, std::shared_ptr<Reader>> running_;
  std::vector<std::shared_ptr<Reader>> started_in_step_;
  std::shared_ptr<Completions> completions_;
  std::deque<ListingEvent> events_;
  std::unordered_set<std::string> seen_folders_;
  std::uint32_t next_shard_ = 0;
  std::uint64_t next_reader_ = 0;
  bool splitting_disabled_ = false;
  bool finished_ = false;
  // For the trace line.
  std::chrono::steady_clock::time_point created_;
  std::uint64_t produced_ = 0;
  std::uint64_t max_running_ = 0;
  std::uint64_t splits_ = 0;
};

std::unique_ptr<ShardedListing> lister_in_range(std::string prefix, std::vector<ShardBounds> bounds,
                                                std::shared_ptr<const ShardSource> source, std::size_t limit,
                                                bool background, ListingClock clock = {});

// A batch of a listing: entries, or the error that ended it.
using Batch = Result<std::vector<Entry>>;

// A foreground listing of the whole range under a path, as batches.
class BatchStream {
 public:
  explicit BatchStream(std::unique_ptr<ShardedListing> inner) : inner_(std::move(inner)) {}
  // The next batch, or nullopt at the end.
  boost::asio::awaitable<std::optional<Batch>> next();

 private:
  std::unique_ptr<ShardedListing> inner_;
  bool ended_ = false;
};

BatchStream lister(std::string path, std::shared_ptr<const ShardSource> source);

}  // namespace orvo::listing
