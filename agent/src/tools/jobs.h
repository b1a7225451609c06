#pragma once
// The cp, mv, rm and job tools: whether a copy, move or delete may start,
// the session's table of the jobs it started, the short inline wait, the
// watcher that records each job's end (outcome and audit row), and the
// status object the job tool shows.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tools/args.h"
#include "tools/context.h"
#include "runtime/runtime.h"
#include "runtime/watched.h"
#include "tools/mod.h"
#include "workspace/jobs.h"
#include "workspace/path.h"

namespace orvo::tools::jobs {

// Jobs a session keeps. Past it the oldest finished jobs are forgotten; only
// a table full of running jobs refuses a new one.
inline constexpr std::size_t kMaxJobs = 1024;
// How long a cp, mv or rm call waits for its job before answering with the id.
inline constexpr std::chrono::seconds kInlineWait{10};
// Paths a dry run lists.
inline constexpr std::size_t kDryRunPaths = 200;

struct JobOutcome {
  enum class Kind { Running, Ok, Failed };
  Kind kind = Kind::Running;
  errors::ToolError error;  // Failed: the sanitised error object
};

struct Job {
  std::uint64_t number = 0;  // the id as a number: the order of starting
  // The "to" argument of cp and mv, the "path" of rm, as the client sent it:
  // where to look after a cancellation.
  std::optional<std::string> path;
  std::shared_ptr<workspace::jobs::JobProgress> progress;
  std::uint64_t count = 0;  // rm: paths handed to the delete job; else 0
  std::string tool;                // "cp", "mv" or "rm"
  std::vector<std::string> paths;  // the audit paths of the call
  // The progress counts copied bytes (cp, mv), which the ".completed" row
  // records, or deleted keys (rm), which it does not.
  bool done_is_bytes = true;
  // Whoever takes it writes the job's ".completed" row: its watcher when
  // the job ends, or the end of the session for a job that did not stop in
  // time.
  std::atomic<bool> row_taken{false};
  bool abandoned = false;  // running when the input ended; under the context's jobs_mutex

  mutable std::mutex outcome_mutex;
  JobOutcome outcome;  // under outcome_mutex; written once, by the watcher
  runtime::Watched<bool> finished{false};  // set after the outcome is stored

  JobOutcome read_outcome() const;
  void finish(JobOutcome result);
};

// "completed", "cancelling", "running", "cancelled" or "failed".
std::string_view job_state(const JobOutcome& outcome, bool cancel_requested);

// The status object of a job, with its summary.
ToolOutput job_status(const Job& job, const std::string& id);

// Greatest text form first: every object before the marker of its folder,
// the folder named by the client last.
void deletion_sort(std::vector<workspace::ParsedPath>& paths);
// The text forms of at most the first `n` paths.
std::vector<std::string> dry_run_paths(const std::vector<workspace::ParsedPath>& paths, std::size_t n);
// The audit path rule over the job's path, from and to arguments.
std::vector<std::string> audit_paths(const std::optional<std::string>& path, const std::optional<std::string>& from,
                                     const std::optional<std::string>& to);

// What the watcher of one job owns.
struct Watch {
  std::string tool;  // "cp", "mv" or "rm"
  std::vector<std::string> paths;
  runtime::Semaphore::Permit permit;  // given back after the outcome is stored
  workspace::jobs::StartedJob started;
  std::shared_ptr<WorkspaceContext> context;
  std::shared_ptr<Job> job;
};

// Awaits the storage job, then writes its audit row and stores its outcome.
boost::asio::awaitable<bool> job_task(Watch watch);
// Runs a watcher on the core runtime, detached: nobody waits for it.
void spawn_job_task(Watch watch);

// At the end of input: marks the session ended and asks every running job
// to stop (a job added later is stopped as it is added).
void cancel_running_jobs(WorkspaceContext& context);
// Then, until `deadline`, waits for the jobs that were running to reach a
// step boundary; writes the ".completed" row of each that did not (its
// watcher wrote the others) and gives one line naming each abandoned job
// with its state, done/total and the paths its partial work is in; empty
// when no job was running.
std::string settle_abandoned_jobs(WorkspaceContext& context, std::chrono::steady_clock::time_point deadline);

// The cp, mv, rm and job tools. A started job keeps its backend permit until
// it has ended.
boost::asio::awaitable<ToolOutcome> cp_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args);
boost::asio::awaitable<ToolOutcome> mv_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args);
boost::asio::awaitable<ToolOutcome> rm_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args);
boost::asio::awaitable<ToolOutcome> job_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args);

}  // namespace orvo::tools::jobs
