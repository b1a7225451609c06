/*
 * Turns the commands that the index state returns into UI tasks: runs, timers, progress polls and
 * folder-totals steps. Run outcomes, the status read and due schedules go back into the state, and
 * the commands this yields pass through `apply` again, so that loop drives indexing. Tasks carry a
 * run id or sequence number, which is compared with the state's current one, so an answer that
 * comes late changes nothing. They reach the indexer through weak handles and do not keep it
 * alive.
 */
#include "indexing/indexer.h"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "format/format.h"
#include "log/log.h"
#include "runtime/run_on_core.h"
#include "store/index_jobs.h"
#include "store/totals_rebuild.h"
#include "workspace/workspace_fs.h"

namespace orvo::indexing {

namespace {

using Weak = ui::WeakHandle<Indexer>;

void start_run_task(Indexer& x, StartRun args);
void start_schedule(Indexer& x, Schedule s);
void start_progress(Indexer& x, PollProgress p);
void totals_task(Weak weak, db::Database database, std::uint64_t seq, std::int64_t ns);

// Rounds up, so a timer does not fire before its delay is over: 1.2 ms becomes 2 ms, and a delay
// above zero does not shrink to 0 ms.
std::chrono::milliseconds as_ms(std::chrono::nanoseconds d) {
  return std::chrono::ceil<std::chrono::milliseconds>(d);
}

using Folders = std::vector<std::string>;

// Takes the source by value, so the coroutine owns it while the pool works. An empty optional
// means the job was cancelled and becomes an error, which `start_run_task` treats like a failed
// read.
boost::asio::awaitable<Result<Folders>> read_trash_folders(std::function<Folders()> source) {
  std::optional<Folders> folders = co_await runtime::run_blocking(std::move(source));
  if (!folders) co_return Result<Folders>(fail(runtime::kJobCancelled));
  Result<Folders> out = std::move(*folders);
  co_return out;
}

// Without a folder source the run starts at once. With one, the folders are read first and the run
// starts in the reply, which holds `args` until then.
void start_run_task(Indexer& x, StartRun args) {
  if (!x.trash_folders_source) {
    x.watch_run(spawn_index_run(std::move(args)));
    return;
  }
  // The job gets its own copy of the source, so it does not touch the indexer, which may go away
  // meanwhile.
  auto reply = runtime::run_on_core([source = x.trash_folders_source] { return read_trash_folders(source); });
  ui::await_reply(Weak(x.shared_from_this()), reply.take_receiver(),
                  [args = std::move(args)](Indexer& y, std::optional<Result<Folders>> folders) mutable {
                    // A later start or a release while agent.json was read owns the run now.
                    if (args.run_id != y.state.run_id || args.cancel->load()) return;
                    // If the read failed or gave no answer, the folders of the last good read stay
                    // and the run starts with them.
                    if (folders && *folders) y.state.trash_folders = std::move(**folders);
                    args.trash_folders = y.state.trash_folders;
                    y.watch_run(spawn_index_run(std::move(args)));
                  })
      .detach();
}

// The schedule task's check when its time has come.
void schedule_fires(Indexer& x, ScheduleKind kind, std::uint64_t seq) {
  // Stays empty when the schedule is out of date, and `apply` then has nothing to do. A retry
  // counts only while the state is still failed and a refresh only while it is idle, so a timer
  // that comes due after a run was started by other means does not start a second one.
  Commands out;
  if (kind == ScheduleKind::Retry) {
    if (seq == x.state.retry_seq && std::holds_alternative<RunFailed>(x.state.state)) out = x.state.start_run();
  } else {
    if (seq == x.state.refresh_seq && std::holds_alternative<RunIdle>(x.state.state)) out = x.state.start_run();
  }
  x.apply(std::move(out));
}

// Both ways of firing share one closure, which goes through the weak handle, so a schedule that
// outlives the indexer does nothing.
void start_schedule(Indexer& x, Schedule s) {
  Weak weak(x.shared_from_this());
  auto fire = [weak, kind = s.kind, seq = s.seq] {
    weak.update([&](Indexer& y) { schedule_fires(y, kind, seq); });
  };
  // Left empty for a zero delay, yet still stored in the slot below, which drops an older timer of
  // the same kind.
  ui::TimerHandle timer;
  if (s.delay.count() == 0) {
    // No timer: the check runs right after this update.
    ui::defer(std::move(fire));
  } else {
    // Returning false makes this a single shot.
    timer = ui::timers().start(as_ms(s.delay), [fire = std::move(fire)] {
      fire();
      return false;
    });
  }
  (s.kind == ScheduleKind::Retry ? x.retry_slot : x.refresh_slot) = std::move(timer);
}

// Copies the counters that the run advances into the Running state, where `status_line` reads
// them. The poll is bound to `progress_seq`, so a newer poll or the end of the run stops this one
// at its next tick.
void start_progress(Indexer& x, PollProgress p) {
  Weak weak(x.shared_from_this());
  x.progress_slot = ui::timers().start(as_ms(p.interval), [weak, seq = p.seq] {
    // Stays false when the indexer is gone, the number is old or no run is going, and the timer
    // then ends.
    bool again = false;
    weak.update([&](Indexer& y) {
      auto* running = std::get_if<RunRunning>(&y.state.state);
      if (seq != y.state.progress_seq || running == nullptr) return;
      running->objects = static_cast<std::int64_t>(y.state.progress->objects.load());
      running->shards = y.state.progress->shards.load();
      running->started_at = y.state.progress->started_at.load();
      y.notify();
      again = true;
    });
    return again;
  });
}

// Ends one pass over the totals. After an inexact pass with no run going, the next pass waits
// `retry_delay`, which then doubles up to `kMaxTotalsDelay`: from 200 s the waits are 200, 400,
// 600 and 600 s. An exact pass, or one that ends while a run is going, leaves `wait` at zero and
// plans no further pass.
void totals_pass_done(Weak weak, db::Database database, std::uint64_t seq, std::int64_t ns, bool exact) {
  std::chrono::seconds wait{0};
  const bool current = weak.update([&](Indexer& x) {
    if (x.state.totals_seq != seq) return;
    x.state.totals_exact = exact;
    if (!exact && !std::holds_alternative<RunRunning>(x.state.state)) {
      wait = x.state.retry_delay;
      x.state.retry_delay = std::min(x.state.retry_delay * 2, std::chrono::seconds(kMaxTotalsDelay));
    }
    // Sent after inexact passes too; `totals_exact` is set before it, so listeners find the new
    // value.
    x.emit(IndexerEvent::TotalsChanged);
    x.notify();
    if (wait.count() == 0) return;
    // The next pass keeps the same `seq`, so if a newer rebuild has been asked for by then,
    // `totals_task` returns at its first check.
    x.totals_wait = ui::timers().start(wait, [weak, database, seq, ns] {
      totals_task(weak, database, seq, ns);
      return false;
    });
  });
  (void)current;
}

// Runs one step as a job of its own and calls itself from the reply until a step reports that it
// is done. The number is checked before each step, so a newer rebuild stops the old chain between
// steps. The strong handle lasts only for this call; the reply captures the weak one.
void totals_task(Weak weak, db::Database database, std::uint64_t seq, std::int64_t ns) {
  auto strong = weak.upgrade();
  if (!strong || strong->state.totals_seq != seq) return;
  auto reply = store::rebuild_totals_step_job(database, ns);
  ui::await_reply(strong.get(), std::move(reply),
                  [weak, database, seq, ns](Indexer&, Result<store::TotalsStep> step) {
                    if (step && !step->done) {
                      totals_task(weak, database, seq, ns);
                      return;
                    }
                    // A failed step counts as an inexact pass, so it is logged and gets the same
                    // growing wait instead of ending the upkeep.
                    bool exact = false;
                    if (!step) {
                      log::warn(kLogTarget, "folder totals were not rebuilt: {}", step.error().full());
                    } else {
                      exact = step->exact;
                    }
                    totals_pass_done(weak, database, seq, ns, exact);
                  })
      .detach();
}

}  // namespace

// A state that is not running, paused or failed gets the idle text; the age is left out while
// `indexed_at` is unset. Running and paused show the count held in their own state, idle the one
// in `s.objects`.
std::string status_line(const IndexerState& s, std::int64_t now) {
  if (const auto* r = std::get_if<RunRunning>(&s.state)) return fmt::format("索引中 {} 项 · {} 分片", r->objects, r->shards);
  if (const auto* p = std::get_if<RunPaused>(&s.state)) return fmt::format("索引暂停 {} 项", p->objects);
  if (const auto* f = std::get_if<RunFailed>(&s.state)) return "索引失败，稍后重试：" + f->message;
  std::string out = fmt::format("索引 {} 项", s.objects);
  if (s.indexed_at) out += " · " + format::relative_time(*s.indexed_at, now);
  return out;
}

Indexer::Indexer(objects::Client client, std::vector<std::string> trash_folders)
    : state(std::move(client), std::move(trash_folders)) {}

Indexer::~Indexer() {
  // The run goes on without us otherwise; the slots cancel the rest.
  if (state.cancel) state.cancel->store(true);
}

// Reads the trash folders once on the calling thread, so the state has a list to fall back on if a
// later read fails. The source is called before it is moved into the field. An empty identity
// leaves the source unset, and `start_run_task` then skips the read.
ui::Handle<Indexer> Indexer::create(objects::Client client, std::string identity) {
  if (identity.empty()) return ui::Handle<Indexer>(new Indexer(std::move(client), {}));
  auto source = [identity = std::move(identity)] { return workspace::configured_trash_folders(identity); };
  ui::Handle<Indexer> x(new Indexer(std::move(client), source()));
  x->trash_folders_source = std::move(source);
  return x;
}

// Each command is moved from as it is carried out. A command type added to the variant needs a
// branch here: one without it is passed over with no compile error.
void Indexer::apply(Commands commands) {
  for (auto& command : commands) {
    std::visit(
        [&](auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, Notify>) {
            notify();
          } else if constexpr (std::is_same_v<C, AnnounceIndexChanged>) {
            emit(IndexerEvent::IndexChanged);
          } else if constexpr (std::is_same_v<C, StartRun>) {
            start_run_task(*this, std::move(c));
          } else if constexpr (std::is_same_v<C, Schedule>) {
            start_schedule(*this, c);
          } else if constexpr (std::is_same_v<C, PollProgress>) {
            start_progress(*this, c);
          } else if constexpr (std::is_same_v<C, RebuildTotals>) {
            // The waiting task, if any, is superseded by this one.
            totals_wait.reset();
            totals_task(Weak(shared_from_this()), std::move(c.database), c.seq, c.ns);
          }
        },
        command);
  }
}

// Keeps this run's own counters, so a run that ends without an outcome reports its own count even
// if `state.progress` points to another run's by then. The id goes along to `on_run_finished`, so
// the state can tell which run ended.
void Indexer::watch_run(SpawnedRun run) {
  const std::uint64_t id = run.run_id;
  std::shared_ptr<IndexProgress> progress = state.progress;
  run_slot = ui::await_reply(
      this, std::move(run.outcome), [id, progress](Indexer& in, std::optional<RunOutcome> outcome) {
        // A run that ended without an outcome failed: left Running, no run
        // would ever start again and the poll would go on for good.
        RunOutcome result = outcome ? std::move(*outcome)
                                    : RunOutcome(Failed{std::string(kRunEndedAbnormally),
                                                        static_cast<std::int64_t>(progress->objects.load())});
        ui::update(in, [&](Indexer& y) { y.apply(y.state.on_run_finished(result, id)); });
      });
}

// The status goes to `on_status` whether it was read or failed, and the commands that come back
// begin the indexing. The extra `notify` redraws the browser even when none of them asks for it.
void Indexer::attach(db::Database database, std::int64_t ns) {
  state.database = database;
  state.ns = ns;
  auto reply = db_jobs::index_status(database, ns);
  ui::await_reply(this, std::move(reply), [](Indexer& x, Result<store::IndexStatus> status) {
    ui::update(x, [&](Indexer& y) {
      y.apply(y.state.on_status(status));
      y.notify();
    });
  }).detach();
}

}  // namespace orvo::indexing
