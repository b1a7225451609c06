#include "platform/process_stamp.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/files.h"

namespace orvo::platform {

namespace {

// Field 22 of /proc/<pid>/stat. The name (field 2) sits in parentheses and
// may itself hold spaces and ')', so fields are counted from the last ')'.
// None for a process that has ended but is not yet reaped (state Z or X):
// it runs no more code.
std::optional<std::uint64_t> start_of(std::string_view stat) {
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  if (rest.size() < 2 || rest[1] == 'Z' || rest[1] == 'X') return std::nullopt;
  // rest begins with " <state> ...": field 3 is the first one after it.
  int field = 2;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto end = std::min(rest.find(' '), rest.size());
    ++field;
    if (field == 22) {
      std::uint64_t v = 0;
      const auto token = rest.substr(0, end);
      const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
      if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
      return v;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessStamp> process_stamp(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  auto bytes = read_file(fmt::format("/proc/{}/stat", pid));
  if (!bytes) return std::nullopt;
  auto started = start_of(*bytes);
  if (!started) return std::nullopt;
  return ProcessStamp{pid, *started};
}

ProcessStamp current_process() {
  static const ProcessStamp self = [] {
    const std::int64_t pid = ::getpid();
    return process_stamp(pid).value_or(ProcessStamp{pid, 0});
  }();
  return self;
}

bool process_running(const ProcessStamp& stamp) {
  const auto now = process_stamp(stamp.pid);
  return now && *now == stamp;
}

}  // namespace orvo::platform
