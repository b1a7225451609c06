#pragma once
// Telling whether a process that wrote something down is still running. A
// process id alone is not enough: the system hands a freed id to a new
// process, so a record also keeps when its process started.

#include <cstdint>
#include <optional>

namespace orvo::platform {

struct ProcessStamp {
  std::int64_t pid = 0;
  // The process's start in the system's own units (clock ticks after boot).
  std::uint64_t started = 0;
  bool operator==(const ProcessStamp&) const = default;
};

// This process.
ProcessStamp current_process();
// Process `pid` as it runs now; none when there is no such process.
std::optional<ProcessStamp> process_stamp(std::int64_t pid);
// The process of `stamp` is still running: its id is taken, by a process
// that started when it did.
bool process_running(const ProcessStamp& stamp);

}  // namespace orvo::platform
