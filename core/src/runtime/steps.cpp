/*
 * Runs numbered steps through a few worker tasks that share one StepRun. Each worker draws the
 * next index from an atomic counter until the numbers run out, and run_steps waits for the workers
 * in turn. The first error that is not a cancellation is kept as the result.
 */
#include "runtime/steps.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace orvo::runtime {

namespace {

struct StepRun {
  std::size_t count = 0;
  Step step;
  std::function<bool()> cancelled;
  std::function<bool(const CoreError&)> is_cancellation;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::optional<CoreError> error;  // under mu
};

asio::awaitable<bool> step_worker(std::shared_ptr<StepRun> run) {
  for (;;) {
    const std::size_t i = run->next++;
    if (i >= run->count) co_return true;
    // Skipped numbers are still drawn, so the loop ends by the check above. Several workers may
    // call this function at the same time.
    if (run->cancelled()) continue;
    auto r = co_await run->step(i);
    if (!r && !run->is_cancellation(r.error())) {
      std::lock_guard lock(run->mu);
      if (!run->error) run->error = r.error();
    }
  }
}

}  // namespace

asio::awaitable<std::optional<CoreError>> run_steps(std::size_t count, unsigned limit, Step step,
                                                    std::function<bool()> cancelled,
                                                    std::function<bool(const CoreError&)> is_cancellation) {
  auto run = std::make_shared<StepRun>();
  run->count = count;
  run->step = std::move(step);
  run->cancelled = std::move(cancelled);
  run->is_cancellation = std::move(is_cancellation);
  {
    // A limit of 0 counts as 1, and 8 workers for 3 steps become 3; a count of 0 starts none.
    const std::size_t workers_n = std::min<std::size_t>(std::max(limit, 1u), count);
    std::vector<Task<bool>> workers;
    workers.reserve(workers_n);
    for (std::size_t w = 0; w < workers_n; ++w) {
      workers.push_back(spawn([run]() { return step_worker(run); }));
    }
    for (auto& w : workers) co_await w.result();
  }
  co_return run->error;
}

}  // namespace orvo::runtime
