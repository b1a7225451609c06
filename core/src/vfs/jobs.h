#pragma once
// Background jobs of the agent file system (delete to trash, copy, move):
// the progress handle they share with the tool layer, and the batched
// deletion runner under them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "listing/entry.h"
#include "runtime/runtime.h"
#include "storage/client.h"
#include "vfs/mod.h"

namespace orvo::vfs::jobs {

// Shared by a job and the tool layer's job record. Counters only grow; the
// cancel flag is set once and never cleared; jobs read it at checkpoints
// and never interrupt work under way.
struct JobProgress {
  // Delete to trash: paths handed to the job. Copy, move: bytes planned.
  std::atomic<std::uint64_t> total{0};
  // Delete to trash: keys deleted. Copy, move: bytes copied.
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> cancel{false};

  void request_cancel() { cancel.store(true); }
  bool cancelled() const { return cancel.load(); }
  // Workspace paths of the trash copies, in the order they completed.
  std::vector<std::string> trash_receipts() const;
  void add_trash_receipt(std::string workspace_path);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> trash_;
};

// A started job. Dropping `join` aborts the job at its next wait (no
// cooperative checkpoint): keep it until the job has ended.
struct StartedJob {
  std::shared_ptr<JobProgress> progress;
  runtime::Task<Result<void>> join;
};

// Keys per batch deletion: the storage's declared batch limit cut to 32,
// or 1 when it declares none.
std::size_t delete_chunk_size(const storage::Capabilities& caps);

// Runs step(0..count-1), started in index order, at most `limit` at once.
// Steps after a cancel request are skipped. A failed step stops no other.
// Result: the first real error in completion order; else Cancelled when the
// flag is set at the end; else success.
boost::asio::awaitable<Result<void>> run_steps(
    std::size_t count, unsigned limit, std::function<boost::asio::awaitable<Result<void>>(std::size_t)> step,
    std::shared_ptr<JobProgress> progress);

// Deletes exactly `keys` in chunks of delete_chunk_size, one batch deletion
// per chunk, at most `limit` chunks in flight; with `counting`, done rises
// by each chunk deleted.
storage::Async<void> delete_chunks(std::vector<std::string> keys, unsigned limit, storage::StorageClient client,
                                   std::shared_ptr<JobProgress> progress, bool counting);

// Deletes `keys` permanently: objects first, then folder markers level by
// level, deepest first; a failure stops before the next level. Copies
// nothing to the trash and touches no index.
storage::Async<void> run_batch(std::vector<std::string> keys, unsigned limit, storage::StorageClient client,
                               std::shared_ptr<JobProgress> progress, bool counting);

// Checks every path (needs write and full; no mount root), then starts the
// delete-to-trash job. An error means no job was started.
Result<StartedJob> spawn_delete_job(std::shared_ptr<const WorkspaceFs> fs, std::vector<ParsedPath> paths);

// Checks both paths (source read, or full when moving; destination write;
// no mount root), then starts the copy or move job.
Result<StartedJob> spawn_transfer_job(std::shared_ptr<const WorkspaceFs> fs, ParsedPath from, ParsedPath to,
                                      bool move);

// Most entries (objects and folder markers) one copy or move may carry.
inline constexpr std::size_t kMaxTransferEntries = 100000;

// What a folder copy carries, in listing order.
struct TransferPlan {
  struct Object {
    std::string key;
    std::uint64_t size = 0;
  };
  std::vector<Object> objects;
  std::vector<std::string> markers;
};

// Adds one listing batch to the plan: folders as markers, everything under
// a ".tavik-trash" segment left out. VfsError LimitReached once the plan
// holds more than kMaxTransferEntries.
Result<void> add_to_plan(TransferPlan& plan, std::vector<listing::Entry> batch);

// Whether `error` is the job cancellation.
bool is_cancelled(const CoreError& error);

}  // namespace orvo::vfs::jobs
