#include "migration/execution.h"

#include <limits>
#include <memory>
#include <utility>

#include "db/open.h"
#include "jobs/migration_jobs.h"
#include "migrate/load.h"
#include "migration/page.h"
#include "migration/seams.h"
#include "workspace_model/workspace.h"

namespace orvo::migration::execution {

namespace {

constexpr std::chrono::milliseconds kRepeatTick{200};

SharedText run_text(std::string_view s) { return std::make_shared<const std::string>(s); }

std::string end_text(const Result<migrate::RunOutcome>& r) {
  if (!r) return r.error().full();
  switch (*r) {
    case migrate::RunOutcome::Copied: return "复制已结束";
    case migrate::RunOutcome::Paused: return "已暂停";
    case migrate::RunOutcome::Cancelled: return "已取消";
    case migrate::RunOutcome::Blocked: return "遇到已存在的对象，已停止";
  }
  return "已中断，可以继续";
}

bool same_run(const std::optional<ActiveRun>& active, const migrate::RunControl& control) {
  return active && active->control.pause == control.pause;
}

// One run of one job, from the keep-awake handshake to its report. Each
// step that waits hands itself to the callback that continues it; when the
// workspace is gone at a step, the chain ends there and everything it
// holds (the keep-awake guard last of all) goes with it.
class RunTask : public std::enable_shared_from_this<RunTask> {
 public:
  RunTask(ui::WeakHandle<workspace_model::Workspace> w, std::int64_t job, bool final, migrate::RunControl control,
          migrate::SharedFlag stop_repeat)
      : workspace_(std::move(w)), job_(job), final_(final), control_(std::move(control)),
        stop_repeat_(std::move(stop_repeat)) {}

  void start() {
    const Seams& s = seams();
    guard_ = s.keep_awake ? s.keep_awake() : platform::start_keep_awake();
    const db::OpenSlot* slot = s.slot;
    const auto limit = s.db_wait;
    auto reply = runtime::run_on_core([slot, limit]() -> boost::asio::awaitable<Result<std::optional<db::Database>>> {
      auto ready = slot ? db::wait_ready(*slot, limit) : db::wait_ready(limit);
      std::optional<db::Database> database = co_await std::move(ready);
      co_return Result<std::optional<db::Database>>(std::move(database));
    });
    await(std::move(reply), [](RunTask& t, Result<std::optional<db::Database>> r) {
      if (!r || !*r) return t.fail(std::string(kNoDatabase));
      t.db_ = std::move(**r);
      t.load();
    });
  }

 private:
  // Continues with `next(task, result)` on the UI thread while the
  // workspace lives.
  template <class T, class Next>
  void await(runtime::JobReply<T> reply, Next next) {
    ui::await_reply(workspace_, reply.take_receiver(),
                    [me = shared_from_this(), next = std::move(next)](workspace_model::Workspace&,
                                                                      std::optional<Result<T>> v) mutable {
                      next(*me, runtime::job_result(std::move(v)));
                    })
        .detach();
  }

  void load() {
    auto reply = runtime::run_on_core([db = *db_, id = job_] { return migrate::load_job(db, id); });
    await(std::move(reply), [](RunTask& t, Result<migrate::Job> job) {
      // The load's own text, so a job whose stored values do not read says why.
      if (!job) return t.fail(job.error().full());
      t.build(std::move(*job));
    });
  }

  // Building a client can read certificate files: off the UI thread.
  void build(migrate::Job job) {
    if (!final_) interval_ = job.options.delta_interval_secs;
    auto reply = runtime::run_on_core(
        [build = seams().stores, job = std::move(job)]() -> boost::asio::awaitable<Result<migrate::RunStores>> {
          co_return build ? build(job) : jobs::migration_stores(job);
        });
    await(std::move(reply), [](RunTask& t, Result<migrate::RunStores> stores) {
      if (!stores) return t.fail(std::string(kCannotConnect));
      t.stores_ = std::move(*stores);
      t.pass();
    });
  }

  void pass() {
    const Seams& s = seams();
    auto reply = s.pass ? s.pass(*stores_, *db_, job_, control_)
                        : runtime::run_on_core([stores = *stores_, db = *db_, id = job_, control = control_]() {
                            return jobs::migration_run(stores, db, id, control);
                          });
    await(std::move(reply), [](RunTask& t, Result<migrate::RunOutcome> r) {
      t.outcome_ = std::move(r);
      t.after_pass();
    });
  }

  bool stopping() const { return stop_repeat_->load() || control_.cancelled(); }

  void after_pass() {
    const bool finished = outcome_ && *outcome_ == migrate::RunOutcome::Copied;
    if (!interval_ || stopping() || !finished) return verify();
    const std::uint64_t d = std::max<std::uint64_t>(*interval_, 1);
    ticks_left_ = d > std::numeric_limits<std::uint64_t>::max() / 5 ? std::numeric_limits<std::uint64_t>::max() : d * 5;
    wait_tick();
  }

  // One 200 ms wait of the pause between passes; a raised flag ends the
  // pause at the next tick.
  void wait_tick() {
    self_ = shared_from_this();
    std::weak_ptr<RunTask> weak = self_;
    timer_ = ui::timers().start(kRepeatTick, [weak] {
      if (auto me = weak.lock()) {
        // Continued outside the tick: the timer goes with the next step.
        ui::detail::post_to_ui([me] { me->ticked(); });
      }
      return false;
    });
  }

  void ticked() {
    auto keep = std::move(self_);
    timer_.reset();
    if (!workspace_.alive()) return;
    if (stopping()) return verify();
    if (--ticks_left_ > 0) return wait_tick();
    const Seams& s = seams();
    auto reply = s.relist ? s.relist(*stores_, *db_, job_)
                          : runtime::run_on_core([stores = *stores_, db = *db_, id = job_]() {
                              return jobs::migration_list_source(stores, db, id);
                            });
    // A failed re-listing is no reason to stop: the next pass runs.
    await(std::move(reply), [](RunTask& t, Result<std::uint64_t>) { t.pass(); });
  }

  void verify() {
    // Only a final run whose pass finished verifies: a stopped or failed one
    // would read every target for a verdict that says nothing new, over the
    // end state the pass just wrote.
    const bool finished = outcome_ && *outcome_ == migrate::RunOutcome::Copied;
    if (!final_ || !finished) return report();
    const Seams& s = seams();
    auto reply = s.verify ? s.verify(*stores_, *db_, job_)
                          : runtime::run_on_core([stores = *stores_, db = *db_, id = job_]() {
                              return jobs::migration_verify(stores, db, id);
                            });
    await(std::move(reply), [](RunTask& t, Result<bool>) { t.report(); });
  }

  void report() {
    workspace_.update([&](workspace_model::Workspace& w) {
      MigrationPage& p = page(w);
      if (same_run(p.active_run, control_)) p.active_run.reset();
      p.notice = run_text(end_text(outcome_));
      reload_jobs(w);
      w.notify();
    });
  }

  void fail(std::string text) {
    workspace_.update([&](workspace_model::Workspace& w) {
      MigrationPage& p = page(w);
      if (same_run(p.active_run, control_)) p.active_run.reset();
      p.error = run_text(text);
      w.notify();
    });
  }

  ui::WeakHandle<workspace_model::Workspace> workspace_;
  std::int64_t job_;
  bool final_;
  migrate::RunControl control_;
  migrate::SharedFlag stop_repeat_;
  // Before the other held values, so it is released after them.
  std::optional<platform::AwakeGuard> guard_;
  std::optional<db::Database> db_;
  std::optional<migrate::RunStores> stores_;
  std::optional<std::uint64_t> interval_;
  Result<migrate::RunOutcome> outcome_ = orvo::fail(std::string("no pass ran"));
  std::uint64_t ticks_left_ = 0;
  ui::TimerHandle timer_;
  std::shared_ptr<RunTask> self_;
};

}  // namespace

void run_in_background(ui::WeakHandle<workspace_model::Workspace> w, std::int64_t job, bool final,
                       migrate::RunControl control, migrate::SharedFlag stop_repeat) {
  std::make_shared<RunTask>(std::move(w), job, final, std::move(control), std::move(stop_repeat))->start();
}

void start_run(workspace_model::Workspace& w, std::int64_t job, bool final) {
  MigrationPage& p = page(w);
  // A verification or retirement of this job is a task of its own.
  if (p.active_run || (p.busy && p.busy_job == job)) {
    p.error = run_text(kRunActive);
    w.notify();
    return;
  }
  p.error.reset();
  ActiveRun run;
  run.job = job;
  p.active_run = run;
  p.speed_sampled_at = ui::clock().now();
  p.speed_sampled_bytes = 0;
  p.speed = 0.0;
  run_in_background(ui::WeakHandle<workspace_model::Workspace>(w.shared_from_this()), job, final, run.control,
                    run.stop_repeat);
  w.notify();
}

void continue_run(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  if (!p.open_job) return;
  // The last action's lines go with it.
  p.notice.reset();
  start_run(w, *p.open_job, false);
}

}  // namespace orvo::migration::execution
