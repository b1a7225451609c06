#pragma once
// A long change on a bucket runs as a job: one task on the core runtime and
// a progress handle it shares with whoever started it (counters, trash
// receipts, the cancel request). Jobs read the cancel flag at checkpoints
// and never interrupt work under way; what was done before a cancel stays.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "runtime/runtime.h"
#include "runtime/steps.h"

namespace orvo::objects {

// Counters only grow; the cancel flag is set once and never cleared.
struct JobProgress {
  // Delete to trash: keys handed to the job. Copy, move: bytes planned.
  std::atomic<std::uint64_t> total{0};
  // Delete to trash: keys deleted. Copy, move: bytes copied.
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> cancel{false};
  // Asked with the cancel flag at every checkpoint (before each object or
  // batch the job starts): false stops the job there as a cancel does. Set
  // before the job starts and never changed; what it checks is the
  // starter's, who also tells that stop from a cancel.
  std::function<bool()> may_go_on;

  void request_cancel() { cancel.store(true); }
  bool cancelled() const { return cancel.load() || (may_go_on && !may_go_on()); }
  // Where the trash copies went, in the order they completed.
  std::vector<std::string> trash_receipts() const;
  void add_trash_receipt(std::string receipt);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> trash_;
};

// A started job. Dropping `join` aborts the job at its next wait (no
// cooperative checkpoint): keep it until the job has ended, or detach it.
template <class T = void>
struct Job {
  std::shared_ptr<JobProgress> progress;
  runtime::Task<Result<T>> join;

  void cancel() const { progress->request_cancel(); }
};

// runtime::run_steps as a job runs it: steps after a cancel request are
// skipped. Result: the first real error in completion order; else Cancelled
// when the flag is set at the end; else success.
boost::asio::awaitable<Result<void>> run_steps(std::size_t count, unsigned limit, runtime::Step step,
                                               std::shared_ptr<JobProgress> progress);

}  // namespace orvo::objects
