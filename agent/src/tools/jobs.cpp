/*
 * Runs copies, moves and deletions as background storage jobs that a client can follow or cancel
 * by id. A call takes a backend permit, starts the storage job, enters it in the session's table
 * and passes the permit to a detached watcher; it then waits briefly and answers with the result
 * or the current status. The table is guarded by jobs_mutex and each job's outcome by its own
 * mutex, while progress and cancel requests go through a shared progress object. At the end of
 * input, cancel_running_jobs has to come before settle_abandoned_jobs, which reports only jobs
 * marked as abandoned.
 */
#include "tools/jobs.h"

#include <algorithm>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "audit/audit.h"
#include "tools/audit_row.h"
#include "workspace/error.h"
#include "workspace/ops.h"
#include "workspace/scan.h"
#include "workspace/workspace_fs.h"

namespace orvo::tools::jobs {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using Json = nlohmann::json;

// Returns a copy, so the caller can look at it without the lock while the watcher may still
// replace the original.
JobOutcome Job::read_outcome() const {
  std::lock_guard lock(outcome_mutex);
  return outcome;
}

// The outcome is stored before `finished` is set, so whoever sees the flag finds the final outcome
// and not Running. The lock is released first, so a woken waiter does not run into it.
void Job::finish(JobOutcome result) {
  {
    std::lock_guard lock(outcome_mutex);
    outcome = std::move(result);
  }
  finished.set(true);
}

namespace {

// Errors are free-form JSON. Each step is tested, so a missing code or one that is not a string
// counts as no match instead of throwing.
bool has_code(const errors::ToolError& error, std::string_view code) {
  if (!error.is_object()) return false;
  auto c = error.find("code");
  return c != error.end() && c->is_string() && c->get_ref<const std::string&>() == code;
}

errors::ToolError failure(const char* code, const char* message) { return errors::error_object(code, message); }

}  // namespace

// A cancel request changes only the name of a running job. One that finished anyway is
// "completed", and one that failed with code "Cancelled" is "cancelled" even if the client never
// asked for it.
std::string_view job_state(const JobOutcome& outcome, bool cancel_requested) {
  switch (outcome.kind) {
    case JobOutcome::Kind::Ok: return "completed";
    case JobOutcome::Kind::Running: return cancel_requested ? "cancelling" : "running";
    case JobOutcome::Kind::Failed: break;
  }
  return has_code(outcome.error, "Cancelled") ? "cancelled" : "failed";
}

ToolOutput job_status(const Job& job, const std::string& id) {
  Json data;
  {
    // Held for the whole block so that the status and the error come from the same outcome. The
    // progress numbers are read one by one while the job may go on, so they are a snapshot.
    std::lock_guard lock(job.outcome_mutex);
    // The agent's request alone: a job its rights check stops is not "cancelling".
    const std::string_view state = job_state(job.outcome, job.progress->cancel.load());
    const bool ended = job.outcome.kind == JobOutcome::Kind::Failed;
    data = Json{{"count", job.count},
                {"done", job.progress->done.load()},
                {"error", ended ? job.outcome.error : Json()},
                {"id", id},
                {"partial_work", nullptr},
                {"status", state},
                {"total", job.progress->total.load()},
                {"trash", job.progress->trash_receipts()}};
    if (state == "cancelled") {
      // The path is the destination for a transfer and the deleted path for rm, as run_planned
      // sets it.
      data["partial_work"] = "Partial work remains; inspect " + job.path.value_or("the requested deletion path") +
                             " and trash receipts";
    }
  }
  return summary_text(std::move(data));
}

// Sorts in descending order, which puts a longer path before any prefix of it: "/m/a/b" comes
// before "/m/a/", so contents precede their folder. The text of each path is made once up front
// instead of in every comparison.
void deletion_sort(std::vector<workspace::ParsedPath>& paths) {
  std::vector<std::pair<std::string, workspace::ParsedPath>> keyed;
  keyed.reserve(paths.size());
  for (workspace::ParsedPath& p : paths) {
    std::string text = path_text(p);
    keyed.emplace_back(std::move(text), std::move(p));
  }
  // std::string compares as unsigned bytes.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  paths.clear();
  for (auto& k : keyed) paths.push_back(std::move(k.second));
}

std::vector<std::string> dry_run_paths(const std::vector<workspace::ParsedPath>& paths, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < paths.size() && i < n; ++i) out.push_back(path_text(paths[i]));
  return out;
}

std::vector<std::string> audit_paths(const std::optional<std::string>& path, const std::optional<std::string>& from,
                                     const std::optional<std::string>& to) {
  // An argument the client left out stays out of the object rather than appearing as null.
  Json arguments = Json::object();
  if (path) arguments["path"] = *path;
  if (from) arguments["from"] = *from;
  if (to) arguments["to"] = *to;
  return audit::paths_from_arguments(arguments);
}

// The watcher of one job: it waits for the end, turns it into an outcome, sees to the audit row
// and then finishes the job. `watch` is held by value until the coroutine ends, and the backend
// permit with it.
asio::awaitable<bool> job_task(Watch watch) {
  auto joining = watch.started.join.result();
  std::optional<Result<void>> ended = co_await std::move(joining);
  JobOutcome outcome;
  // No result at all, as opposed to an error result, means the job's task did not run to its end.
  if (!ended) {
    outcome.kind = JobOutcome::Kind::Failed;
    outcome.error = errors::tool_error_from(CoreError("the storage job ended abnormally"));
  } else if (!*ended) {
    // The job's own error decides: a cancel request that came too late to
    // stop anything leaves a finished job completed, and a real failure is
    // not hidden behind a cancel.
    outcome.kind = JobOutcome::Kind::Failed;
    // Reads watch.paths, so it has to come before the audit call below moves them away.
    outcome.error = errors::sanitize_error(errors::tool_error_from(std::move(ended->error())), *watch.context->fs,
                                           errors::mounts_of(watch.paths));
  } else {
    outcome.kind = JobOutcome::Kind::Ok;
  }
  const workspace::jobs::JobProgress& progress = *watch.job->progress;
  // The row is on its way before a status call can see the end.
  if (!watch.job->row_taken.exchange(true)) {
    // row_taken was exchanged just before: only the side that finds it false writes, so this and
    // settle_abandoned_jobs cannot both add a row. The last argument is a byte count, hence 0 for
    // jobs whose progress is not in bytes.
    audit_job_ended(*watch.context, watch.tool, std::move(watch.paths),
                outcome.kind == JobOutcome::Kind::Failed ? &outcome.error : nullptr,
                Json(progress.trash_receipts()), watch.job->done_is_bytes ? progress.done.load() : 0);
  }
  // Last, because it moves the outcome that the audit call points to.
  watch.job->finish(std::move(outcome));
  co_return true;
}

// The task is detached, so it goes on after the call that started it has answered. The watch
// carries shared pointers to the context and the job, which keep both alive until then.
void spawn_job_task(Watch watch) {
  auto task = runtime::spawn([watch = std::move(watch)]() mutable { return job_task(std::move(watch)); });
  task.detach();
}

namespace {

// cp, mv and rm until the storage job is spawned: an error means nothing
// was started.
struct Plan {
  workspace::jobs::StartedJob started;
  // Stays 0 for cp and mv, which do not count their objects beforehand.
  std::uint64_t count = 0;
};

ToolResult<workspace::ParsedPath> parsed_arg(const std::optional<std::string>& arg, std::string_view name) {
  auto text = require_arg(arg, name);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = workspace::path::parse(*text);
  if (!parsed) return std::unexpected(errors::tool_error_from(std::move(parsed.error())));
  return std::move(*parsed);
}

// Both paths are parsed before the job is spawned, so a bad `to` is refused with no work begun.
ToolResult<Plan> plan_transfer(const WorkspaceContext& context, const Args& args, bool move) {
  auto from = parsed_arg(args.from, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = parsed_arg(args.to, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  auto started =
      workspace::jobs::spawn_transfer_job(context.fs, std::move(*from), std::move(*to), move, context.granted_now);
  if (!started) return std::unexpected(errors::tool_error_from(std::move(started.error())));
  return Plan{std::move(*started), 0};
}

// The deletion list of rm (a file, or a folder with every key below it),
// or the dry-run answer, or the refusal.
struct Deletion {
  // A file gives one entry here and no `folder`; a folder sets `folder` and `keys` and leaves this
  // empty. rm_tool picks the kind of job by `folder`.
  std::vector<workspace::ParsedPath> paths;
  std::optional<workspace::ParsedPath> folder;
  std::vector<std::string> keys;  // below the folder, as storage holds them
  // Counts the folder itself as well as its keys.
  std::uint64_t count = 0;
  // Set for a dry run alone; rm_tool then answers with it and starts no job.
  std::optional<ToolOutput> preview;
};

// How a dry run shows a key below the folder: its workspace path, or for a
// key no path can name, the mount and the key below the prefix as stored.
std::string shown_key(const workspace::Mount& mount, const std::string& key) {
  if (auto wp = workspace::path::workspace_path(mount, key)) return path_text(*wp);
  const std::string prefix = workspace::path::dir_prefix(mount.prefix);
  // If the mount is named docs and its prefix is "team/", the key "team/x" shows as "/docs/x". A
  // key outside the prefix is shown whole.
  return "/" + mount.name + "/" + (key.starts_with(prefix) ? key.substr(prefix.size()) : key);
}

// Decides what rm would delete, without deleting anything. The refusals that need only the
// arguments and the mount come first; storage is asked after that, and a folder is listed only
// once its flags are in order.
asio::awaitable<ToolResult<Deletion>> plan_deletion(const WorkspaceContext& context, const Args& args) {
  auto path = parsed_arg(args.path, "path");
  if (!path) co_return std::unexpected(std::move(path.error()));
  const workspace::Mount* mount = nullptr;
  for (const workspace::Mount* m : workspace::list_mounts(*context.fs)) {
    if (m->name == path->mount) mount = m;
  }
  if (mount == nullptr) co_return std::unexpected(failure("OutsideWorkspace", "path is outside this workspace"));
  if (mount->mode != workspace::MountMode::Full) {
    co_return std::unexpected(failure("ReadOnly", "mount does not permit deletion"));
  }
  // An empty rest is the mount itself, and deleting it would take everything the mount holds.
  if (path->rest.empty()) co_return std::unexpected(failure("InvalidPath", "cannot delete a mount root"));
  auto looking = workspace::ops::stat(*context.fs, *path);
  auto meta = co_await std::move(looking);
  if (!meta) co_return std::unexpected(errors::tool_error_from(std::move(meta.error())));
  const std::uint64_t limit = context.limits.rm_objects;
  Deletion out;
  if (!meta->is_dir) {
    out.paths.push_back(std::move(*path));
  } else {
    // The folder form ends in one slash: "/m/a" and "/m/a/" both become "/m/a/".
    std::string text = path_text(*path);
    while (text.ends_with('/')) text.pop_back();
    auto folder = workspace::path::parse(text + "/");
    if (!folder) co_return std::unexpected(errors::tool_error_from(std::move(folder.error())));
    if (!args.recursive.value_or(false)) {
      co_return std::unexpected(failure("InvalidArgument", "folder delete requires recursive:true"));
    }
    // A real folder deletion must state the count it expects. A dry run is exempt, since that is
    // how the client learns the number.
    if (!args.expect_count && !args.dry_run.value_or(false)) {
      co_return std::unexpected(
          failure("InvalidArgument", "folder delete requires expect_count including directory markers"));
    }
    // Counted from storage, never from the index: the count is what the
    // client confirms before anything is deleted. Every key counts, also
    // one no workspace path can name: the folder goes whole, as cp and mv
    // take it.
    auto listing = workspace::scan::folder_keys(*context.fs, *folder, limit);
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(errors::tool_error_from(std::move(listed.error())));
    // The listing stops at the limit. Going on with a partial list would delete only part of the
    // folder, so the call is refused instead.
    if (listed->more) co_return std::unexpected(failure("LimitReached", "folder exceeds rm_objects; narrow the path"));
    out.folder = std::move(*folder);
    out.keys = std::move(listed->keys);
  }
  // The extra one is the folder itself: three keys below it make a count of 4, and that is the
  // number expect_count has to match.
  const std::uint64_t count = out.folder ? out.keys.size() + 1 : out.paths.size();
  out.count = count;
  // Still needed after the check on the listing: with a limit of 1000, exactly 1000 keys are
  // listed in full but count as 1001.
  if (count > limit) co_return std::unexpected(failure("LimitReached", "object count exceeds rm_objects"));
  // Applies to single files and dry runs too whenever a count was given. The error carries both
  // numbers, so the client can see how far off it was.
  if (args.expect_count && *args.expect_count != count) {
    errors::ToolError mismatch = failure("Conflict", "expect_count mismatch; nothing deleted");
    mismatch["count"] = count;
    mismatch["expected"] = *args.expect_count;
    co_return std::unexpected(std::move(mismatch));
  }
  if (args.dry_run.value_or(false)) {
    std::vector<std::string> shown;
    if (out.folder) {
      shown.push_back(path_text(*out.folder));
      for (const std::string& k : out.keys) shown.push_back(shown_key(*mount, k));
      // Sorted before it is shortened, so the preview shows the first paths in order and not
      // whichever storage listed first.
      std::sort(shown.begin(), shown.end());
      if (shown.size() > kDryRunPaths) shown.resize(kDryRunPaths);
    } else {
      shown = dry_run_paths(out.paths, kDryRunPaths);
    }
    out.preview = summary_text(Json{{"count", count},
                                    {"cut", count > kDryRunPaths},
                                    {"dry_run", true},
                                    {"paths", std::move(shown)},
                                    {"trash", Json::array()}});
  }
  co_return out;
}

// Refuses only when the table is full of jobs that are still running;
// finished ones make room when the new job is added.
bool table_has_room(const WorkspaceContext& context) {
  std::lock_guard lock(context.jobs_mutex);
  if (context.jobs.size() < kMaxJobs) return true;
  // An early answer only. The lock is released on return and other calls may add jobs before this
  // one does, so add_job makes room again itself.
  return std::any_of(context.jobs.begin(), context.jobs.end(), [](const auto& e) { return e.second->finished.get(); });
}

void add_job(WorkspaceContext& context, const std::string& id, std::shared_ptr<Job> job) {
  std::lock_guard lock(context.jobs_mutex);
  // Input may end while a call is still planning, after cancel_running_jobs has gone through the
  // table. Both work under this mutex, so a job is either found there or marked here, and none
  // slips through.
  if (context.input_ended) {
    job->abandoned = true;
    job->progress->request_cancel();
  }
  context.jobs[id] = std::move(job);
  // Drops the finished job with the lowest number until the table fits; its id then answers
  // NotFound. The new job cannot be the one dropped, as its watcher has not started and it is not
  // finished.
  while (context.jobs.size() > kMaxJobs) {
    auto oldest = context.jobs.end();
    for (auto it = context.jobs.begin(); it != context.jobs.end(); ++it) {
      if (it->second->finished.get() && (oldest == context.jobs.end() || it->second->number < oldest->second->number)) {
        oldest = it;
      }
    }
    // If every job is still running, the table stays above kMaxJobs, since dropping a live job
    // would leave the client no way to follow or cancel it.
    if (oldest == context.jobs.end()) break;
    context.jobs.erase(oldest);
  }
}

asio::awaitable<ToolOutcome> inline_wait(std::shared_ptr<Job> job, std::string id) {
  // The job's end raced with the time limit. An abandoned call ends both
  // waits with false: it stops waiting, and the job goes on.
  auto ended = job->finished.wait_until([](bool finished) { return finished; });
  auto time_up = runtime::sleep_for(kInlineWait);
  std::variant<bool, bool> first = co_await (std::move(ended) || std::move(time_up));
  // Index 0 is the job's end and index 1 the time limit; index 0 with false is an abandoned wait.
  // In the last two cases the job may still be running, so the answer is its status as it stands.
  if (first.index() != 0 || !std::get<0>(first)) co_return job_status(*job, id);
  JobOutcome outcome = job->read_outcome();
  // A real failure becomes the call's error. A cancelled job is answered as a status instead,
  // which shows the partial work and the trash receipts.
  if (outcome.kind == JobOutcome::Kind::Failed && !has_code(outcome.error, "Cancelled")) {
    co_return std::unexpected(std::move(outcome.error));
  }
  co_return job_status(*job, id);
}

asio::awaitable<ToolOutcome> job_call(const WorkspaceContext& context, Args args) {
  auto id = require_arg(std::move(args.id), "id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  std::shared_ptr<Job> job;
  {
    // The lock covers only the lookup. The copied pointer keeps the job alive even if add_job
    // drops it from the table meanwhile.
    std::lock_guard lock(context.jobs_mutex);
    if (auto it = context.jobs.find(*id); it != context.jobs.end()) job = it->second;
  }
  if (!job) co_return std::unexpected(failure("NotFound", "job not found in this session"));
  // The catalogue's check has refused every other action.
  if (args.action == "cancel") job->progress->request_cancel();
  // Cancelling is a request and is not waited for, so the status may read "cancelling"; a later
  // call shows how the job ended.
  co_return job_status(*job, *id);
}

}  // namespace

void cancel_running_jobs(WorkspaceContext& context) {
  std::lock_guard lock(context.jobs_mutex);
  context.input_ended = true;
  for (auto& [id, job] : context.jobs) {
    // Jobs that had already finished are left unmarked, so the closing report does not name them.
    if (job->finished.get()) continue;
    job->abandoned = true;
    job->progress->request_cancel();
  }
}

// Waits until the abandoned jobs have ended or the deadline passes, then describes them in one
// line; with none it returns an empty string at once.
std::string settle_abandoned_jobs(WorkspaceContext& context, std::chrono::steady_clock::time_point deadline) {
  std::vector<std::pair<std::string, std::shared_ptr<Job>>> abandoned;
  {
    // The pointers are copied so that the wait below runs without the lock.
    std::lock_guard lock(context.jobs_mutex);
    for (auto& [id, job] : context.jobs) {
      if (job->abandoned) abandoned.emplace_back(id, job);
    }
  }
  // Sorted by number, since the ids are text and "10" would come before "2".
  std::sort(abandoned.begin(), abandoned.end(),
            [](const auto& a, const auto& b) { return a.second->number < b.second->number; });
  auto all_ended = [&] {
    return std::all_of(abandoned.begin(), abandoned.end(), [](const auto& j) { return j.second->finished.get(); });
  };
  // Polls and blocks the calling thread, so the watchers need another thread to run on or none of
  // them could finish before the deadline.
  while (!all_ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (abandoned.empty()) return {};
  std::string line = "input ended while jobs ran:";
  for (auto& [id, job] : abandoned) {
    const workspace::jobs::JobProgress& progress = *job->progress;
    std::string state;
    if (job->finished.get()) {
      // The true matters only for a running job, which a finished one no longer is.
      state = std::string(job_state(job->read_outcome(), true));
    } else {
      state = "still stopping";
      if (!job->row_taken.exchange(true)) {
        // The row is claimed here because the watcher has not reached its own yet. If the job ends
        // later, the watcher finds the flag set and writes no second row.
        const errors::ToolError cancelled = errors::error_object("Cancelled", "job cancelled; partial work remains");
        audit_job_ended(context, job->tool, job->paths, &cancelled, Json(progress.trash_receipts()),
                        job->done_is_bytes ? progress.done.load() : 0);
      }
    }
    // One entry reads like " job 3 rm /m/a still stopping 5/20;", with done and total at the end.
    line += fmt::format(" job {} {}", id, job->tool);
    for (const std::string& p : job->paths) line += " " + p;
    line += fmt::format(" {} {}/{};", state, progress.done.load(), progress.total.load());
  }
  // Turns the semicolon after the last job into a full stop.
  line.back() = '.';
  line += " Partial work remains where named.";
  return line;
}

namespace {

// cp, mv and rm once a plan is in hand: the job enters the session's table,
// its watcher starts and the call waits a short while for its end.
asio::awaitable<ToolOutcome> run_planned(std::shared_ptr<WorkspaceContext> context, std::string tool, const Args& args,
                                         runtime::Semaphore::Permit permit, Plan plan, bool done_is_bytes) {
  // `args` refers to the caller's frame, which stays alive because the caller awaits this
  // coroutine.
  std::string id = next_job_id(*context);
  auto job = std::make_shared<Job>();
  // Serves to order jobs by age. std::stoull throws on text that does not begin with a number, so
  // ids have to be decimal.
  job->number = std::stoull(id);
  // For cp and mv the destination, where partial work would be found; for rm the path itself.
  job->path = args.to ? args.to : args.path;
  job->progress = plan.started.progress;
  job->count = plan.count;
  job->tool = tool;
  job->paths = audit_paths(args.path, args.from, args.to);
  job->done_is_bytes = done_is_bytes;
  // Entered before the watcher starts, so the job can be found and cancelled from the beginning.
  // Its progress was copied above, before the plan is moved into the watch.
  add_job(*context, id, job);
  Watch watch{std::move(tool), audit_paths(args.path, args.from, args.to), std::move(permit), std::move(plan.started),
              context, job};
  spawn_job_task(std::move(watch));
  // The permit now belongs to the watch, so a call that gives up waiting does not free it while
  // the job is running.
  auto waiting = inline_wait(std::move(job), std::move(id));
  ToolOutcome out = co_await std::move(waiting);
  co_return out;
}

errors::ToolError table_full() { return failure("LimitReached", "session job limit reached; start a new session"); }

asio::awaitable<ToolOutcome> transfer_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args,
                                           bool move) {
  // Checked before the wait for a permit, so that a full table is reported at once.
  if (!table_has_room(*context)) co_return std::unexpected(table_full());
  // A started job keeps the permit until it has ended, so at most
  // backend_concurrency jobs of a session run at once.
  runtime::Semaphore::Permit permit = co_await context->backend_permits->acquire();
  auto transfer = plan_transfer(*context, args, move);
  // Nothing was started, and the permit goes back when the coroutine returns.
  if (!transfer) co_return std::unexpected(std::move(transfer.error()));
  auto run = run_planned(std::move(context), std::move(tool), args, std::move(permit), std::move(*transfer), true);
  ToolOutcome out = co_await std::move(run);
  co_return out;
}

}  // namespace

// Takes no permit, so status and cancel still work while running jobs hold all of them.
asio::awaitable<ToolOutcome> job_tool(std::shared_ptr<WorkspaceContext> context, std::string, Args args) {
  auto run = job_call(*context, std::move(args));
  ToolOutcome out = co_await std::move(run);
  co_return out;
}

// Not a coroutine itself: it passes on transfer_tool's awaitable, which takes its arguments by
// value and so does not depend on this frame.
asio::awaitable<ToolOutcome> cp_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args) {
  return transfer_tool(std::move(context), std::move(tool), std::move(args), false);
}

asio::awaitable<ToolOutcome> mv_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args) {
  return transfer_tool(std::move(context), std::move(tool), std::move(args), true);
}

// Plans, then deletes. The permit is taken before the objects are counted and, if a job starts, is
// kept through its end; a dry run or a refusal gives it back on return.
asio::awaitable<ToolOutcome> rm_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args) {
  if (!table_has_room(*context)) co_return std::unexpected(table_full());
  runtime::Semaphore::Permit permit = co_await context->backend_permits->acquire();
  auto planning = plan_deletion(*context, args);
  auto deletion = co_await std::move(planning);
  if (!deletion) co_return std::unexpected(std::move(deletion.error()));
  if (deletion->preview) co_return std::move(*deletion->preview);
  Plan plan;
  plan.count = deletion->count;
  deletion_sort(deletion->paths);
  // The folder job receives the very keys that were counted and checked against expect_count, not
  // a new listing.
  auto started = deletion->folder
                     ? workspace::jobs::spawn_folder_delete_job(context->fs, std::move(*deletion->folder),
                                                                std::move(deletion->keys), context->granted_now)
                     : workspace::jobs::spawn_delete_job(context->fs, std::move(deletion->paths), context->granted_now);
  if (!started) co_return std::unexpected(errors::tool_error_from(std::move(started.error())));
  plan.started = std::move(*started);
  // The false says that progress is not in bytes, so the audit row reports 0 bytes for a deletion.
  auto run = run_planned(std::move(context), std::move(tool), args, std::move(permit), std::move(plan), false);
  ToolOutcome out = co_await std::move(run);
  co_return out;
}

}  // namespace orvo::tools::jobs
