#include "migrate/runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "listing/live.h"
#include "migrate/jobs.h"
#include "migrate/keys.h"
#include "migrate/list_source.h"
#include "migrate/load.h"
#include "migrate/metadata.h"
#include "migrate/read.h"
#include "migrate/task.h"
#include "platform/clock.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"
#include "runtime/steps.h"
#include "text/text.h"

namespace orvo::migrate {

namespace {
// File-local names of their own: a unity batch shares one anonymous
// namespace among the files of this folder.
namespace runner_local {

bool is_object_root(std::string_view root) { return !root.empty() && root.back() != '/'; }

bool raised(const SharedFlag& flag) { return flag->load(std::memory_order_relaxed); }

enum class StopReason { Running, Paused, Cancelled, Conflict };

// The job as its run first reads it. The caller built the run's clients
// from the job loaded with its keys; the run itself needs a side's keys
// only where its endpoint is blank (whether AWS_ENDPOINT_URL stands in
// depends on them), so only then is the credential store asked again: it
// can take a second to answer after the job's keys were written.
boost::asio::awaitable<Result<Job>> load(const db::Database& db, std::int64_t id) {
  auto reading = db_jobs::migration_load(db, id);
  Result<Job> row = co_await reading.result();
  if (!row) co_return row;
  const auto blank = [](const profiles::Profile& p) { return text::trim_white_space(p.endpoint).empty(); };
  if (!blank(row->source_profile) && !blank(row->target_profile)) co_return row;
  auto loading = load_job(db, id);
  co_return co_await std::move(loading);
}

// The job's row read again during its run, with the profiles of the run's
// first load: they do not change while it runs, and the credential store,
// which can take a second to answer after a write, stays off the run's
// path to its end.
boost::asio::awaitable<Result<Job>> reload(const db::Database& db, std::int64_t id, const Job& first) {
  profiles::Profile source = first.source_profile, target = first.target_profile;
  auto reading = db_jobs::migration_load(db, id);
  Result<Job> row = co_await reading.result();
  if (!row) co_return row;
  row->source_profile = std::move(source);
  row->target_profile = std::move(target);
  co_return row;
}

boost::asio::awaitable<Result<void>> await_reply(db::Reply<void> reply) {
  auto answer = reply.result();
  co_return co_await std::move(answer);
}

boost::asio::awaitable<Result<std::optional<MigrationObject>>> fetch_pending(
    db::Database db, std::int64_t id, std::shared_ptr<const StartedIds> started) {
  auto reply = db_jobs::migration_next_unstarted(db, id, std::move(started));
  auto answer = reply.result();
  co_return co_await std::move(answer);
}

// The first listing: every root in the stored order, written in batches of
// kListedBatch. The cancel flag is read before each root and after each
// batch of a walk; what was appended before it is still written.
boost::asio::awaitable<Result<void>> list_first(const storage::StorageClient& source, const db::Database& db,
                                                const Job& job, const RunControl& control,
                                                std::atomic<std::uint64_t>& batches) {
  std::vector<ListedObject> batch;
  auto append = [&](ListedObject o) -> boost::asio::awaitable<Result<void>> {
    batch.push_back(std::move(o));
    if (batch.size() < kListedBatch) co_return Result<void>();
    auto writing = add_listed_objects(db, job.id, batch);
    Result<void> written = co_await std::move(writing);
    if (written) ++batches;
    co_return written;
  };
  bool stopped = false;
  for (const std::string& root : source_roots(job)) {
    if (control.cancel_raised()) break;
    if (is_object_root(root)) {
      auto stating = stat_listed_object(source, root);
      auto listed = co_await std::move(stating);
      if (!listed) co_return std::unexpected(std::move(listed.error()));
      if (!*listed) continue;  // a selected object that is gone is no error
      auto appending = append(std::move(**listed));
      if (auto r = co_await std::move(appending); !r) co_return r;
      continue;
    }
    // The overlap rule: the job's own copies under a target inside
    // this root are not the job's to copy.
    const std::optional<std::string> own = own_copies_prefix(job, root);
    listing::ListingReceiver walk = listing::spawn_sized_walk(source, listing_root(root));
    for (;;) {
      auto receiving = walk.next();
      std::optional<listing::Batch> entries = co_await std::move(receiving);
      if (!entries) break;
      if (!*entries) co_return std::unexpected(std::move(entries->error()));
      if (control.cancel_raised()) {
        stopped = true;
        break;
      }
      for (const Entry& e : **entries) {
        std::optional<ListedObject> o = listed_from_entry(root, e);
        if (!o) continue;
        if (own && o->key.starts_with(*own)) continue;
        auto appending = append(std::move(*o));
        if (auto r = co_await std::move(appending); !r) co_return r;
      }
    }
    if (stopped) break;
  }
  auto writing = add_listed_objects(db, job.id, batch);
  co_return co_await std::move(writing);
}

// The first listing as a task of its own beside the copy phase: the
// batches it has written, and `done` raised as it ends. Dropping it cancels
// the task.
struct FirstListing {
  std::shared_ptr<std::atomic<std::uint64_t>> batches = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  runtime::Task<Result<void>> task;
};

constexpr auto kListingPoll = std::chrono::milliseconds(10);

boost::asio::awaitable<Result<void>> list_beside(std::shared_ptr<std::atomic<bool>> done,
                                                 std::shared_ptr<std::atomic<std::uint64_t>> batches,
                                                 storage::StorageClient source, db::Database db, Job job,
                                                 RunControl control) {
  struct Raise {
    std::atomic<bool>& flag;
    ~Raise() { flag = true; }
  } raise{*done};
  auto listing_first = list_first(source, db, job, control, *batches);
  co_return co_await std::move(listing_first);
}

// A target holding more keys than this under the job's prefix is stat-ed
// key by key instead: the set would cost more memory than the stats save.
constexpr std::size_t kTargetKeysHeld = 200'000;

// Every key under the job's target prefix, listed once before the copies so
// that a target that is not there costs no stat, as a peer that compares
// listings works. None when the listing fails, is cancelled or holds more
// than kTargetKeysHeld keys: the copies then stat each target.
boost::asio::awaitable<std::shared_ptr<const std::unordered_set<std::string>>> list_target_keys(
    const storage::StorageClient& target, const Job& job, const RunControl& control) {
  std::shared_ptr<const std::unordered_set<std::string>> none;
  auto keys = std::make_shared<std::unordered_set<std::string>>();
  storage::ListOptions opts;
  opts.path = job.target_prefix;
  opts.recursive = true;
  storage::Lister lister = target.list(std::move(opts));
  for (;;) {
    auto stepping = lister.next();
    std::optional<Result<storage::ListedItem>> item = co_await std::move(stepping);
    if (!item) break;
    if (!*item || control.cancel_raised() || keys->size() >= kTargetKeysHeld) co_return none;
    keys->insert(std::move((*item)->path));
  }
  co_return keys;
}

// The end state and outcome of a run, the first reason that holds.
boost::asio::awaitable<Result<std::pair<std::string_view, RunOutcome>>> decide_end(const db::Database& db,
                                                                                   const RunControl& control,
                                                                                   StopReason reason,
                                                                                   const Job& reloaded) {
  using End = std::pair<std::string_view, RunOutcome>;
  if (control.cancel_raised()) co_return End{job_state::kCancelled, RunOutcome::Cancelled};
  if (reason == StopReason::Paused) co_return End{job_state::kPaused, RunOutcome::Paused};
  if (reason == StopReason::Cancelled) co_return End{job_state::kCancelled, RunOutcome::Cancelled};
  if (raised(control.pause)) co_return End{job_state::kPaused, RunOutcome::Paused};
  if (reason == StopReason::Conflict || raised(control.stop)) {
    co_return End{job_state::kBlocked, RunOutcome::Blocked};
  }
  auto counting = db_jobs::migration_count_state(db, reloaded.id);
  auto answer = counting.result();
  Result<std::uint64_t> pending = co_await std::move(answer);
  if (!pending) co_return std::unexpected(std::move(pending.error()));
  if (*pending > 0) co_return End{job_state::kPaused, RunOutcome::Paused};
  if (reloaded.failed_objects > 0) co_return End{job_state::kAttention, RunOutcome::Copied};
  co_return End{job_state::kCopied, RunOutcome::Copied};
}

// A fetched row waiting for a copy slot, with its source stat under way.
struct ReadAhead {
  MigrationObject row;
  std::shared_ptr<runtime::Task<Result<CopyMetadata>>> metadata;
};

std::shared_ptr<runtime::Task<Result<CopyMetadata>>> stat_ahead(const CopyContext& ctx, const MigrationObject& row) {
  return std::make_shared<runtime::Task<Result<CopyMetadata>>>(
      runtime::spawn([fallback = row.source_mtime, source = ctx.stores.source, key = row.key]() {
        return read_copy_metadata(fallback, source, key);
      }));
}

}  // namespace runner_local
}  // namespace

std::uint64_t run_concurrency(std::uint64_t stored) { return std::clamp<std::uint64_t>(stored, 1, kMaxConcurrency); }

boost::asio::awaitable<Result<RunOutcome>> run_job(RunStores stores, db::Database db, RunControl control,
                                                   std::int64_t job_id) {
  auto running = run_job(std::move(stores), std::move(db), std::move(control), job_id, RunSeams{});
  co_return co_await std::move(running);
}

boost::asio::awaitable<Result<RunOutcome>> run_job(RunStores stores, db::Database db, RunControl control,
                                                   std::int64_t job_id, RunSeams seams) {
  using namespace runner_local;
  // Start.
  auto loading = load(db, job_id);
  Result<Job> job = co_await std::move(loading);
  if (!job) co_return std::unexpected(std::move(job.error()));
  if (job->state == job_state::kRetired || job->state == job_state::kRetiring ||
      job->state == job_state::kCancelled) {
    co_return fail(fmt::format("任务状态是 {}，不能继续复制", job->state));
  }
  control.stop->store(false);
  auto marking = await_reply(db_jobs::migration_mark_job_running(db, job_id, platform::unix_seconds()));
  if (auto r = co_await std::move(marking); !r) co_return std::unexpected(std::move(r.error()));
  auto reloading = reload(db, job_id, *job);
  job = co_await std::move(reloading);
  if (!job) co_return std::unexpected(std::move(job.error()));

  // Known once per service and process. Asked before the source is listed:
  // where the two sides turn out to be one place, the listing must not meet
  // the probe's objects.
  std::optional<storage::CreateOnlySupport> create_only;
  if (job->options.conflict != ConflictPolicy::overwrite) {
    auto probing = stores.target.create_only_support(job->target_prefix);
    auto support = co_await std::move(probing);
    create_only = support ? *support : storage::CreateOnlySupport{};
  }

  // The first listing runs beside the copies: each batch it writes can be
  // copied while it lists on.
  std::optional<FirstListing> listing;
  if (!job->listed) {
    listing.emplace();
    listing->task = runtime::spawn(
        [done = listing->done, batches = listing->batches, source = stores.source, db, j = *job, control]() {
          return list_beside(done, batches, source, db, j, control);
        });
  } else {
    RunControl::publish_counts(control.progress, *job);
  }
  bool copies_started = false;
  std::uint64_t batches_fetched = 0;  // the listing's batches when a fetch last found none

  // The copy phase.
  const std::size_t limit = static_cast<std::size_t>(run_concurrency(job->options.concurrency));
  const ObjectFunction process = seams.process ? seams.process : ObjectFunction(process_object);
  const FetchFunction fetch = seams.fetch ? seams.fetch : FetchFunction(fetch_pending);
  CopyContext ctx = copy_context(std::move(stores), *job, control, Pacer(job->options.bandwidth_bps.value_or(0)),
                                 db, std::move(seams.tuning));
  ctx.read_for_stat = true;
  if (create_only) {
    auto listing = list_target_keys(ctx.stores.target, *job, control);
    ctx.target_keys = co_await std::move(listing);
    ctx.create_only = create_only;
  }
  auto started = std::make_shared<StartedIds>();
  runtime::TaskPool<CopyOutcome> flights;
  // Rows fetched while every copy slot is taken, each with its source stat
  // already under way, so that a slot that frees spends its time copying.
  // Only the production copy takes such a stat.
  std::deque<ReadAhead> ahead;
  const std::size_t look_ahead = seams.process ? 0 : limit;
  auto launch = [&](ReadAhead next) {
    started->insert(next.row.id);
    copies_started = true;
    CopyContext task_ctx = ctx;
    task_ctx.source_metadata = std::move(next.metadata);
    const std::int64_t object_id = next.row.id;
    flights.start(object_id, [process, row = std::move(next.row), task_ctx = std::move(task_ctx)]() {
      return process(row, task_ctx);
    });
  };
  StopReason reason = StopReason::Running;
  for (;;) {
    if (listing && *listing->done) {
      auto answering = listing->task.result();
      std::optional<Result<void>> listed = co_await std::move(answering);
      listing.reset();
      Result<void> r = listed ? std::move(*listed) : Result<void>(fail(runtime::job_cancelled()));
      if (r && !control.cancel_raised()) {
        auto marking_listed = await_reply(db_jobs::migration_mark_listed(db, job_id, platform::unix_seconds()));
        r = co_await std::move(marking_listed);
      }
      if (!r) {
        auto cancelling = flights.cancel_all();
        co_await std::move(cancelling);
        co_return std::unexpected(std::move(r.error()));
      }
      // Cancelled while listing, before any copy: nothing to recount.
      if (control.cancel_raised() && !copies_started) {
        auto ending = write_final_state(db, job_id, std::string(job_state::kCancelled), RunOutcome::Cancelled);
        co_return co_await std::move(ending);
      }
      auto again = reload(db, job_id, *job);
      auto listed_job = co_await std::move(again);
      if (!listed_job) co_return std::unexpected(std::move(listed_job.error()));
      RunControl::publish_counts(control.progress, *listed_job);
    }
    const bool launching = reason == StopReason::Running && !raised(control.pause) && !control.cancel_raised() &&
                           !raised(control.stop);
    // Rows read ahead but not started stay pending for the next run.
    if (!launching) ahead.clear();
    if (launching && flights.size() < limit && !ahead.empty()) {
      launch(std::move(ahead.front()));
      ahead.pop_front();
      continue;
    }
    // While the listing goes on, only a batch written since the last fetch
    // that found none can hold a row to copy.
    const std::uint64_t batches = listing ? listing->batches->load() : 0;
    if (launching && flights.size() + ahead.size() < limit + look_ahead && (!listing || batches > batches_fetched)) {
      auto fetching = fetch(db, job_id, started);
      Result<std::optional<MigrationObject>> next = co_await std::move(fetching);
      if (!next) {
        auto cancelling = flights.cancel_all();
        co_await std::move(cancelling);
        co_return std::unexpected(std::move(next.error()));
      }
      if (*next) {
        ReadAhead row{std::move(**next), nullptr};
        if (flights.size() < limit) {
          launch(std::move(row));
          continue;
        }
        started->insert(row.row.id);
        if (stats_source_first(ctx, row.row)) row.metadata = stat_ahead(ctx, row.row);
        ahead.push_back(std::move(row));
        continue;
      }
      batches_fetched = batches;
    }
    // Rows may still come from the listing: look again shortly, or when a
    // copy ends.
    if (listing && flights.empty()) {
      auto sleeping = runtime::sleep_for(kListingPoll);
      co_await std::move(sleeping);
      continue;
    }
    if (flights.empty()) break;
    auto waiting = flights.next();
    std::optional<runtime::TaskPool<CopyOutcome>::Done> done = co_await std::move(waiting);
    if (!done) {
      // The runner's own task is being dropped.
      auto cancelling = flights.cancel_all();
      co_await std::move(cancelling);
      co_return fail(runtime::job_cancelled());
    }
    // A task that panicked or was cancelled (no value) changes nothing.
    if (done->value == CopyOutcome::Blocked) {
      control.stop->store(true);
      reason = StopReason::Conflict;
    }
    if (control.cancel_raised()) {
      reason = StopReason::Cancelled;
    } else if (raised(control.pause) && reason == StopReason::Running) {
      reason = StopReason::Paused;
    }
  }

  // The end.
  auto recounting = await_reply(db_jobs::migration_counters(db, job_id, platform::unix_seconds()));
  if (auto r = co_await std::move(recounting); !r) co_return std::unexpected(std::move(r.error()));
  auto last = reload(db, job_id, *job);
  job = co_await std::move(last);
  if (!job) co_return std::unexpected(std::move(job.error()));
  RunControl::publish_counts(control.progress, *job);
  auto deciding = decide_end(db, control, reason, *job);
  auto end = co_await std::move(deciding);
  if (!end) co_return std::unexpected(std::move(end.error()));
  auto ending = write_final_state(db, job_id, std::string(end->first), end->second);
  co_return co_await std::move(ending);
}

}  // namespace orvo::migrate
