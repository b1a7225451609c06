/*
 * Carries out the job view's actions. A handler checks the page, clears the old lines and copies
 * the seams and the job id on the UI thread; a coroutine on the core runtime then does the slow
 * work, and ops_apply brings its answer back into a workspace update. The page's active_run and
 * busy fields are shared state, which start_run and several handlers consult before starting work.
 * Syncs go on from a successful listing into start_run, a final one first waiting until the active
 * run is gone.
 */
#include "migration/operations.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <QCoreApplication>
#include <QMetaObject>

#include "db/open.h"
#include "framework/path_picker.h"
#include "framework/task.h"
#include "framework/timers.h"
#include "jobs/migration_action_jobs.h"
#include "jobs/migration_jobs.h"
#include "migrate/jobs.h"
#include "migrate/copy.h"
#include "migrate/list_source.h"
#include "migrate/load.h"
#include "migrate/retry.h"
#include "migrate/s3.h"
#include "migration/execution.h"
#include "migration/page.h"
#include "migration/seams.h"
#include "migration/view.h"
#include "objects/connect.h"
#include "platform/clock.h"
#include "platform/known_folders.h"
#include "runtime/run_on_core.h"
#include "workspace_model/workspace.h"

namespace orvo::migration::execution {

namespace {

using Weak = ui::WeakHandle<workspace_model::Workspace>;

// The final sync notices the end of a run at the next tick, so about 200 ms late at worst.
constexpr std::chrono::milliseconds kFinalSyncPoll{200};

// shared_from_this needs a workspace that is already owned by a shared_ptr, so the handlers cannot
// run from its constructor.
Weak ops_weak(workspace_model::Workspace& w) { return Weak(w.shared_from_this()); }

// Sets one line and leaves the other alone; without ops_fresh_lines beforehand, an old error could
// stay beside a new notice.
void ops_notice(MigrationPage& p, std::string text) { p.notice = std::make_shared<const std::string>(std::move(text)); }
void ops_error(MigrationPage& p, std::string text) { p.error = std::make_shared<const std::string>(std::move(text)); }
// A new action: the lines of the last one go, so only its own result shows.
void ops_fresh_lines(MigrationPage& p) {
  p.notice.reset();
  p.error.reset();
}

// The database as the page's tasks reach it; the seams are read on the UI
// thread and carried over.
boost::asio::awaitable<std::optional<db::Database>> ops_database(Seams s) {
  // The seams come in by value: the coroutine suspends below, and a reference into the caller
  // could be dead when it resumes.
  auto waiting = s.slot ? db::wait_ready(*s.slot, s.db_wait) : db::wait_ready(s.db_wait);
  std::optional<db::Database> database = co_await std::move(waiting);
  co_return database;
}

// The job's stores as a run builds them.
Result<migrate::RunStores> ops_stores(const Seams& s, const migrate::Job& job) {
  // A store factory set in the seams wins over the real one; sync and verification both come
  // through here, so they see the same stores for a job.
  return s.stores ? s.stores(job) : jobs::migration_stores(job);
}

// Applies a job's answer inside an update of the workspace while it lives;
// the task runs on without a handle.
template <class T, class Apply>
void ops_apply(Weak weak, runtime::JobReply<T> reply, Apply apply) {
  // Detached, since no caller keeps a handle: the weak workspace handle alone decides whether the
  // answer is still applied.
  ui::await_reply(std::move(weak), reply.take_receiver(),
                  [apply = std::move(apply)](workspace_model::Workspace& w, std::optional<Result<T>> v) mutable {
                    // job_result folds a missing reply and a failed job into one Result, so
                    // `apply` has a single error case to handle.
                    apply(w, runtime::job_result(std::move(v)));
                  })
      .detach();
}

// --- Syncs -----------------------------------------------------------------

// The re-listing of a sync: how many objects it marked, none without a
// database, or the first failure (load, store, listing).
boost::asio::awaitable<Result<std::optional<std::uint64_t>>> sync_listing(Seams s, std::int64_t id) {
  using Out = Result<std::optional<std::uint64_t>>;
  auto opening = ops_database(s);
  std::optional<db::Database> database = co_await std::move(opening);
  // An empty optional means no database, which differs from a count of 0: with 0 marked objects
  // the run still starts, with an empty optional it does not.
  if (!database) co_return Out(std::optional<std::uint64_t>());
  auto loading = migrate::load_job(*database, id);
  Result<migrate::Job> job = co_await std::move(loading);
  if (!job) co_return Out(fail(std::move(job.error())));
  Result<migrate::RunStores> stores = ops_stores(s, *job);
  if (!stores) co_return Out(fail(std::move(stores.error())));
  auto listing = jobs::migration_list_source(std::move(*stores), *database, id);
  Result<std::uint64_t> marked = co_await std::move(listing);
  if (!marked) co_return Out(fail(std::move(marked.error())));
  co_return Out(std::optional<std::uint64_t>(*marked));
}

// Re-lists, then starts the run (final or not). A failure is shown and
// starts no run: a cut-over whose last listing failed must not end
// "verified" while the source holds objects never listed.
void sync_then_run(Weak weak, Seams s, std::int64_t id, bool final) {
  // The lambda's copies of `s` and `id` are copied again into the coroutine's by-value parameters,
  // so the coroutine does not depend on the lambda staying alive.
  auto reply = runtime::run_on_core([s, id] { return sync_listing(s, id); });
  ops_apply(std::move(weak), std::move(reply),
            [id, final](workspace_model::Workspace& w, Result<std::optional<std::uint64_t>> r) {
              // The page is looked up again when the answer arrives; a reference taken before the
              // listing could be stale by now.
              MigrationPage& p = page(w);
              if (!r) {
                ops_error(p, r.error().full());
                w.notify();
                return;
              }
              if (!*r) return;  // no database: nothing shown, no run
              // Set before start_run, which clears only the error line: the count stays visible
              // until the run's own report replaces the notice. If start_run refuses because
              // another run began meanwhile, the count and the refusal show together.
              if (!final) ops_notice(p, fmt::format(fmt::runtime(kMarked), **r));
              start_run(w, id, final);
            });
}

// Polls the page until no run is active, then goes on with the final sync;
// a workspace that is gone ends the wait and starts nothing.
void final_sync_wait(Weak weak, Seams s, std::int64_t id) {
  // The callback holds the holder and the holder holds the timer's handle, so the timer outlives
  // this function. That ring has to be broken by hand, which the queued reset does once the wait
  // is over.
  auto holder = std::make_shared<ui::TimerHandle>();
  *holder = ui::timers().start(kFinalSyncPoll, [weak, s, id, holder]() {
    // Stays false when the workspace is gone, because the update then never runs; `alive` is what
    // tells that case from a page whose run has ended.
    bool waiting = false;
    const bool alive = weak.update([&](workspace_model::Workspace& w) { waiting = page(w).active_run.has_value(); });
    if (alive && waiting) return true;
    // The handle is released on a later turn: not from inside its own tick.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [holder] { holder->reset(); }, Qt::QueuedConnection);
    // Reached once per wait, as the false returned below ends the timer. A run started between
    // this tick and the end of the listing is caught by start_run's own check.
    if (alive) sync_then_run(weak, s, id, true);
    return false;
  });
}

// --- Retry -----------------------------------------------------------------

boost::asio::awaitable<Result<std::optional<std::uint64_t>>> retry_writes(Seams s, std::int64_t id) {
  using Out = Result<std::optional<std::uint64_t>>;
  auto opening = ops_database(s);
  std::optional<db::Database> database = co_await std::move(opening);
  if (!database) co_return Out(std::optional<std::uint64_t>());
  // The requeue is refused for a retiring or retired job; that refusal comes back as an error and
  // skips the recount.
  auto requeue = db_jobs::migration_retry_failed_unless_retired(*database, id);
  Result<std::uint64_t> n = co_await requeue.result();
  if (!n) co_return Out(fail(std::move(n.error())));
  // The recount is a separate job after the requeue. If it fails, nothing here takes the requeue
  // back, although the caller is told of an error.
  auto recount = db_jobs::migration_refresh_counters(*database, id, platform::unix_seconds());
  Result<void> counted = co_await recount.result();
  if (!counted) co_return Out(fail(std::move(counted.error())));
  // The number returned is how many rows were requeued, not anything from the recount.
  co_return Out(std::optional<std::uint64_t>(*n));
}

// --- Export ----------------------------------------------------------------

boost::asio::awaitable<Result<bool>> export_to(Seams s, std::int64_t id, std::filesystem::path path) {
  auto opening = ops_database(s);
  std::optional<db::Database> database = co_await std::move(opening);
  // False stands for no database and true for a written file; a failed write travels as the error
  // instead.
  if (!database) co_return Result<bool>(false);
  auto writing = jobs::write_export_file(std::move(*database), id, std::move(path));
  Result<void> written = co_await std::move(writing);
  if (!written) co_return Result<bool>(fail(std::move(written.error())));
  co_return Result<bool>(true);
}

// --- Verification and retirement ---------------------------------------------

boost::asio::awaitable<Result<bool>> verify_flow(Seams s, std::int64_t id) {
  auto opening = ops_database(s);
  std::optional<db::Database> database = co_await std::move(opening);
  // Here a missing database has to be an error: a plain false would be read as a verification that
  // found differences, and the page would say so.
  if (!database) co_return Result<bool>(fail(CoreError(std::string(kNoDatabase))));
  auto loading = migrate::load_job(*database, id);
  Result<migrate::Job> job = co_await std::move(loading);
  if (!job) co_return Result<bool>(fail(std::move(job.error())));
  Result<migrate::RunStores> stores = ops_stores(s, *job);
  if (!stores) co_return Result<bool>(fail(std::move(stores.error())));
  auto pass = jobs::migration_verify(std::move(*stores), std::move(*database), id);
  Result<bool> verified = co_await std::move(pass);
  // Passes on three outcomes: an error when the check could not be done, false when the copies did
  // not pass, true when they did.
  co_return verified;
}

boost::asio::awaitable<Result<migrate::RetireCounts>> retire_flow(Seams s, std::int64_t id, std::string typed) {
  auto opening = ops_database(s);
  std::optional<db::Database> database = co_await std::move(opening);
  // An error again, not empty counts: with deleted, kept and target_kept all 0 the handler would
  // take the retirement for complete.
  if (!database) co_return Result<migrate::RetireCounts>(fail(CoreError(std::string(kNoDatabase))));
  auto loading = migrate::load_job(*database, id);
  Result<migrate::Job> job = co_await std::move(loading);
  if (!job) co_return Result<migrate::RetireCounts>(fail(std::move(job.error())));
  // Only a client for the source is built, straight from the job's source profile; the store
  // factory in the seams is not used on this path.
  Result<objects::Client> source = objects::connect(job->source_profile);
  if (!source) co_return Result<migrate::RetireCounts>(fail(std::move(source.error())));
  auto pass = jobs::migration_retire(std::move(*database), id, std::move(*source), std::move(typed));
  Result<migrate::RetireCounts> retired = co_await std::move(pass);
  co_return retired;
}

// The verification and retirement replies call this before they look at the result, so a failure
// also releases the page. Were it skipped, retirement would stay blocked and start_run would keep
// refusing this job.
void ops_end_busy(MigrationPage& p) {
  p.busy = false;
  p.busy_job.reset();
}

}  // namespace

// Does not look for an active run: the listing goes ahead, and only start_run afterwards refuses
// when a run is active at that point.
void on_incremental_sync(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  if (!p.open_job) return;
  ops_fresh_lines(p);
  sync_then_run(ops_weak(w), seams(), *p.open_job, false);
}

void on_final_sync(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  if (p.active_run) {
    // Two flags for two phases of a run: stop_repeat ends the waiting between passes at its next
    // tick, while pause reaches the pass under way through the control it was given. Both are
    // shared with the run task, so storing here is enough.
    p.active_run->stop_repeat->store(true);
    p.active_run->control.pause->store(true);
  }
  if (!p.open_job) return;
  ops_fresh_lines(p);
  w.notify();
  // Raising the flags does not clear active_run; the run task does that when it reports or fails.
  // With a run present, the listing must therefore wait, or start_run would refuse the final run.
  if (!p.active_run) {
    sync_then_run(ops_weak(w), seams(), *p.open_job, true);
    return;
  }
  final_sync_wait(ops_weak(w), seams(), *p.open_job);
}

void on_retry_failed(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  if (!p.open_job) return;
  ops_fresh_lines(p);
  w.notify();
  const Seams s = seams();
  const std::int64_t id = *p.open_job;
  auto reply = runtime::run_on_core([s, id] { return retry_writes(s, id); });
  ops_apply(ops_weak(w), std::move(reply), [](workspace_model::Workspace& ws, Result<std::optional<std::uint64_t>> r) {
    MigrationPage& page_now = page(ws);
    // The outer test is for failure, the inner one for a missing database; an error has no inner
    // value, so `r` has to be tested first.
    if (r && !*r) return;  // no database: nothing changes, no reload
    if (r) {
      ops_notice(page_now, fmt::format(fmt::runtime(kRequeued), **r));
    } else {
      ops_error(page_now, r.error().full());
    }
    // Reloads after an error too, because the rows may have been requeued before the recount
    // failed.
    reload_jobs(ws);
    ws.notify();
  });
}

void on_export_csv(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  if (!p.open_job) return;
  ops_fresh_lines(p);
  w.notify();
  const Seams s = seams();
  const std::int64_t id = *p.open_job;
  ui::SavePathReply chosen = ui::pick_save_path(w.windows.main_window.data(), platform::temp_dir(),
                                                fmt::format(fmt::runtime(kExportName), id));
  // One weak handle serves both waits, the file dialog's and the export's; the workspace can go
  // away during either.
  Weak weak = ops_weak(w);
  ui::await_reply(weak, std::move(chosen),
                  [weak, s, id](workspace_model::Workspace&, std::optional<std::filesystem::path> path) {
                    if (!path) return;  // cancelled: nothing written, nothing shown
                    // The job id was fixed at the click, so opening another job while the dialog
                    // is up does not change what is exported.
                    auto reply = runtime::run_on_core([s, id, path = std::move(*path)] { return export_to(s, id, path); });
                    ops_apply(weak, std::move(reply), [](workspace_model::Workspace& ws, Result<bool> r) {
                      MigrationPage& page_now = page(ws);
                      if (r && !*r) return;  // no database
                      if (r) {
                        ops_notice(page_now, std::string(kExported));
                      } else {
                        ops_error(page_now, r.error().full());
                      }
                      ws.notify();
                    });
                  })
      .detach();
}

void on_verify(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  if (!p.open_job) return;
  const std::int64_t id = *p.open_job;
  ops_fresh_lines(p);
  // Beside a run of the same job, the verdict and the run's end state would
  // overwrite each other while rows keep changing.
  if (p.active_run && p.active_run->job == id) {
    ops_error(p, std::string(kRunActive));
    w.notify();
    return;
  }
  // busy_job keeps start_run off this job only: while job 7 is being verified, a run of 7 is
  // refused and a run of 8 is not. Retirement is refused for any job as long as busy is set.
  p.busy = true;
  p.busy_job = id;
  const Seams s = seams();
  auto reply = runtime::run_on_core([s, id] { return verify_flow(s, id); });
  ops_apply(ops_weak(w), std::move(reply), [](workspace_model::Workspace& ws, Result<bool> r) {
    MigrationPage& page_now = page(ws);
    ops_end_busy(page_now);
    // A verdict of false is a completed check, so it has its own text, though it uses the error
    // line like a failure does.
    if (!r) {
      ops_error(page_now, r.error().full());
    } else if (*r) {
      ops_notice(page_now, std::string(kVerified));
    } else {
      ops_error(page_now, std::string(kVerifyFailed));
    }
    reload_jobs(ws);
    ws.notify();
  });
  w.notify();
}

void on_retire_confirmed(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  // Stricter than verification: any active run blocks retirement, including one of another job,
  // and so does any busy work.
  if (p.busy || p.active_run || !p.open_job) return;
  const std::int64_t id = *p.open_job;
  ops_fresh_lines(p);
  p.busy = true;
  p.busy_job = id;
  // Read now, on the UI thread, because the input is a widget and the coroutine runs elsewhere;
  // later typing does not alter the confirmation sent.
  std::string typed = p.retire_input ? p.retire_input->text() : std::string();
  const Seams s = seams();
  auto reply = runtime::run_on_core([s, id, typed = std::move(typed)] { return retire_flow(s, id, typed); });
  ops_apply(ops_weak(w), std::move(reply), [](workspace_model::Workspace& ws, Result<migrate::RetireCounts> r) {
    MigrationPage& page_now = page(ws);
    ops_end_busy(page_now);
    // Done: the typed name goes, so another click asks for it again.
    if (r && page_now.retire_input) page_now.retire_input->set_text(std::string_view());
    // target_kept is tested before kept: with deleted 5, kept 0 and target_kept 3, the kept == 0
    // branch would otherwise announce a full retirement while 3 sources remain.
    if (!r) {
      ops_error(page_now, r.error().full());
    } else if (r->target_kept > 0) {
      ops_error(page_now, fmt::format(fmt::runtime(kRetiredTargetKept), r->deleted, r->kept, r->target_kept));
    } else if (r->kept == 0) {
      ops_notice(page_now, std::string(kRetired));
    } else {
      ops_notice(page_now, fmt::format(fmt::runtime(kRetiredKept), r->deleted, r->kept));
    }
    reload_jobs(ws);
    ws.notify();
  });
  w.notify();
}

void install_operations() {
  // The actions are shared by reference, and each is filled only when empty, so calling this again
  // replaces nothing.
  view::JobActions& a = view::job_actions();
  if (!a.incremental_sync) a.incremental_sync = on_incremental_sync;
  if (!a.final_sync) a.final_sync = on_final_sync;
  if (!a.verify) a.verify = on_verify;
  if (!a.retry_failed) a.retry_failed = on_retry_failed;
  if (!a.export_csv) a.export_csv = on_export_csv;
  if (!a.retire_confirmed) a.retire_confirmed = on_retire_confirmed;
}

}  // namespace orvo::migration::execution
