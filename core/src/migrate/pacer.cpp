/*
 * Limits throughput by letting callers overdraw a shared token balance and sleep until their debt
 * is earned back. Balance and timestamp change together under the bucket's lock, which is released
 * before the sleep. The shared pointer makes copies of a Pacer draw on the same bucket.
 */
#include "migrate/pacer.h"

#include <algorithm>
#include <cmath>

#include "runtime/runtime.h"

namespace orvo::migrate {

namespace {

boost::asio::awaitable<bool> real_sleep(std::chrono::nanoseconds d) { return runtime::sleep_for(d); }

}  // namespace

PacerClock PacerClock::real() { return {platform::monotonic_now, real_sleep}; }

Pacer::Pacer(std::uint64_t rate, PacerClock clock)
    : rate_(rate), clock_(std::move(clock)), bucket_(std::make_shared<Bucket>()) {
  bucket_->last = clock_.now();
  bucket_->tokens = static_cast<double>(rate);
}

boost::asio::awaitable<Result<void>> Pacer::acquire(std::uint64_t n, const RunControl& control) {
  if (n == 0 || rate_ == 0) co_return Result<void>();
  const double rate = static_cast<double>(rate_);
  double wait_seconds = 0;
  {
    auto holding = bucket_->lock.acquire();
    runtime::Semaphore::Permit permit = co_await std::move(holding);
    if (!permit) co_return Result<void>(std::unexpected(cancelled_error()));
    const platform::MonoTime now = clock_.now();
    // A clock that has not advanced earns nothing.
    const double elapsed =
        now > bucket_->last ? std::chrono::duration<double>(now - bucket_->last).count() : 0.0;
    double tokens = bucket_->tokens + elapsed * rate;
    if (!(tokens <= 2 * rate)) tokens = 2 * rate;  // also a NaN
    bucket_->last = now;
    tokens -= static_cast<double>(n);
    bucket_->tokens = tokens;
    // At rate 100 with 100 tokens, paying 150 leaves -50 and a wait of 0.5 s; a second caller
    // paying 100 at once gets -150 and waits 1.5 s.
    if (tokens < 0) wait_seconds = -tokens / rate;
  }
  if (wait_seconds <= 0) co_return Result<void>();

  // Slept off in short steps against a deadline, so a cancel is seen soon
  // and the steps' own overshoot does not add up.
  const platform::MonoTime deadline =
      clock_.now() + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait_seconds));
  for (;;) {
    // A cancelled caller's bytes stay paid; they are not returned to the bucket.
    if (control.cancelled()) co_return Result<void>(std::unexpected(cancelled_error()));
    const platform::MonoTime now = clock_.now();
    if (now >= deadline) break;
    const auto step = std::min<std::chrono::nanoseconds>(deadline - now, kPacerCancelCheck);
    auto sleeping = clock_.sleep(step);
    if (!co_await std::move(sleeping)) co_return Result<void>(std::unexpected(cancelled_error()));
  }
  co_return Result<void>();
}

}  // namespace orvo::migrate
