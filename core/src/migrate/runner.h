#pragma once
// The job runner: one call is one run of one stored migration job. It marks
// the job "running", lists the source into "pending" rows until one listing
// of the job has completed, lists the target prefix once when the policy
// does not overwrite (a key it does not hold is copied without a stat),
// copies the pending rows with a pool of copy tasks on the core runtime (at
// most the job's concurrency, 1 to 64, at once; while all are busy, as many
// rows again wait with their source stat under way, so that a task that
// starts on one only copies), and ends by recounting the job and writing
// an end state that says why it stopped. Everything it learns is in the
// job's rows as it goes, so the next run continues from them; the runner
// keeps nothing between runs.
//
// A run is itself a task on the core runtime and must be awaited there.
// Each copy task is spawned on the runtime with a cancellation signal the
// runner holds and reports into a queue the runner reads in completion
// order; when the runner's own task is dropped, every copy task still in
// flight is cancelled with it.

#include <cstdint>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "error/error.h"
#include "migrate/copy.h"
#include "migrate/run_control.h"
#include "migrate/store.h"

namespace orvo::migrate {

// The one-byte result of a run, as the migration page reads it.
enum class RunOutcome : std::uint8_t {
  Copied = 0,     // no pending row left: "copied", or "attention" with failed objects
  Paused = 1,     // paused, or pending objects remain: "paused"
  Cancelled = 2,  // "cancelled"
  Blocked = 4,    // stopped at an existing target under the policy "stop": "blocked"
};

// The one-byte result of one copy task; the runner acts on Blocked only.
using ObjectOutcome = CopyOutcome;

// The copy of one object as the runner calls it: production passes
// process_object. A function that throws counts as a panicked task.
using ObjectFunction = std::function<boost::asio::awaitable<CopyOutcome>(MigrationObject, CopyContext)>;

// The next pending row as the runner fetches it (the reader job
// db_jobs::migration_next_unstarted in production).
using FetchFunction = std::function<boost::asio::awaitable<Result<std::optional<MigrationObject>>>(
    db::Database, std::int64_t, std::shared_ptr<const StartedIds>)>;

// What tests and benchmarks turn; production takes the defaults.
struct RunSeams {
  ObjectFunction process;  // none: process_object
  FetchFunction fetch;     // none: the reader job
  CopyTuning tuning;       // handed to every copy task
};

inline constexpr std::uint64_t kMaxConcurrency = 64;
// The job's concurrency as the runner uses it: 0 is 1, above 64 is 64.
std::uint64_t run_concurrency(std::uint64_t stored);

// "任务状态是 {}，不能继续复制" for a "retired", "retiring" or "cancelled"
// job, before anything is written. Other failures are the failed step's
// error; after the job was marked running it stays "running". A failed
// fetch cancels the copy tasks in flight first. The job's row is read
// without the credential store (the caller built `stores` from the job
// loaded with its keys), unless an endpoint is blank: the keys then decide
// where that side is.
boost::asio::awaitable<Result<RunOutcome>> run_job(RunStores stores, db::Database db, RunControl control,
                                                   std::int64_t job_id);
boost::asio::awaitable<Result<RunOutcome>> run_job(RunStores stores, db::Database db, RunControl control,
                                                   std::int64_t job_id, RunSeams seams);

}  // namespace orvo::migrate
