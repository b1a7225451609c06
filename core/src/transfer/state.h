#pragma once
// The one record a transfer job shares with the transfer list that shows it:
// its outcome, the text of a cancelled job's last error, byte counters and
// the cancel flag. The list creates it and reads it on the UI thread; the job
// writes it from the core runtime. run_limited is the frame every transfer
// job runs in: one permit of the list's limit, the cancel check before the
// body, and the outcome afterwards.
//
// The counters and the cancel flag are those of objects::JobProgress, so a
// move job hands this record to the objects layer as its progress handle.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "objects/job.h"
#include "runtime/guarded.h"
#include "runtime/semaphore.h"

namespace orvo::transfer {

// Jobs of one list that move data at once.
inline constexpr std::size_t kRunningJobs = 6;

struct TransferOutcome {
  enum class Code { Queued, Running, Done, Failed, Cancelled };
  Code code = Code::Queued;
  std::string failure;  // Failed only: the error's full text
  // Failed only, when the job ended with one: the desktop words its texts
  // from the error's kind and storage code, not from `failure`.
  std::shared_ptr<const CoreError> error;

  static TransferOutcome queued() { return {}; }
  static TransferOutcome running() { return {Code::Running, {}, {}}; }
  static TransferOutcome done() { return {Code::Done, {}, {}}; }
  static TransferOutcome failed(std::string text) { return {Code::Failed, std::move(text), {}}; }
  static TransferOutcome failed(const CoreError& e) {
    return {Code::Failed, e.full(), std::make_shared<const CoreError>(e)};
  }
  static TransferOutcome cancelled() { return {Code::Cancelled, {}, {}}; }
  // Done, Failed and Cancelled: nothing changes it afterwards.
  bool is_final() const { return code == Code::Done || code == Code::Failed || code == Code::Cancelled; }
  bool operator==(const TransferOutcome& o) const { return code == o.code && failure == o.failure; }
};

class TransferState : public objects::JobProgress {
 public:
  // `size` starts bytes_total: the item's size (0 for a move, whose routine
  // sets it).
  explicit TransferState(std::uint64_t size = 0) { total.store(size); }

  // Plain atomics, readable at any moment without a lock.
  std::atomic<std::uint64_t>& bytes_done = done;
  std::atomic<std::uint64_t>& bytes_total = total;
  // `cancel` (from JobProgress): set by the list only, never cleared.

  TransferOutcome outcome() const;
  void set_outcome(TransferOutcome outcome);
  std::string current_item() const;
  void set_current_item(std::string text);

  // The progress operations of the storage copy routine.
  bool is_cancelled() const { return cancel.load(); }
  void set_total(std::uint64_t bytes) { total.store(bytes); }
  void add_done(std::uint64_t bytes) { done.fetch_add(bytes); }

 private:
  // Neither lock is held across a wait.
  runtime::Guarded<TransferOutcome> outcome_;
  runtime::Guarded<std::string> current_item_;
};

// The job's own work; it runs only once the permit is held and the job was
// not cancelled in the queue.
using JobBody = std::move_only_function<boost::asio::awaitable<Result<void>>()>;

// Waits for a permit of `limit` (first come, first served; `cancel` is not
// looked at meanwhile), then: cancelled → Cancelled and the body never runs;
// else Running, the body, and Done, Failed(full text) or, when the body
// failed after a cancel, Cancelled with the failure text as current item.
// The permit is given back after the outcome is written.
boost::asio::awaitable<void> run_limited(std::shared_ptr<TransferState> state,
                                         std::shared_ptr<runtime::Semaphore> limit, JobBody body);

}  // namespace orvo::transfer
