/*
 * Turns sizes, counts and Unix times into display text and judges proposed names. For local times,
 * local_datetime adds the offset from utc_offset, which asks the zone chosen by system_zone and
 * keeps recent answers per thread. The zone is picked once per process, so a later change of TZ
 * has no effect on these texts.
 */
#include "format/format.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "text/text.h"

namespace orvo::format {

std::string relative_time(std::int64_t then, std::int64_t now) {
  std::int64_t d = 0;
  // The difference of two extreme times may not fit 64 bits, so it is clamped to the end it ran
  // past. A `then` in the future makes d negative and falls into the first case below. Divisions
  // drop the remainder: 7199 seconds is still 1 hour.
  if (__builtin_sub_overflow(now, then, &d)) {
    d = now > then ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  if (d < 60) return "刚刚";
  if (d < 3600) return fmt::format("{} 分钟前", d / 60);
  if (d < 86400) return fmt::format("{} 小时前", d / 3600);
  return fmt::format("{} 天前", d / 86400);
}

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<std::string_view, 6> kUnits = {"B", "KB", "MB", "GB", "TB", "PB"};
  // Scaling by a power of two changes only the exponent of the double, so the repeated steps add
  // no rounding error.
  double value = static_cast<double>(bytes) * (1.0 / 1024);
  std::size_t unit = 1;
  while (value >= 1024.0 && unit < kUnits.size() - 1) {
    value *= 1.0 / 1024;
    ++unit;
  }
  // Tenths of the exact binary value, an exact tie to the even digit (1.25
  // gives 1.2), in integers: value = m * 2^-shift with m below 2^53, and
  // 1 <= value < 16384 keeps shift within 39..52.
  int exponent = 0;
  // For 1792 bytes value is 1.75: fraction 0.875, exponent 1, shift 52. Ten times m is then 17.5 *
  // 2^52, so tenths is 17 and rest equals half; 17 is odd, so it goes up to 18 and the text is
  // "1.8 KB".
  const double fraction = std::frexp(value, &exponent);
  const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = 53 - exponent;
  // m is below 2^53, so the product stays below 2^57 and fits.
  const std::uint64_t scaled = m * 10;
  std::uint64_t tenths = scaled >> shift;
  const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (tenths & 1) != 0)) ++tenths;
  std::string out = fmt::format_int(tenths / 10).str();
  out += '.';
  out += static_cast<char>('0' + tenths % 10);
  out += ' ';
  out += kUnits[unit];
  return out;
}

std::string group_thousands(std::uint64_t n) {
  const fmt::format_int digits(n);
  const std::string_view d(digits.data(), digits.size());
  std::string out;
  out.reserve(d.size() + d.size() / 3);
  for (std::size_t i = 0; i < d.size(); ++i) {
    // A comma goes where the digits still to come are a multiple of three: in "1234567" before the
    // 2 and the 5. The test on i keeps "123456" from starting with one.
    if (i > 0 && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

std::int64_t now_unix() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0, not a negative time.
  return secs.count() < 0 ? 0 : secs.count();
}

namespace {

// None means UTC.
const date::time_zone* system_zone() {
  static std::once_flag once;
  static const date::time_zone* zone = nullptr;
  std::call_once(once, [] {
    // The library reports an unknown name or an unreadable system zone by
    // throwing; either only moves on to the next choice.
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
      std::string_view name(tz);
      if (name.front() == ':') name.remove_prefix(1);  // POSIX's ":Area/City" form
      try {
        zone = date::locate_zone(name);
      } catch (const std::exception&) {
      }
    }
    if (zone == nullptr) {
      try {
        zone = date::current_zone();
      } catch (const std::exception&) {
      }
    }
  });
  return zone;
}

// The UTC offset at an instant. The rows of a folder fall in a few periods
// of one offset, so each thread keeps the last periods it read.
std::int64_t utc_offset(std::int64_t secs) {
  const date::time_zone* zone = system_zone();
  if (zone == nullptr) return 0;
  struct Period {
    std::int64_t begin = 0, end = 0, offset = 0;  // [begin, end)
  };
  // Unused slots are [0, 0), which no instant falls in, so they can't give a false hit.
  thread_local std::array<Period, 8> periods;
  thread_local std::size_t next = 0;
  for (const Period& p : periods) {
    if (secs >= p.begin && secs < p.end) return p.offset;
  }
  const date::sys_info info = zone->get_info(date::sys_seconds{std::chrono::seconds(secs)});
  periods[next] = {info.begin.time_since_epoch().count(), info.end.time_since_epoch().count(), info.offset.count()};
  // Slots are refilled in turn, so the period read longest ago is replaced first.
  next = (next + 1) % periods.size();
  return info.offset.count();
}

// Writes exactly `width` digits from the right, padded with zeros (7 at width 2 is "07"), and
// moves `out` past them. Higher digits that don't fit are dropped.
void put_digits(char*& out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out += width;
}

}  // namespace

std::string local_datetime(std::int64_t secs) {
  // Instants outside the range give an empty text. Inside it, nearly 26 hours are left at either
  // end for the offset, so the local year keeps to the four digits written below.
  if (secs < -377'705'023'201 || secs > 253'402'207'200) return {};
  const date::sys_seconds local{std::chrono::seconds(secs + utc_offset(secs))};
  // floor rounds down before 1970 too, so local - day is never negative: -60 in UTC is day -1 and
  // minute 1439, shown as 23:59. Truncating would give day 0 and a negative minute count.
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const auto minutes = static_cast<unsigned>(std::chrono::duration_cast<std::chrono::minutes>(local - day).count());
  const int year = static_cast<int>(ymd.year());
  // "-YYYY-MM-DD HH:MM" at the most.
  std::array<char, 17> text{};
  char* out = text.data();
  if (year < 0) *out++ = '-';
  put_digits(out, static_cast<unsigned>(std::abs(year)), 4);
  *out++ = '-';
  put_digits(out, static_cast<unsigned>(ymd.month()), 2);
  *out++ = '-';
  put_digits(out, static_cast<unsigned>(ymd.day()), 2);
  *out++ = ' ';
  put_digits(out, minutes / 60, 2);
  *out++ = ':';
  put_digits(out, minutes % 60, 2);
  return std::string(text.data(), out);
}

// The first failing test decides, and both names are compared trimmed, so " a " against "a" is
// Unchanged. Only the verdict is returned, not the trimmed name it applies to.
NameCheck check_new_name(std::string_view current, std::string_view proposed) {
  const std::string_view name = text::trim_white_space(proposed);
  if (name.empty()) return NameCheck::Empty;
  if (name.find('/') != std::string_view::npos) return NameCheck::ContainsSlash;
  if (name == "." || name == "..") return NameCheck::Reserved;
  if (text::has_control(name)) return NameCheck::ControlChar;
  if (name == text::trim_white_space(current)) return NameCheck::Unchanged;
  return NameCheck::Ok;
}

std::string_view message(NameCheck check) {
  switch (check) {
    case NameCheck::Empty:
      return "名称不能为空";
    case NameCheck::ContainsSlash:
      return "名称不能包含 /";
    case NameCheck::Reserved:
      return "名称不能是 . 或 ..";
    case NameCheck::ControlChar:
      return "名称不能包含控制字符";
    case NameCheck::Unchanged:
      return "名称没有变化";
    case NameCheck::Ok:
      break;
  }
  // Reached for Ok, which has no message; the other views point to literals and stay valid.
  return {};
}

}  // namespace orvo::format
