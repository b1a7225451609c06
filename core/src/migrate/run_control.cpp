/*
 * Allocates the atomics behind a run's flags and counters, and overwrites the counters from a
 * job's row.
 */
#include "migrate/run_control.h"

namespace orvo::migrate {

namespace {

SharedCounter counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }
SharedFlag flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace

// Each counter gets its own allocation, so none is null in a new Progress.
Progress::Progress()
    : copied_bytes(counter()),
      copied_objects(counter()),
      bytes(counter()),
      objects(counter()),
      failed_objects(counter()),
      skipped_objects(counter()) {}

RunControl::RunControl() : pause(flag()), cancel(flag()), stop(flag()) {}

// Six separate stores, not one snapshot: a concurrent reader can see the new copied_bytes beside
// the old bytes.
void RunControl::publish_counts(const Progress& progress, const Job& job) {
  progress.copied_bytes->store(job.copied_bytes);
  progress.copied_objects->store(job.copied_objects);
  progress.bytes->store(job.bytes);
  progress.objects->store(job.objects);
  progress.failed_objects->store(job.failed_objects);
  progress.skipped_objects->store(job.skipped_objects);
}

CoreError cancelled_error() { return CoreError("cancelled", ErrorKind::Cancelled); }

}  // namespace orvo::migrate
