/*
 * Turns a migration preview and a price into display text, keeping no state. Measured figures
 * arrive as doubles that may be missing or out of range, so they become whole numbers or 未知 before
 * one format call joins them with the counts, costs and samples.
 */
#include "migration/wizard.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "format/format.h"

namespace orvo::migration::view {
namespace {

// A measured figure as a whole number: negative and NaN give 0, too large
// saturates.
std::uint64_t wizard_whole(double v) {
  // The negated test also catches NaN, which compares false with everything and must not reach the
  // integer cast.
  if (!(v > 0)) return 0;
  // The literal is 2^64, the first double past the range, so values below it can be cast.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::string wizard_duration(const std::optional<double>& seconds) {
  if (!seconds) return "未知";
  const std::uint64_t n = wizard_whole(*seconds);
  // Minutes are cut, not rounded: 90 seconds gives 1 分钟, 3599 gives 59 分钟, and 5400 gives 1.5 小时.
  if (n < 90) return fmt::format("{} 秒", n);
  if (n < 3600) return fmt::format("{} 分钟", n / 60);
  return fmt::format("{:.1f} 小时", static_cast<double>(n) / 3600.0);
}

}  // namespace

std::string preview_sentence(const migrate::Preview& p) {
  const std::string throughput = p.bytes_per_sec ? format::human_size(wizard_whole(*p.bytes_per_sec)) : "未知";
  std::string samples;
  auto add = [&](std::string_view part) {
    if (!samples.empty()) samples += "，";
    samples += part;
  };
  for (std::size_t i = 0; i < p.conflict_sample.size() && i < 3; ++i) add(p.conflict_sample[i]);
  for (std::size_t i = 0; i < p.rejected_sample.size() && i < 3; ++i) {
    add(fmt::format("{}（{}）", p.rejected_sample[i].first, p.rejected_sample[i].second));
  }
  return fmt::format("{} 个对象，{}。探测吞吐 {}/s，预计 {}。费用约 ${:.2f}（出站 ${:.2f}，请求 ${:.2f}）。冲突 {} 个，可能被拒绝的键 {} 个。{}",
                     format::group_thousands(p.objects), format::human_size(p.bytes), throughput,
                     wizard_duration(p.seconds), p.egress_usd + p.request_usd, p.egress_usd, p.request_usd,
                     p.conflicts, p.rejected, samples);
}

std::string price_text(double value) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace orvo::migration::view
