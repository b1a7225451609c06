#pragma once
// The texts the desktop program shows for numbers and times, and the check of
// a name the user typed for a new folder, a rename or a connection. Pure
// functions, safe on any thread; the only state is the time zone that
// `local_datetime` looks up once.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::format {

// "刚刚", "{n} 分钟前", "{n} 小时前" or "{n} 天前" for now − then (saturating);
// a `then` in the future is "刚刚".
std::string relative_time(std::int64_t then, std::int64_t now);

// "{n} B" below 1024, else one decimal in steps of 1024 up to "PB". The unit
// is chosen before rounding, so 1,048,575 bytes are "1024.0 KB".
std::string human_size(std::uint64_t bytes);

// "1,048,576".
std::string group_thousands(std::uint64_t n);

// Whole seconds since 1970 on the system clock; 0 for a clock before 1970.
std::int64_t now_unix();

// "%Y-%m-%d %H:%M" in the system time zone (the zone named by TZ when it is
// known, else the system's, else UTC; read on the first call and kept). The
// empty text outside -377,705,023,201 .. 253,402,207,200, where the local
// year could leave -9999..9999.
std::string local_datetime(std::int64_t secs);

enum class NameCheck : std::uint8_t {
  Empty,
  ContainsSlash,
  Reserved,     // "." or "..": such keys cannot be browsed back
  ControlChar,  // U+0000-U+001F or U+007F-U+009F
  Unchanged,
  Ok,
};

// The checks in order on the White_Space-trimmed texts; `current` is empty
// for a new folder. `Ok` still leaves the caller to check that no entry of
// that name exists.
NameCheck check_new_name(std::string_view current, std::string_view proposed);

// The text the name editor shows for a refused name; empty for `Ok`.
std::string_view message(NameCheck check);

}  // namespace orvo::format
