#pragma once
// The grep tool's cursor: the last path scanned and a line in it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tools/mod.h"

namespace orvo::tools::grep {

// A JSON pair of a string and an unsigned 64-bit integer.
std::optional<std::pair<std::string, std::uint64_t>> parse_grep_cursor(std::string_view text);
errors::ToolError grep_cursor_error();
// The cursor's path did not parse as a workspace path.
errors::ToolError grep_cursor_path_error();

}  // namespace orvo::tools::grep
