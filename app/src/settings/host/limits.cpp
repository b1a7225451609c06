/*
 * Converts limit fields, each a text with a unit, into the numeric limits of the configuration and
 * back. parse_limits_form runs each field through parse_limit_field, then has the whole set
 * validated and words a failure for the user. switch_unit reads the text with the same parser, so
 * a unit click and a save agree on its value.
 */
#include "settings/host/limits.h"

#include <fmt/format.h>

#include "text/text.h"

namespace orvo::settings::host {

// Filled by position, in the same order as parse_limits_form.
agent_config::Limits default_limits() { return agent_config::Limits{262144, 262144, 16777216, 1000, 1000, 86400, 8}; }

Checked<std::uint64_t> parse_limit_field(const LimitField& field) {
  const std::string_view t = text::trim_white_space(field.text);
  if (t.empty()) return std::unexpected(std::string("请填写数字"));
  const auto not_integer = [&] { return std::unexpected(fmt::format("「{}」不是整数", t)); };
  std::string_view digits = t;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // One leading plus is accepted, but a plus alone is not a number.
  if (digits.empty()) return not_integer();
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return not_integer();
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps. After 1844674407370955161 a 5 still fits, giving
    // UINT64_MAX, while a 6 is refused.
    if (value > (UINT64_MAX - d) / 10) return not_integer();
    value = value * 10 + d;
  }
  // Unit 0 counts as 1, which also keeps the division below from dividing by zero.
  const std::uint64_t unit = field.unit == 0 ? 1 : field.unit;
  if (value > UINT64_MAX / unit) return std::unexpected(std::string("数值过大"));
  return value * unit;
}

Checked<agent_config::Limits> parse_limits_form(const std::array<LimitField, kLimitCount>& fields) {
  std::array<std::uint64_t, kLimitCount> v{};
  for (std::size_t i = 0; i < kLimitCount; ++i) {
    auto n = parse_limit_field(fields[i]);
    if (!n) return std::unexpected(std::move(n.error()));
    v[i] = *n;
  }
  agent_config::Limits limits{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
  if (auto ok = agent_config::validate_limits(limits); !ok) return std::unexpected(limits_error_text(ok.error()));
  return limits;
}

std::string limits_error_text(const CoreError& error) {
  const std::string text = error.full();
  const auto has = [&](std::string_view s) { return text.find(s) != std::string::npos; };
  // Picks the message by pieces of the error's wording, first match first; text that matches none
  // gets the general message.
  if (has("max_read_bytes")) return "单次读取必须在 1 字节到 64 MiB 之间";
  if (has("grep_file_bytes")) return "单个检索文件必须在 1 字节到 64 MiB 之间";
  if (has("100000") || has("1 GiB")) return "枚举不能超过 100000 个对象，检索总量不能超过 1 GiB";
  if (has("backend_concurrency")) return "后端并发必须在 1 到 64 之间";
  return "限额必须为正数";
}

const LimitField* limit_input(const WorkspaceForm& form, std::string_view id) {
  for (std::size_t i = 0; i < kLimitCount; ++i) {
    // Row i of kLimitRows describes form.limits[i], so both must keep the same order.
    if (kLimitRows[i].input_id == id) return &form.limits[i];
  }
  return nullptr;
}

LimitField* limit_input(WorkspaceForm& form, std::string_view id) {
  return const_cast<LimitField*>(limit_input(static_cast<const WorkspaceForm&>(form), id));
}

LimitField switch_unit(const LimitField& field) {
  // Unit 1 marks a plain count, which has no other unit to switch to.
  if (field.unit == 1) return field;
  auto n = parse_limit_field(field);
  // Text that does not parse is kept as typed and only its unit flips.
  if (!n) return {field.text, field.unit == kKiB ? kMiB : kKiB};
  if (field.unit == kKiB) {
    // Moves up only when nothing is lost: 2048 KiB becomes 2 MiB, but 1536 KiB stays in KiB.
    if (*n % kMiB == 0) return {std::to_string(*n / kMiB), kMiB};
    return {std::to_string(*n / kKiB), kKiB};
  }
  return {std::to_string(*n / kKiB), kKiB};
}

}  // namespace orvo::settings::host
