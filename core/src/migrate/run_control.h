#pragma once
// The handle a migration run shares with whoever drives and watches it:
// three flags and six progress counters, each a single shared atomic. A
// copy shares them with the control it was copied from; a new control
// (the default constructor) starts with everything false and 0.

#include <atomic>
#include <cstdint>
#include <memory>

#include "error/error.h"
#include "migrate/records.h"

namespace orvo::migrate {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// The live counters, each named after the migrations column it mirrors.
struct Progress {
  Progress();

  SharedCounter copied_bytes, copied_objects, bytes, objects, failed_objects, skipped_objects;
};

struct RunControl {
  RunControl();

  SharedFlag pause;   // set by the page
  SharedFlag cancel;  // set by the page
  SharedFlag stop;    // set by the runner at a conflict under the policy "stop"
  Progress progress;

  // The copies in flight are to stop where they stand (their rows stay
  // pending, a started upload is aborted): a cancel, or a pause, which
  // must not wait for an object however large.
  bool cancelled() const {
    return cancel->load(std::memory_order_relaxed) || pause->load(std::memory_order_relaxed);
  }
  // A cancel itself: what the runner's listing and end state go by.
  bool cancel_raised() const { return cancel->load(std::memory_order_relaxed); }

  // The six counters set to the job's columns of the same names.
  static void publish_counts(const Progress& progress, const Job& job);
};

// The error of a read or a wait that the cancel flag ended; callers decide
// by its kind, Cancelled.
CoreError cancelled_error();

}  // namespace orvo::migrate
