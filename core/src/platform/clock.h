#pragma once
// Wall and monotonic clocks. Times in the database are Unix seconds.

#include <chrono>
#include <cstdint>

namespace orvo::platform {

using MonoTime = std::chrono::steady_clock::time_point;

inline MonoTime monotonic_now() { return std::chrono::steady_clock::now(); }

inline std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

inline std::int64_t unix_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace orvo::platform
