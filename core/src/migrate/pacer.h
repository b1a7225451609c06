#pragma once
// The bandwidth limit of one migration run (or one verification pass): a
// token bucket shared by every task of the run, paid chunk by chunk.
//
// Bytes are earned at `rate` per second up to two seconds' worth. A caller
// pays its bytes at once, even when that takes the balance below zero, and
// then sleeps off its part of the debt outside the lock: callers that fall
// short together queue behind one another instead of each waiting only its
// own shortfall, so the limit holds however many tasks share the bucket.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "migrate/run_control.h"
#include "platform/clock.h"
#include "runtime/semaphore.h"

namespace orvo::migrate {

// How the pacer tells time and waits; tests hand in a fake of both. The
// sleep answers false when it was cancelled.
struct PacerClock {
  std::function<platform::MonoTime()> now;
  std::function<boost::asio::awaitable<bool>(std::chrono::nanoseconds)> sleep;

  static PacerClock real();
};

// A sleeping caller looks at the cancel flag this often at least.
inline constexpr std::chrono::milliseconds kPacerCancelCheck{20};

class Pacer {
 public:
  // 0: no limit. Starts with one second's worth of bytes.
  explicit Pacer(std::uint64_t rate, PacerClock clock = PacerClock::real());

  std::uint64_t rate() const { return rate_; }

  // Completes when `n` bytes may move. Rate 0 or n 0: at once, without the
  // lock. Fails only with cancelled_error(), when the control's cancel flag
  // is raised while waiting.
  boost::asio::awaitable<Result<void>> acquire(std::uint64_t n, const RunControl& control);

 private:
  struct Bucket {
    runtime::Semaphore lock{1};
    platform::MonoTime last;
    double tokens = 0;  // negative: a debt that callers are sleeping off
  };

  std::uint64_t rate_;
  PacerClock clock_;
  std::shared_ptr<Bucket> bucket_;
};

}  // namespace orvo::migrate
