#pragma once
// The copy of one object of a migration run, with its attempts: a
// server-side copy where the run has a copier, else (or when that fails) the
// object streamed from source to target through the run's pacer with the
// job's checksum computed on the way. Its outcome is recorded in the
// object's row, and a copied object in the target's index, by the database
// writer; the copy never reports an error to its caller.
//
// Every attempt is pinned to the version its own stat saw: a server-side
// copy names that ETag, a streamed read sends If-Match with it and must
// deliver exactly the stat's size, and the row records that size, ETag and
// time. A source changed under the copy fails the attempt, and the next
// attempt stats again (in a run, a small streamed object's one read is its
// stat). A server-side copy also records the target's ETag (as its answer
// names it, else a stat after it), by which a later pass knows the job's
// own copy; every copy carries the job's mark (keys.h) where the target
// takes user metadata. A key ending in "/" is a folder marker unless its
// stat finds bytes: then it is copied as an object with them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "error/error.h"
#include "migrate/pacer.h"
#include "migrate/records.h"
#include "migrate/run_control.h"
#include "migrate/s3.h"
#include "migrate/store.h"
#include "pipe/pipe.h"
#include "runtime/runtime.h"
#include "storage/client.h"

namespace orvo::migrate {

// The result of one copy task, one byte as the runner reads it.
enum class CopyOutcome : std::uint8_t { Copied = 0, Skipped = 1, Failed = 2, Cancelled = 3, Blocked = 4 };

// What a run copies with: the optional server-side copier and both stores.
struct RunStores {
  std::optional<s3::CopyClient> copier;
  storage::StorageClient source;
  storage::StorageClient target;
};

// What tests and benchmarks turn: the clock the backoff sleeps on, the
// part-count limit the streamed writer sizes its parts by, and (to measure
// its cost) the checksum, which a copy without it records as none.
struct CopyTuning {
  PacerClock clock = PacerClock::real();
  std::uint64_t max_parts = pipe::kMaxParts;
  bool checksum = true;
  // Called with the target key once a copy is made, before it is recorded
  // (where a crash test kills the process).
  std::function<void(const std::string&)> before_record;
};

// Built once per run and copied into every task; the stores, the job, the
// control's flags and counters, the pacer and the database are the same
// shared objects in every copy. The job gives the policy, the checksum kind,
// the prefixes and items, the target's storage identity and, for the rule
// that keeps a copy off what the job still reads, both locations.
struct CopyContext {
  RunStores stores;
  std::shared_ptr<const Job> job;
  RunControl control;
  Pacer pacer;
  db::Database db;
  CopyTuning tuning;
  // The target keys under the job's target prefix as one listing before the
  // copies found them; a key not among them is copied without a stat of the
  // target. None: every target is stat-ed.
  std::shared_ptr<const std::unordered_set<std::string>> target_keys;
  // Set by a run, whose rows hold the listed sizes: an object of at most
  // one read piece that is streamed is read at once, and that read's answer
  // is its stat (one request at the source instead of two).
  bool read_for_stat = false;
  // The source's metadata, read by the runner while the row waited for a
  // copy slot: the first attempt takes it in place of a stat of its own.
  std::shared_ptr<runtime::Task<Result<CopyMetadata>>> source_metadata;
  // Set by a run whose policy keeps what the job did not write: which
  // create-only writes the target's service refuses. A copy onto a target
  // found absent sends those create-only and stats the target just before
  // the others.
  std::optional<storage::CreateOnlySupport> create_only;
};

// Whether the first attempt of `row` begins with a stat of the source (all
// but a small object streamed in a run, whose one read is its stat).
bool stats_source_first(const CopyContext& ctx, const MigrationObject& row);

// The context of a run of `job`. Multipart uploads and copies on the target
// (streamed and server-side) are written down in the upload journal under
// the target's namespace, so that the clean-up after a crash aborts what
// this process leaves unfinished.
CopyContext copy_context(RunStores stores, Job job, RunControl control, Pacer pacer, db::Database db,
                         CopyTuning tuning = {});

inline constexpr std::int64_t kMaxAttempts = 5;

// The wait after attempt `n`: 200 ms << min(n, 8), at most 30 s, plus
// (n * 37) % 100 ms; n below 0 counts as 0. 437, 874, 1,611 and 3,248 ms
// after attempts 1 to 4.
std::chrono::milliseconds backoff_delay(std::int64_t n);

// Along the chain of causes: a rate-limited error, or a text (its own, ASCII
// lower-cased) naming a slow-down, throttling, too many requests, a rate
// limit, an unavailable service or an internal error.
bool is_retryable_error(const CoreError& error);
// Along the chain of causes: an error of kind NotFound.
bool is_not_found(const CoreError& error);
// Along the chain of causes: an error of kind Cancelled. Decided by kind
// alone, as texts carry keys ("orders/cancelled/x").
bool is_cancellation(const CoreError& error);

// Copies `row` to `target_key` with at most kMaxAttempts attempts counted
// in the row (earlier runs' included). Attempts 1 and 2 are retried after
// any failure, 3 and 4 after a retryable one or a source that changed under
// the copy. Returns Copied or Failed (both recorded; the counters follow
// what the database holds: a failed row update changes none), or Cancelled
// (nothing recorded) when the run's cancel flag is raised or a failure is a
// cancellation.
boost::asio::awaitable<CopyOutcome> copy_object(CopyContext ctx, MigrationObject row, std::string target_key);

// The same for a target the conflict check found absent: no write replaces
// an object someone else puts there meanwhile. Each write the service
// refuses as create-only (the context's `create_only`) is sent so; before
// any other the target is stat-ed. None, with the row untouched, when
// another writer's object is found there: the caller decides on it as on
// any existing target.
boost::asio::awaitable<std::optional<CopyOutcome>> copy_new_object(CopyContext ctx, MigrationObject row,
                                                                   std::string target_key);

}  // namespace orvo::migrate
