#include "tools/jobs.h"

#include <algorithm>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "audit/audit.h"
#include "dispatch/audited.h"
#include "workspace/error.h"
#include "workspace/ops.h"
#include "workspace/scan.h"
#include "workspace/workspace_fs.h"

namespace orvo::tools::jobs {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using Json = nlohmann::json;

JobOutcome Job::read_outcome() const {
  std::lock_guard lock(outcome_mutex);
  return outcome;
}

void Job::finish(JobOutcome result) {
  {
    std::lock_guard lock(outcome_mutex);
    outcome = std::move(result);
  }
  finished.set(true);
}

namespace {

bool has_code(const errors::ToolError& error, std::string_view code) {
  if (!error.is_object()) return false;
  auto c = error.find("code");
  return c != error.end() && c->is_string() && c->get_ref<const std::string&>() == code;
}

errors::ToolError failure(const char* code, const char* message) { return errors::error_object(code, message); }

}  // namespace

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
    std::lock_guard lock(job.outcome_mutex);
    const std::string_view state = job_state(job.outcome, job.progress->cancelled());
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
      data["partial_work"] = "Partial work remains; inspect " + job.path.value_or("the requested deletion path") +
                             " and trash receipts";
    }
  }
  return summary_text(std::move(data));
}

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
  Json arguments = Json::object();
  if (path) arguments["path"] = *path;
  if (from) arguments["from"] = *from;
  if (to) arguments["to"] = *to;
  return audit::paths_from_arguments(arguments);
}

asio::awaitable<bool> job_task(Watch watch) {
  auto joining = watch.started.join.result();
  std::optional<Result<void>> ended = co_await std::move(joining);
  JobOutcome outcome;
  if (!ended) {
    outcome.kind = JobOutcome::Kind::Failed;
    outcome.error = errors::tool_error_from(CoreError("the storage job ended abnormally"));
  } else if (!*ended) {
    // The job's own error decides: a cancel request that came too late to
    // stop anything leaves a finished job completed, and a real failure is
    // not hidden behind a cancel.
    outcome.kind = JobOutcome::Kind::Failed;
    outcome.error = errors::sanitize_error(errors::tool_error_from(std::move(ended->error())), *watch.context->fs,
                                           errors::mounts_of(watch.paths));
  } else {
    outcome.kind = JobOutcome::Kind::Ok;
  }
  const workspace::jobs::JobProgress& progress = *watch.job->progress;
  // The row is on its way before a status call can see the end.
  AuditedDispatcher::job_ended(*watch.context, watch.tool, std::move(watch.paths),
                               outcome.kind == JobOutcome::Kind::Failed ? &outcome.error : nullptr,
                               Json(progress.trash_receipts()), watch.tool == "rm" ? 0 : progress.done.load());
  watch.job->finish(std::move(outcome));
  co_return true;
}

void spawn_job_task(Watch watch) {
  auto task = runtime::spawn([watch = std::move(watch)]() mutable { return job_task(std::move(watch)); });
  task.detach();
}

namespace {

// cp, mv and rm until the storage job is spawned: an error means nothing
// was started.
struct Plan {
  workspace::jobs::StartedJob started;
  std::uint64_t count = 0;
};

ToolResult<workspace::ParsedPath> parsed_arg(const std::optional<std::string>& arg, std::string_view name) {
  auto text = require_arg(arg, name);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = workspace::path::parse(*text);
  if (!parsed) return std::unexpected(errors::tool_error_from(std::move(parsed.error())));
  return std::move(*parsed);
}

ToolResult<Plan> plan_transfer(const WorkspaceContext& context, const Args& args, bool move) {
  auto from = parsed_arg(args.from, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = parsed_arg(args.to, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  auto started = workspace::jobs::spawn_transfer_job(context.fs, std::move(*from), std::move(*to), move);
  if (!started) return std::unexpected(errors::tool_error_from(std::move(started.error())));
  return Plan{std::move(*started), 0};
}

// The deletion list of rm, or the dry-run answer, or the refusal.
struct Deletion {
  std::vector<workspace::ParsedPath> paths;
  std::optional<ToolOutput> preview;
};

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
  if (path->rest.empty()) co_return std::unexpected(failure("InvalidPath", "cannot delete a mount root"));
  auto looking = workspace::ops::stat(*context.fs, *path);
  auto meta = co_await std::move(looking);
  if (!meta) co_return std::unexpected(errors::tool_error_from(std::move(meta.error())));
  const std::uint64_t limit = context.limits.rm_objects;
  Deletion out;
  if (!meta->is_dir) {
    out.paths.push_back(std::move(*path));
  } else {
    std::string text = path_text(*path);
    while (text.ends_with('/')) text.pop_back();
    auto folder = workspace::path::parse(text + "/");
    if (!folder) co_return std::unexpected(errors::tool_error_from(std::move(folder.error())));
    if (!args.recursive.value_or(false)) {
      co_return std::unexpected(failure("InvalidArgument", "folder delete requires recursive:true"));
    }
    if (!args.expect_count && !args.dry_run.value_or(false)) {
      co_return std::unexpected(
          failure("InvalidArgument", "folder delete requires expect_count including directory markers"));
    }
    out.paths.push_back(*folder);
    // Counted from storage, never from the index: the count is what the
    // client confirms before anything is deleted.
    auto scanning = workspace::scan::scan_live(*context.fs, std::move(*folder), std::nullopt, limit, true);
    auto page = co_await std::move(scanning);
    if (!page) co_return std::unexpected(errors::tool_error_from(std::move(page.error())));
    if (page->next_cursor) {
      co_return std::unexpected(failure("LimitReached", "folder exceeds rm_objects; narrow the path"));
    }
    for (const store::Entry& e : page->entries) {
      auto p = workspace::path::parse(e.path);
      if (!p) co_return std::unexpected(errors::tool_error_from(std::move(p.error())));
      out.paths.push_back(std::move(*p));
    }
  }
  const std::uint64_t count = out.paths.size();
  if (count > limit) co_return std::unexpected(failure("LimitReached", "object count exceeds rm_objects"));
  if (args.expect_count && *args.expect_count != count) {
    errors::ToolError mismatch = failure("Conflict", "expect_count mismatch; nothing deleted");
    mismatch["count"] = count;
    mismatch["expected"] = *args.expect_count;
    co_return std::unexpected(std::move(mismatch));
  }
  if (args.dry_run.value_or(false)) {
    out.preview = summary_text(Json{{"count", count},
                                    {"cut", count > kDryRunPaths},
                                    {"dry_run", true},
                                    {"paths", dry_run_paths(out.paths, kDryRunPaths)},
                                    {"trash", Json::array()}});
  }
  co_return out;
}

// Refuses only when the table is full of jobs that are still running;
// finished ones make room when the new job is added.
bool table_has_room(const WorkspaceContext& context) {
  std::lock_guard lock(context.jobs_mutex);
  if (context.jobs.size() < kMaxJobs) return true;
  return std::any_of(context.jobs.begin(), context.jobs.end(), [](const auto& e) { return e.second->finished.get(); });
}

void add_job(WorkspaceContext& context, const std::string& id, std::shared_ptr<Job> job) {
  std::lock_guard lock(context.jobs_mutex);
  context.jobs[id] = std::move(job);
  while (context.jobs.size() > kMaxJobs) {
    auto oldest = context.jobs.end();
    for (auto it = context.jobs.begin(); it != context.jobs.end(); ++it) {
      if (it->second->finished.get() && (oldest == context.jobs.end() || it->second->number < oldest->second->number)) {
        oldest = it;
      }
    }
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
  if (first.index() != 0 || !std::get<0>(first)) co_return job_status(*job, id);
  JobOutcome outcome = job->read_outcome();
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
    std::lock_guard lock(context.jobs_mutex);
    if (auto it = context.jobs.find(*id); it != context.jobs.end()) job = it->second;
  }
  if (!job) co_return std::unexpected(failure("NotFound", "job not found in this session"));
  // The catalogue's check has refused every other action.
  if (args.action == "cancel") job->progress->request_cancel();
  co_return job_status(*job, *id);
}

}  // namespace

asio::awaitable<ToolOutcome> job_tools(std::shared_ptr<WorkspaceContext> context, std::string tool,
                                               Args args) {
  if (tool == "job") {
    auto run = job_call(*context, std::move(args));
    ToolOutcome out = co_await std::move(run);
    co_return out;
  }
  if (!table_has_room(*context)) {
    co_return std::unexpected(failure("LimitReached", "session job limit reached; start a new session"));
  }
  // A started job keeps the permit until it has ended, so at most
  // backend_concurrency jobs of a session run at once.
  runtime::Semaphore::Permit permit = co_await context->backend_permits->acquire();
  Plan plan;
  if (tool == "rm") {
    auto planning = plan_deletion(*context, args);
    auto deletion = co_await std::move(planning);
    if (!deletion) co_return std::unexpected(std::move(deletion.error()));
    if (deletion->preview) co_return std::move(*deletion->preview);
    plan.count = deletion->paths.size();
    deletion_sort(deletion->paths);
    auto started = workspace::jobs::spawn_delete_job(context->fs, std::move(deletion->paths));
    if (!started) co_return std::unexpected(errors::tool_error_from(std::move(started.error())));
    plan.started = std::move(*started);
  } else {
    auto transfer = plan_transfer(*context, args, tool == "mv");
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    plan = std::move(*transfer);
  }
  std::string id = next_job_id(*context);
  auto job = std::make_shared<Job>();
  job->number = std::stoull(id);
  job->path = args.to ? args.to : args.path;
  job->progress = plan.started.progress;
  job->count = plan.count;
  add_job(*context, id, job);
  Watch watch{tool, audit_paths(args.path, args.from, args.to), std::move(permit), std::move(plan.started), context,
              job};
  spawn_job_task(std::move(watch));
  auto waiting = inline_wait(std::move(job), std::move(id));
  ToolOutcome out = co_await std::move(waiting);
  co_return out;
}

}  // namespace orvo::tools::jobs
