/*
 * Builds the migration page's state on first use, reloads its jobs from the database and samples
 * the copying speed. reload_jobs spawns page_fetch, and page_apply_reload puts what it read into
 * the page in one update. A job stored as running without being the page's active run counts as
 * interrupted; this is tested while reading and again when applying, each time against the run
 * known at that moment.
 */
#include "migration/page.h"

#include <cmath>
#include <limits>

#include "db/open.h"
#include "format/format.h"
#include "migrate/jobs.h"
#include "migrate/load.h"
#include "migrate/records.h"
#include "migration/seams.h"
#include "migration/wizard.h"
#include "runtime/run_on_core.h"
#include "workspace_model/workspace.h"

namespace orvo::migration {

namespace {

// What one reload read; none of it when there was no database.
struct PageReload {
  bool database = false;
  // Keeps its own error, so a failed listing does not discard a job that was read.
  Result<std::vector<migrate::JobSummary>> jobs = std::vector<migrate::JobSummary>{};
  std::optional<migrate::Job> job;
};

// With job 7 active, a stored running state is normal for 7 and a leftover for 9. Without an
// active run, `running` is empty and equals no id, so every job stored as running is a leftover.
bool run_ended_unseen(const std::string& state, std::int64_t id, std::optional<std::int64_t> running) {
  return state == migrate::job_state::kRunning && running != id;
}

// `running`: the job whose run the page had when the reload started.
boost::asio::awaitable<Result<PageReload>> page_fetch(const db::OpenSlot* slot, std::chrono::milliseconds wait,
                                                      std::optional<std::int64_t> selection,
                                                      std::optional<std::int64_t> running) {
  PageReload out;
  auto ready = slot ? db::wait_ready(*slot, wait) : db::wait_ready(wait);
  std::optional<db::Database> database = co_await std::move(ready);
  if (!database) co_return Result<PageReload>(std::move(out));
  out.database = true;
  auto listed = migrate::list_jobs(*database);
  out.jobs = co_await std::move(listed);
  if (selection) {
    // The row alone: the page shows no keys, and the credential store,
    // slow to answer after a write, stays off the way to a run's end state.
    auto loaded = db_jobs::migration_load(*database, *selection);
    Result<migrate::Job> job = co_await loaded.result();
    // A run that never ended left the counters of its last recount: the
    // rows tell what was copied.
    if (job && run_ended_unseen(job->state, job->id, running)) {
      // A clock set before 1970 would give a negative time; 0 is used then.
      const std::int64_t now = std::max<std::int64_t>(format::now_unix(), 0);
      auto recount = db_jobs::migration_counters(*database, job->id, now);
      Result<void> counted = co_await recount.result();
      // A failed recount is not reported: the job from the first read is kept with its old
      // counters.
      if (counted) {
        auto again = db_jobs::migration_load(*database, *selection);
        job = co_await again.result();
      }
    }
    if (job) out.job = std::move(*job);
  }
  co_return Result<PageReload>(std::move(out));
}

void page_apply_reload(workspace_model::Workspace& w, std::optional<std::int64_t> selection, PageReload reload) {
  MigrationPage& p = page(w);
  // This runs inside the task's own completion, so the handle is let go, not dropped, which would
  // cancel it.
  p.reload_task.detach();
  if (!reload.database) return;
  // When the listing failed, the previous list stays on the page.
  if (reload.jobs) p.jobs = std::move(*reload.jobs);
  // If another job was opened meanwhile, the row read belongs to the old selection and is ignored.
  if (p.open_job == selection) p.loaded_job = std::move(reload.job);
  const std::optional<std::int64_t> running =
      p.active_run ? std::optional<std::int64_t>(p.active_run->job) : std::nullopt;
  p.interrupted.clear();
  for (const auto& j : p.jobs) {
    if (run_ended_unseen(j.state, j.id, running)) p.interrupted.insert(j.id);
  }
  // Tested apart from the list, which may be an older one that lacks this job.
  if (p.loaded_job && run_ended_unseen(p.loaded_job->state, p.loaded_job->id, running)) {
    p.interrupted.insert(p.loaded_job->id);
  }
  // The sidebar's entry shows from the first job the page knows of.
  if (!p.jobs.empty()) w.has_migrations = true;
  w.notify();
}

}  // namespace

void MigrationPage::open_wizard(std::size_t connections) {
  ++generation;
  wizard_open = true;
  error.reset();
  preview.reset();
  created_job.reset();
  source_index = 0;
  // With two or more connections the target starts on the second; with one or none both indexes
  // are 0.
  target_index = connections >= 2 ? 1 : 0;
  allow_retire = false;
  source_base.reset();
}

void build_page(workspace_model::Workspace& w) {
  auto p = std::make_shared<MigrationPage>();
  p->source_prefix_input = workspace_model::new_multiline_input(w.theme, w.zoom, kSourcePrefixPlaceholder);
  p->target_prefix_input = workspace_model::new_multiline_input(w.theme, w.zoom, kTargetPrefixPlaceholder);
  p->retire_input = workspace_model::new_multiline_input(w.theme, w.zoom, kRetirePlaceholder);
  view::build_wizard_inputs(w, *p);
  p->speed_sampled_at = ui::clock().now();
  ui::WeakHandle<workspace_model::Workspace> weak(w.shared_from_this());
  // update returns false once the workspace is gone, which ends the ticker.
  p->speed_ticker = ui::timers().start(kSpeedTick, [weak] {
    return weak.update([](workspace_model::Workspace& ws) { tick_speed(ws); });
  });
  // Attached last: until here page(w) finds no page on a first build, and calling it would start
  // building another.
  w.migration = std::move(p);
}

MigrationPage& page(workspace_model::Workspace& w) {
  if (!w.migration) build_page(w);
  return *w.migration;
}

void reload_jobs(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  const std::optional<std::int64_t> selection = p.open_job;
  // A run's report clears active_run before it reloads, so a job that just ended is not excused
  // here if its row still says running.
  const std::optional<std::int64_t> running =
      p.active_run ? std::optional<std::int64_t>(p.active_run->job) : std::nullopt;
  const Seams& s = seams();
  // Assigning drops the reload in flight, which cancels it.
  p.reload_task = ui::spawn(
      &w, [slot = s.slot, wait = s.db_wait, selection, running] { return page_fetch(slot, wait, selection, running); },
      [selection](workspace_model::Workspace& ws, std::optional<Result<PageReload>> outcome) {
        if (!outcome || !*outcome) return;
        ui::update(ws, [&](workspace_model::Workspace& u) { page_apply_reload(u, selection, std::move(**outcome)); });
      });
}

void tick_speed(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  if (!p.active_run) return;
  // Relaxed is enough, as the number is only displayed and guards no other data.
  const std::uint64_t bytes = p.active_run->control.progress.copied_bytes->load(std::memory_order_relaxed);
  const std::chrono::nanoseconds now = ui::clock().now();
  const double elapsed = now > p.speed_sampled_at
                             ? std::chrono::duration<double>(now - p.speed_sampled_at).count()
                             : 0.0;
  // Shorter intervals keep the old sample and add up until 0.4 s is reached, which also rules out
  // dividing by zero.
  if (elapsed >= 0.4) {
    const double rate =
        static_cast<double>(bytes > p.speed_sampled_bytes ? bytes - p.speed_sampled_bytes : 0) / elapsed;
    // The first rate is taken as it is, later ones are smoothed: from a speed of 10 and a new rate
    // of 20 comes 0.4 * 20 + 0.6 * 10 = 14.
    p.speed = p.speed == 0.0 ? rate : 0.4 * rate + 0.6 * p.speed;
    p.speed_sampled_at = now;
    p.speed_sampled_bytes = bytes;
  }
  w.notify();
}

}  // namespace orvo::migration
