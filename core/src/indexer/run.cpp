/*
 * Carries one index run from start to end against the metadata database. index_with prunes the
 * change journal, opens or resumes a run, then takes listing events one at a time and waits for
 * each to be saved before fetching the next. ShardMap translates the listing's shard numbers into
 * stored ones on the way. A completed listing is finished first; expired trash is deleted and
 * folder totals are rebuilt only after that. RunControl is asked for cancellation between steps
 * and receives the counters, while index_namespace supplies a flag-based control and
 * storage-backed I/O.
 */
#include "indexer/run.h"

#include <algorithm>

#include <fmt/format.h>

#include "indexer/trash.h"
#include "listing/walker.h"
#include "log/log.h"
#include "platform/clock.h"
#include "store/changes.h"
#include "store/rows.h"
#include "store/totals_rebuild.h"

namespace orvo::indexer {

namespace asio = boost::asio;

namespace {

// Adapts one cancel flag and one progress object to RunControl. Either pointer may be null:
// without a flag the run is never cancelled, and without a progress object publishing does
// nothing. The three stores are separate atomics, so a reader can briefly see a new object count
// beside an old shard count.
class FlagControl : public RunControl {
 public:
  FlagControl(std::shared_ptr<IndexProgress> progress, CancelFlag cancel)
      : progress_(std::move(progress)), cancel_(std::move(cancel)) {}
  bool cancelled() override { return cancel_ && cancel_->load(); }
  void publish(std::uint64_t objects, std::uint64_t shards, std::int64_t started_at) override {
    if (!progress_) return;
    progress_->objects.store(objects);
    progress_->shards.store(shards);
    progress_->started_at.store(started_at);
  }

 private:
  std::shared_ptr<IndexProgress> progress_;
  CancelFlag cancel_;
};

// The client and paths are taken by value so that the coroutine frame owns them for as long as the
// removal is suspended.
asio::awaitable<Result<void>> remove_with(storage::StorageClient client, std::vector<std::string> paths) {
  auto op = client.remove_paths(std::move(paths));
  co_return co_await std::move(op);
}

// The finish and the namespace's object count after it; nullopt when the
// listing did not complete (nothing is changed then).
db::Reply<std::optional<std::int64_t>> finish_job(const db::Database& database, std::int64_t ns, std::int64_t gen,
                                                  std::int64_t t, bool completed) {
  return database.submit_write(
      [ns, gen, t, completed](db::Connection& c) -> Result<std::optional<std::int64_t>> {
        // Leaves the run unfinished, so its generation and shard positions stay for a later run to
        // resume.
        if (!completed) return std::optional<std::int64_t>();
        ORVO_CHECK(store::finish_index_run(c, ns, gen, t));
        // Counted in the same write job as the finish, so no other write job can change the number
        // in between.
        ORVO_TRY(count, c.prepare("SELECT COUNT(*) FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = ?1"));
        count.bind(1, ns);
        ORVO_CHECK(count.step());
        return std::optional<std::int64_t>(count.int64(0));
      });
}

// Yields true only when a step reports that it is done and exact. A cancel, a failed step or
// running out of kMaxTotalsSteps yields false, which the outcome carries as totals_exact so that
// the owner can ask for the totals again.
asio::awaitable<bool> rebuild_totals(const db::Database& database, std::int64_t ns, RunControl& control) {
  for (int i = 0; i < kMaxTotalsSteps; ++i) {
    if (control.cancelled()) co_return false;
    auto reply = store::rebuild_totals_step_job(database, ns);
    auto step = co_await reply.result();
    if (!step) {
      log::warn("orvo::indexer", "folder totals were not rebuilt: {}", step.error().full());
      co_return false;
    }
    if (step->done) co_return step->exact;
  }
  co_return false;
}

// Failures never fail the run: a refusal stops the upkeep of the
// namespace for good, anything else is tried again by a later run.
asio::awaitable<void> delete_trash(const RunIo& io, std::int64_t ns, std::vector<std::string> candidates) {
  if (candidates.empty() || !io.remove || trash_upkeep_denied(ns)) co_return;
  auto removal = io.remove(std::move(candidates));
  auto removed = co_await std::move(removal);
  if (removed) co_return;
  if (removed.error().kind() == ErrorKind::AccessDenied) {
    deny_trash_upkeep(ns);
  } else {
    log::warn("orvo::indexer", "trash maintenance skipped: {}", removed.error().full());
  }
}

}  // namespace

// Stream numbers are positions in ranges_, so both are filled in one loop. With stored shards 3
// and 7 and a max_shard of 7, stream shard 0 maps to 3, 1 maps to 7, and the next split is stored
// as 8.
ShardMap::ShardMap(const store::IndexRun& start) : gen_(start.gen), next_(start.max_shard + 1) {
  std::uint32_t i = 0;
  for (const auto& s : start.shards) {
    ranges_.push_back({s.after, s.until});
    numbers_.emplace(i++, s.shard);
  }
}

Result<std::int64_t> ShardMap::persisted_shard(std::uint32_t stream_shard) const {
  auto it = numbers_.find(stream_shard);
  if (it == numbers_.end()) return fail(fmt::format("unknown index shard {}", stream_shard));
  return it->second;
}

// Consumes the event, so anything needed from its entries must be read beforehand. A split has to
// pass through here before any event of the shard it creates, since this is where the new stream
// number is registered. An ErrorEvent comes back as the failure it holds.
Result<store::ShardUpdate> ShardMap::to_shard_update(listing::ListingEvent event) {
  if (auto* page = std::get_if<listing::PageEvent>(&event)) {
    auto shard = persisted_shard(page->shard);
    if (!shard) return std::unexpected(std::move(shard.error()));
    return store::ShardUpdate(store::ShardPage{*shard, std::move(page->entries), std::move(page->last)});
  }
  if (auto* split = std::get_if<listing::SplitEvent>(&event)) {
    auto shard = persisted_shard(split->shard);
    if (!shard) return std::unexpected(std::move(shard.error()));
    // Taken only after the parent shard was found, so a split of an unknown shard uses up no
    // number.
    const std::int64_t fresh = next_++;
    numbers_[split->new_shard] = fresh;
    return store::ShardUpdate(store::ShardSplit{*shard, fresh, std::move(split->at), std::move(split->until)});
  }
  if (auto* done = std::get_if<listing::ShardDoneEvent>(&event)) {
    auto shard = persisted_shard(done->shard);
    if (!shard) return std::unexpected(std::move(shard.error()));
    return store::ShardUpdate(store::ShardDone{*shard});
  }
  return fail(std::get<listing::ErrorEvent>(std::move(event)).error);
}

RunIo storage_io(storage::StorageClient client, std::vector<std::string> trash_folders) {
  RunIo io;
  io.source = listing::walker_at_root(client);
  io.remove = [client](std::vector<std::string> paths) { return remove_with(client, std::move(paths)); };
  io.trash_folders = std::move(trash_folders);
  return io;
}

// Every path ends in one of the three outcomes. Failure to open the run reports 0 objects; later
// failures report the count reached so far.
asio::awaitable<RunOutcome> index_with(db::Database database, std::int64_t ns, RunIo io,
                                       std::shared_ptr<RunControl> control) {
  const std::int64_t now = platform::unix_seconds();
  {
    auto reply = store::prune_changes(database, now);
    auto pruned = co_await reply.result();
    if (!pruned) log::warn("orvo::indexer", "change journal maintenance failed: {}", pruned.error().full());
  }

  auto begin_reply = store::begin_index_run_job(database, ns, now);
  auto begun = co_await begin_reply.result();
  if (!begun) co_return Failed{begun.error().full(), 0};

  // A negative stored count is raised to 0, because the cast to unsigned would turn it into a huge
  // number.
  std::uint64_t objects = static_cast<std::uint64_t>(std::max<std::int64_t>(begun->objects, 0));
  std::uint64_t shards = begun->shards.size();
  const std::int64_t started_at = begun->started_at;
  control->publish(objects, shards, started_at);
  ShardMap map(*begun);
  const std::int64_t gen = map.gen();

  enum class Listed { Completed, Cancelled, Failed };
  Listed listed = Listed::Completed;
  std::string failure;
  TrashPass trash(io.trash_folders, static_cast<bool>(io.remove) && !trash_upkeep_denied(ns));

  // A resumed run may have no shards left to list. It then keeps Completed and goes straight on to
  // the finish.
  if (!map.ranges().empty()) {
    auto ranges = map.ranges();
    auto stream = listing::lister_in_range(std::string(), std::move(ranges), io.source, kIndexShards, true);
    // Shards the stream still owes a ShardDone for: a stream that ends with
    // some open was stopped, and must not finish (and sweep) the generation.
    std::size_t open = map.ranges().size();
    for (;;) {
      auto event = co_await stream->next();
      if (!event) {
        if (open != 0) listed = Listed::Cancelled;
        break;
      }
      // The event just fetched is dropped without being saved, so the stored position does not
      // move past it and a resumed run lists it again.
      if (control->cancelled()) {
        listed = Listed::Cancelled;
        break;
      }
      if (auto* err = std::get_if<listing::ErrorEvent>(&*event)) {
        listed = Listed::Failed;
        failure = err->error.full();
        break;
      }
      std::size_t saved_entries = 0;
      int shard_delta = 0;
      if (auto* page = std::get_if<listing::PageEvent>(&*event)) {
        // Must come before the event is moved into to_shard_update. The size is read after the
        // filter, so the counter matches what is saved.
        trash.filter_page(page->entries, platform::unix_millis());
        saved_entries = page->entries.size();
      } else if (std::holds_alternative<listing::SplitEvent>(*event)) {
        shard_delta = 1;
      } else {
        shard_delta = -1;
      }
      auto update = map.to_shard_update(std::move(*event));
      if (!update) {
        listed = Listed::Failed;
        failure = update.error().full();
        break;
      }
      auto reply = store::save_index_page_job(database, std::move(*update), ns, gen, platform::unix_seconds());
      auto saved = co_await reply.result();
      if (!saved) {
        listed = Listed::Failed;
        failure = saved.error().full();
        break;
      }
      // Counters move only once the save has succeeded. Starting with two ranges, one split takes
      // open from 2 to 3, and three ShardDone events must then be saved before the end of the
      // stream counts as complete.
      objects += saved_entries;
      if (shard_delta > 0) {
        ++shards;
        ++open;
      } else if (shard_delta < 0) {
        if (shards > 0) --shards;
        if (open > 0) --open;
      }
      control->publish(objects, shards, started_at);
    }
  }

  // Read again after the listing, so the index's age counts from its completion and not from the
  // start of the run.
  const std::int64_t t = platform::unix_seconds();
  const auto remembered = static_cast<std::int64_t>(objects);
  auto finish_reply = finish_job(database, ns, gen, t, listed == Listed::Completed);
  auto finished = co_await finish_reply.result();
  if (!finished) co_return Failed{finished.error().full(), remembered};
  if (!*finished) {
    if (listed == Listed::Cancelled) co_return Interrupted{remembered};
    co_return Failed{failure, remembered};
  }
  // The outcome reports the rows counted in the database; the running counter serves only for
  // progress and for runs that did not complete.
  const std::int64_t count = **finished;

  // A cancel from here on skips the trash and cuts the totals short, but the outcome remains
  // Completed because the index is already finished.
  if (!control->cancelled()) {
    auto removal = delete_trash(io, ns, trash.take_candidates());
    co_await std::move(removal);
  }

  const bool exact = co_await rebuild_totals(database, ns, *control);
  co_return Completed{t, count, exact};
}

asio::awaitable<RunOutcome> index_namespace(db::Database database, std::int64_t ns, storage::StorageClient client,
                                            std::shared_ptr<IndexProgress> progress, CancelFlag cancel,
                                            std::vector<std::string> trash_folders) {
  auto io = storage_io(std::move(client), std::move(trash_folders));
  auto control = std::make_shared<FlagControl>(std::move(progress), std::move(cancel));
  auto run = index_with(std::move(database), ns, std::move(io), std::move(control));
  co_return co_await std::move(run);
}

}  // namespace orvo::indexer
