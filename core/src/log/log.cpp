#include "log/log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace orvo::log {
namespace {

struct State {
  std::atomic<int> level{static_cast<int>(LevelFilter::Off)};
  std::mutex mutex;
  std::shared_ptr<const Sink> sink;  // under mutex
};

State& state() {
  // Leaked: threads may still log while the process exits.
  static State* s = new State;
  return *s;
}

}  // namespace

void install(Sink sink, LevelFilter level) {
  State& s = state();
  std::shared_ptr<const Sink> next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::shared_ptr<const Sink> old;
  {
    std::lock_guard lock(s.mutex);
    old = std::exchange(s.sink, std::move(next));
    s.level.store(static_cast<int>(level), std::memory_order_relaxed);
  }
  // `old` is released here, outside the lock: a record being written may still hold it.
}

LevelFilter max_level() { return static_cast<LevelFilter>(state().level.load(std::memory_order_relaxed)); }

bool enabled(Level level) {
  return static_cast<int>(level) <= state().level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view text) {
  if (!enabled(level)) return;
  std::shared_ptr<const Sink> sink;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    sink = s.sink;
  }
  // Outside the lock, so a sink that logs does not deadlock.
  if (sink) (*sink)(Record{level, target, text});
}

Sink lines_to(std::FILE* stream) {
  return [stream](const Record& record) {
    std::string line;
    line.reserve(record.text.size() + 1);
    line.append(record.text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
  };
}

bool list_trace_on() {
  const char* v = std::getenv("ORVO_LIST_TRACE");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace orvo::log
