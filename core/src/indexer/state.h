#pragma once
// The indexing state of one open connection: a plain state machine that
// decides when an index run starts, what the views show of the index and
// what follows a run. Its operations never wait, touch the database or
// start tasks: they return commands that the owner carries out in order,
// feeding the results back. Used on one thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/database.h"
#include "indexer/run.h"
#include "runtime/oneshot.h"
#include "storage/client.h"
#include "store/totals.h"

namespace orvo::indexer {

// A completed index younger than this is fresh.
inline constexpr std::int64_t kFreshSeconds = 21'600;
inline constexpr std::chrono::nanoseconds kProgressInterval = std::chrono::milliseconds(200);
inline constexpr std::chrono::seconds kTotalsRetryDelay{30};
inline constexpr std::chrono::seconds kMaxRunRetryDelay{300};

struct RunIdle {
  bool operator==(const RunIdle&) const = default;
};
struct RunRunning {
  std::int64_t objects = 0;
  std::uint64_t shards = 0;
  std::int64_t started_at = 0;
  bool operator==(const RunRunning&) const = default;
};
struct RunPaused {
  std::int64_t objects = 0;
  bool operator==(const RunPaused&) const = default;
};
struct RunFailed {
  std::string message;
  std::int64_t objects = 0;
  bool operator==(const RunFailed&) const = default;
};
using RunState = std::variant<RunIdle, RunRunning, RunPaused, RunFailed>;

// Views that read the state redraw.
struct Notify {};
// The index content changed: the browser reloads what it shows.
struct AnnounceIndexChanged {};
// Arguments of spawn_index_run.
struct StartRun {
  db::Database database;
  storage::StorageClient client;
  std::shared_ptr<IndexProgress> progress;
  CancelFlag cancel;
  std::uint64_t run_id = 0;
  std::int64_t ns = 0;
  std::vector<std::string> trash_folders;
};
enum class ScheduleKind { Refresh = 0, Retry = 1 };
// A timer that calls start_run after `delay` while `seq` is current
// (refresh_seq or retry_seq) and the state is Idle (refresh) or Failed
// (retry).
struct Schedule {
  ScheduleKind kind = ScheduleKind::Refresh;
  std::uint64_t seq = 0;
  std::chrono::seconds delay{0};
};
// Copy the progress into the state every `interval` while `seq`
// (progress_seq) is current and the state is Running.
struct PollProgress {
  std::uint64_t seq = 0;
  std::chrono::nanoseconds interval{0};
};
// Folder-totals steps while `seq` (totals_seq) is current.
struct RebuildTotals {
  db::Database database;
  std::uint64_t seq = 0;
  std::int64_t ns = 0;
};
using IndexerCommand = std::variant<Notify, AnnounceIndexChanged, StartRun, Schedule, PollProgress, RebuildTotals>;
using Commands = std::vector<IndexerCommand>;

struct IndexerState {
  explicit IndexerState(storage::StorageClient client, std::vector<std::string> trash_folders = {});

  std::optional<std::int64_t> ns;
  db::Database database;  // empty until attached
  storage::StorageClient client;
  // Trash folders of the agent mounts on this storage, for the runs' upkeep.
  std::vector<std::string> trash_folders;
  std::optional<std::int64_t> indexed_at;
  std::optional<std::int64_t> unfinished_run;
  RunState state = RunIdle{};
  std::int64_t objects = 0;
  bool totals_exact = false;
  bool status_loaded = false;
  std::chrono::seconds retry_delay = kTotalsRetryDelay;
  CancelFlag cancel;
  std::shared_ptr<IndexProgress> progress;
  std::uint32_t failures = 0;
  std::uint64_t totals_seq = 0;
  std::uint64_t progress_seq = 0;
  std::uint64_t run_id = 0;
  std::uint64_t retry_seq = 0;
  std::uint64_t refresh_seq = 0;
  // Unix seconds; replaceable so the schedule can be checked at any age.
  std::function<std::int64_t()> clock;

  // A status read, or the error that made it fail.
  Commands on_status(const Result<store::IndexStatus>& status);
  Commands request_totals();
  Commands start_run();
  Commands on_run_finished(const RunOutcome& outcome, std::uint64_t finished_run_id);
};

// Delay before retrying after `failures_before` consecutive failed runs:
// 2, 4, 8 ... 256, then 300 seconds.
std::chrono::seconds run_retry_delay(std::uint32_t failures_before);

struct SpawnedRun {
  runtime::Receiver<RunOutcome> outcome;
  std::uint64_t run_id = 0;
};

// Starts the run on the core runtime and never waits. Runs of one namespace
// never overlap in a process: a start while that namespace's run goes on
// (from another connection to the same storage, or a restart after a
// cancel the run has not seen yet) joins it and gets its outcome; a start
// while it is winding down after a cancel begins a new run once it ended.
// A dropped receiver does not stop the run.
SpawnedRun spawn_index_run(StartRun args);
// The same over a listing source and remover of the caller's.
SpawnedRun spawn_index_run(StartRun args, RunIo io);

}  // namespace orvo::indexer
