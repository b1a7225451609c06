#include "tools/grep.h"

namespace orvo::tools::grep {

std::optional<std::pair<std::string, std::uint64_t>> parse_grep_cursor(std::string_view text) {
  nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_number_unsigned()) {
    return std::nullopt;
  }
  return std::pair{v[0].get<std::string>(), v[1].get<std::uint64_t>()};
}

errors::ToolError grep_cursor_error() { return errors::error_object("InvalidArgument", "invalid grep cursor"); }

errors::ToolError grep_cursor_path_error() { return grep_cursor_error(); }

}  // namespace orvo::tools::grep
