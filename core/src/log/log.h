#pragma once
// Diagnostics of both programs: records with a level, a target (the module
// that emits them, such as "orvo::db") and a text, handed to the one sink a
// program installs. Until a program installs one the level is off and every
// record is dropped before its text is built: the desktop program installs
// none; the tool server writes each record as a line on standard error.

#include <cstdio>
#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace orvo::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// The most detailed level let through.
enum class LevelFilter { Off = 0, Error, Warn, Info, Debug, Trace };

struct Record {
  Level level;
  std::string_view target;
  std::string_view text;
};

// Called on the thread that emits the record, possibly on several threads at once.
using Sink = std::function<void(const Record&)>;

// Replaces the sink and the level for the whole process. An empty sink drops
// every record whatever the level.
void install(Sink sink, LevelFilter level);
LevelFilter max_level();
bool enabled(Level level);

// Hands the record to the sink when its level is let through.
void write(Level level, std::string_view target, std::string_view text);

// Whether ORVO_LIST_TRACE is exactly "1", read at each call: the switch of
// the listing trace lines of the store and of the listings.
bool list_trace_on();

// A sink that writes each record's text and a line end to `stream`, in one
// write, so lines from several threads do not interleave.
Sink lines_to(std::FILE* stream);

template <class... A>
void emit(Level level, std::string_view target, fmt::format_string<A...> format, A&&... args) {
  if (enabled(level)) write(level, target, fmt::format(format, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  emit(Level::Error, target, format, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  emit(Level::Warn, target, format, std::forward<A>(args)...);
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  emit(Level::Trace, target, format, std::forward<A>(args)...);
}

}  // namespace orvo::log
