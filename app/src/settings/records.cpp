/*
 * Turns agent workspace settings into editable form values and a form into a comparable text.
 * Limits become a number and a unit per field, in the order of the limit table, which the
 * signature walks by the same index. The signature is taken when a form is loaded and compared
 * with a fresh one later, so its format only has to agree with itself.
 */
#include "settings/records.h"

#include <fmt/format.h>

#include "text/text.h"

namespace orvo::settings {

// The order must match limits_to_fields, since fields and rows are paired by index. Defaults are
// in plain units: 262144 is the 256 KiB that the form shows as 256.
const std::array<LimitRow, kLimitCount> kLimitRows = {{
    {"limit-max-read", "单次读取", "read", true, 262144},
    {"limit-grep-file", "检索文件", "file", true, 262144},
    {"limit-grep-total", "检索总量", "total", true, 16777216},
    {"limit-grep-files", "文件数", "files", false, 1000},
    {"limit-rm", "单次删除", "rm", false, 1000},
    {"limit-ttl", "分享有效期", "ttl", false, 86400},
    {"limit-concurrency", "并发", "conc", false, 8},
}};

const char* mode_label(std::uint8_t mode) {
  switch (mode) {
    case 1:
      return "可写";
    case 2:
      return "完全";
    // An unknown byte reads as the least permission.
    default:
      return "只读";
  }
}

std::uint8_t mode_byte(agent_config::MountMode mode) {
  switch (mode) {
    case agent_config::MountMode::Write:
      return 1;
    case agent_config::MountMode::Full:
      return 2;
    case agent_config::MountMode::Read:
      break;
  }
  return 0;
}

namespace host {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1048576;

std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }

// A double-quoted item: quotes and backslashes escaped, controls as \u.
void append_quoted(std::string& out, std::string_view item) {
  out += '"';
  // Unsigned, so the bytes of UTF-8 text are 0x80 and up and pass through instead of comparing
  // below 0x20.
  for (unsigned char c : item) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

LimitField bytes_to_field(std::uint64_t n) {
  // Only exact multiples move up a unit, so no size is rounded: 1572864 is 1.5 MiB and becomes
  // 1536 KiB, while 1536 stays in bytes. Zero stays 0 with unit 1.
  if (n >= kMiB && n % kMiB == 0) return {std::to_string(n / kMiB), kMiB};
  if (n >= kKiB && n % kKiB == 0) return {std::to_string(n / kKiB), kKiB};
  return {std::to_string(n), 1};
}

std::array<LimitField, kLimitCount> limits_to_fields(const agent_config::Limits& l) {
  return {bytes_to_field(l.max_read_bytes),
          bytes_to_field(l.grep_file_bytes),
          bytes_to_field(l.grep_total_bytes),
          LimitField{std::to_string(l.grep_files), 1},
          LimitField{std::to_string(l.rm_objects), 1},
          LimitField{std::to_string(l.max_share_ttl), 1},
          LimitField{std::to_string(l.backend_concurrency), 1}};
}

std::string form_signature(const WorkspaceForm& form) {
  std::string mounts = "[";
  for (std::size_t i = 0; i < form.mounts.size(); ++i) {
    const MountForm& m = form.mounts[i];
    if (i) mounts += ", ";
    // Typed fields are trimmed, so added white space at the ends is no change. The mount's id is
    // left out, as it says nothing about the content.
    append_quoted(mounts, fmt::format("{}|{}|{}|{}|{}", trimmed(m.name), m.connection, trimmed(m.bucket),
                                      trimmed(m.prefix), mode_label(m.mode)));
  }
  mounts += "]";
  std::string limits;
  for (std::size_t i = 0; i < kLimitCount; ++i) {
    if (i) limits += ",";
    // Text and unit are kept apart, so 1024 KiB and 1 MiB count as different.
    limits += fmt::format("{}:{}*{}", kLimitRows[i].signature_key, trimmed(form.limits[i].text), form.limits[i].unit);
  }
  return fmt::format("{}#{}#{}", trimmed(form.name), mounts, limits);
}

}  // namespace host
}  // namespace orvo::settings
