/*
 * Decides when index runs start and what follows them, returning commands instead of acting
 * itself. on_status handles the stored status and on_run_finished a run's outcome; both go through
 * start_run when a run is due at once, or schedule a timer. Raising a sequence number makes
 * earlier commands of that kind stale, and run_id does the same for outcomes.
 */
#include "indexer/state.h"

#include <algorithm>
#include <limits>

#include "log/log.h"
#include "platform/clock.h"
#include "search/registry.h"

namespace orvo::indexer {

namespace {

// Subtraction that saturates at the type's limits. With `then` at -10 and `now` 5 below the
// maximum, the true difference would overflow, so the maximum is returned.
std::int64_t age_of(std::int64_t now, std::int64_t then) {
  if (then < 0 && now > std::numeric_limits<std::int64_t>::max() + then) return std::numeric_limits<std::int64_t>::max();
  if (then > 0 && now < std::numeric_limits<std::int64_t>::min() + then) return std::numeric_limits<std::int64_t>::min();
  return now - then;
}

}  // namespace

// Seven earlier failures give 2 << 7 = 256 seconds; eight give 512, cut to 300. Capping the shift
// at 8 keeps it valid for any count.
std::chrono::seconds run_retry_delay(std::uint32_t failures_before) {
  const auto shift = std::min<std::uint32_t>(failures_before, 8);
  return std::min(std::chrono::seconds(std::int64_t{2} << shift), kMaxRunRetryDelay);
}

IndexerState::IndexerState(storage::StorageClient c, std::vector<std::string> trash)
    : client(std::move(c)),
      trash_folders(std::move(trash)),
      cancel(std::make_shared<std::atomic<bool>>(false)),
      progress(std::make_shared<IndexProgress>()),
      clock([] { return platform::unix_seconds(); }) {}

Commands IndexerState::request_totals() {
  if (!database || !ns) return {};
  ++totals_seq;
  retry_delay = kTotalsRetryDelay;
  return {RebuildTotals{database, totals_seq, *ns}};
}

Commands IndexerState::start_run() {
  // Raised before the guard, so pending retry and refresh timers go stale even when no run starts.
  ++retry_seq;
  ++refresh_seq;
  if (std::holds_alternative<RunRunning>(state) || !database || !ns) return {};
  // An earlier run keeps the old flag, which stays set. Clearing and reusing that flag would
  // revive a run that had not yet noticed its cancel.
  cancel->store(true);
  cancel = std::make_shared<std::atomic<bool>>(false);
  ++totals_seq;
  ++run_id;
  // A paused or failed run's count is carried over, so the display does not drop to zero before
  // the new run publishes.
  std::int64_t carried = 0;
  if (const auto* p = std::get_if<RunPaused>(&state)) carried = p->objects;
  if (const auto* f = std::get_if<RunFailed>(&state)) carried = f->objects;
  const std::int64_t now = clock();
  progress->objects.store(static_cast<std::uint64_t>(std::max<std::int64_t>(carried, 0)));
  progress->shards.store(1);
  progress->started_at.store(now);
  state = RunRunning{carried, 1, now};
  ++progress_seq;
  return {PollProgress{progress_seq, kProgressInterval}, Notify{},
          StartRun{database, client, progress, cancel, run_id, *ns, trash_folders}};
}

// An unfinished run is resumed whatever the index's age. Otherwise an index 1,600 seconds old is
// refreshed in 20,000 seconds, and a stale or absent one starts a run now.
Commands IndexerState::on_status(const Result<store::IndexStatus>& status) {
  bool resume = false;
  if (!status) {
    log::error("orvo::indexer", "failed to read index state: {}", status.error().full());
    state = RunIdle{};
    unfinished_run.reset();
  } else {
    indexed_at = status->indexed_at;
    if (status->run) {
      unfinished_run = status->run->gen;
      objects = 0;
      totals_exact = false;
      state = RunPaused{status->run->objects};
      resume = true;
    } else {
      unfinished_run.reset();
      objects = status->objects;
      totals_exact = status->totals_exact;
      state = RunIdle{};
    }
  }
  status_loaded = true;
  if (!resume && indexed_at) {
    const std::int64_t age = age_of(clock(), *indexed_at);
    if (age < kFreshSeconds) {
      Commands out;
      if (!totals_exact) out = request_totals();
      ++refresh_seq;
      out.push_back(Schedule{ScheduleKind::Refresh, refresh_seq, std::chrono::seconds(kFreshSeconds - age)});
      return out;
    }
  }
  return start_run();
}

Commands IndexerState::on_run_finished(const RunOutcome& outcome, std::uint64_t finished_run_id) {
  // The outcome of a superseded run must not overwrite the current run's state.
  if (finished_run_id != run_id) return {};
  if (const auto* done = std::get_if<Completed>(&outcome)) {
    failures = 0;
    state = RunIdle{};
    indexed_at = done->indexed_at;
    objects = done->objects;
    totals_exact = done->totals_exact;
    unfinished_run.reset();
    // Only a namespace someone searches has a slot to reload.
    if (ns) search::request_reload(*ns);
    Commands out;
    if (!totals_exact) out = request_totals();
    const std::int64_t age = age_of(clock(), done->indexed_at);
    if (age < kFreshSeconds) {
      ++refresh_seq;
      out.push_back(Schedule{ScheduleKind::Refresh, refresh_seq, std::chrono::seconds(kFreshSeconds - age)});
    } else {
      // Works only because the state was set to idle above; start_run refuses while it is Running.
      auto more = start_run();
      out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    out.push_back(AnnounceIndexChanged{});
    out.push_back(Notify{});
    return out;
  }
  if (const auto* stopped = std::get_if<Interrupted>(&outcome)) {
    // No timer is set, so the state stays paused until start_run is called again.
    state = RunPaused{stopped->objects};
    return {Notify{}};
  }
  const auto& failed = std::get<Failed>(outcome);
  state = RunFailed{failed.message, failed.objects};
  const std::uint32_t before = failures;
  // Stops at the maximum, since wrapping to 0 would bring back the shortest delay.
  if (failures != std::numeric_limits<std::uint32_t>::max()) ++failures;
  ++retry_seq;
  return {Schedule{ScheduleKind::Retry, retry_seq, run_retry_delay(before)}, Notify{}};
}

}  // namespace orvo::indexer
