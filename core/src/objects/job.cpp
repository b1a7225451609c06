#include "objects/job.h"

#include <algorithm>
#include <optional>

#include "objects/error.h"

namespace orvo::objects {

namespace asio = boost::asio;

std::vector<std::string> JobProgress::trash_receipts() const {
  std::lock_guard lock(mu_);
  return trash_;
}

void JobProgress::add_trash_receipt(std::string receipt) {
  std::lock_guard lock(mu_);
  trash_.push_back(std::move(receipt));
}

namespace {

using Step = std::function<asio::awaitable<Result<void>>(std::size_t)>;

struct StepRun {
  std::size_t count = 0;
  Step step;
  std::shared_ptr<JobProgress> progress;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::optional<CoreError> error;  // under mu
};

asio::awaitable<bool> step_worker(std::shared_ptr<StepRun> run) {
  for (;;) {
    const std::size_t i = run->next++;
    if (i >= run->count) co_return true;
    if (run->progress->cancelled()) continue;
    auto r = co_await run->step(i);
    if (!r && !is_cancelled(r.error())) {
      std::lock_guard lock(run->mu);
      if (!run->error) run->error = r.error();
    }
  }
}

}  // namespace

asio::awaitable<Result<void>> run_steps(std::size_t count, unsigned limit, Step step,
                                        std::shared_ptr<JobProgress> progress) {
  auto run = std::make_shared<StepRun>();
  run->count = count;
  run->step = std::move(step);
  run->progress = progress;
  {
    const std::size_t workers_n = std::min<std::size_t>(std::max(limit, 1u), count);
    std::vector<runtime::Task<bool>> workers;
    workers.reserve(workers_n);
    for (std::size_t w = 0; w < workers_n; ++w) {
      workers.push_back(runtime::spawn([run]() { return step_worker(run); }));
    }
    for (auto& w : workers) co_await w.result();
  }
  // A real failure is reported as such even when a cancel came too.
  if (run->error) co_return std::unexpected(*run->error);
  if (progress->cancelled()) co_return std::unexpected(cancelled_error());
  co_return Result<void>();
}

}  // namespace orvo::objects
