#pragma once
// Keeping the computer from sleeping while work runs: the thread
// "orvo-awake" takes a logind inhibitor ("sleep", mode "block") on the
// system bus and holds its descriptor until the guard is dropped. Only sleep
// is held off; the display may still switch off.

#include <chrono>
#include <memory>
#include <optional>

namespace orvo::platform {

// While it lives, the inhibitor is held; dropping it ends the thread's wait,
// and the thread closes the descriptor.
class AwakeGuard {
 public:
  explicit AwakeGuard(std::shared_ptr<void> stop) : stop_(std::move(stop)) {}

 private:
  std::shared_ptr<void> stop_;
};

// Starts "orvo-awake" and waits at most `answer_limit` for its handshake.
// None when the thread cannot start, there is no system bus or logind, the
// call is refused, or no answer came in time; an inhibitor granted after
// the limit is released at once.
std::optional<AwakeGuard> start_keep_awake(std::chrono::milliseconds answer_limit = std::chrono::seconds(1));

}  // namespace orvo::platform
