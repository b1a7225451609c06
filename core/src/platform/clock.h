#pragma once
// Wall and monotonic clocks. Times in the database are Unix seconds.

#include <chrono>
#include <cstdint>

namespace orvo::platform {

using MonoTime = std::chrono::steady_clock::time_point;

inline MonoTime monotonic_now() { return std::chrono::steady_clock::now(); }

// Whole seconds, 0 for a clock set before 1970: a negative time would read
// as older than everything stored.
inline std::int64_t unix_seconds(std::chrono::system_clock::time_point at = std::chrono::system_clock::now()) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

inline std::int64_t unix_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace orvo::platform
