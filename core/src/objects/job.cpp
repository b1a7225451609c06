/*
 * Keeps a job's trash receipts under a mutex and turns the outcome of the runtime's steps into a
 * Result.
 */
#include "objects/job.h"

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

asio::awaitable<Result<void>> run_steps(std::size_t count, unsigned limit, runtime::Step step,
                                        std::shared_ptr<JobProgress> progress) {
  auto running = runtime::run_steps(
      count, limit, std::move(step), [progress] { return progress->cancelled(); }, is_cancelled);
  std::optional<CoreError> failed = co_await std::move(running);
  // A real failure is reported as such even when a cancel came too.
  if (failed) co_return std::unexpected(std::move(*failed));
  // Skipped steps leave no error: when a cancel skips 6 of 10 steps, failed is empty, and only
  // this check keeps the job from reporting success.
  if (progress->cancelled()) co_return std::unexpected(cancelled_error());
  co_return Result<void>();
}

}  // namespace orvo::objects
