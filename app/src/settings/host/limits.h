#pragma once
// The limits form without a display: the typed texts back into numbers,
// the agent.json checks worded in Chinese, the unit switch and the reset.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "settings/records.h"

namespace orvo::settings::host {

// What the form shows for a limit it cannot use; the message names no field.
template <typename T>
using Checked = std::expected<T, std::string>;

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMiB = 1048576;

// The limits a new or reset workspace starts from.
agent_config::Limits default_limits();

// The field's value in base units: the trimmed text as an unsigned decimal
// (one leading "+" allowed) times its unit.
Checked<std::uint64_t> parse_limit_field(const LimitField& field);
// The seven fields in table order; the first failing one decides, then the
// tool server's own range check.
Checked<agent_config::Limits> parse_limits_form(const std::array<LimitField, kLimitCount>& fields);
// A failure of agent_config::validate_limits in the form's words.
std::string limits_error_text(const CoreError& error);

// The form's field for a limit input id; null outside the table.
LimitField* limit_input(WorkspaceForm& form, std::string_view id);
const LimitField* limit_input(const WorkspaceForm& form, std::string_view id);

// The unit button: a text that parses is rewritten in the other unit (a
// whole MiB becomes MiB, else it stays KiB), one that does not only flips
// the unit. A field of unit 1 stays as it is.
LimitField switch_unit(const LimitField& field);

}  // namespace orvo::settings::host
