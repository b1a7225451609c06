#include "tools/read.h"

#include <cstdio>
#include <limits>

#include "tools/content.h"

namespace orvo::tools::read {

std::optional<std::string> encode_read_cursor(bool more, std::uint64_t next_offset, std::uint64_t start_line,
                                              std::uint64_t consumed) {
  if (!more) return std::nullopt;
  std::uint64_t line = start_line > std::numeric_limits<std::uint64_t>::max() - consumed
                           ? std::numeric_limits<std::uint64_t>::max()
                           : start_line + consumed;
  return encode_cursor("[" + std::to_string(next_offset) + "," + std::to_string(line) + "]");
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_read_cursor(std::string_view text) {
  nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_array() || v.size() != 2 || !v[0].is_number_unsigned() || !v[1].is_number_unsigned()) {
    return std::nullopt;
  }
  return std::pair{v[0].get<std::uint64_t>(), v[1].get<std::uint64_t>()};
}

errors::ToolError read_cursor_error() { return errors::error_object("InvalidArgument", "invalid read cursor"); }

std::optional<std::size_t> last_newline(std::string_view text) {
  std::size_t p = text.rfind('\n');
  if (p == std::string_view::npos) return std::nullopt;
  return p;
}

std::optional<std::string_view> after_newline(std::optional<std::size_t> position, std::string_view text) {
  if (!position) return std::nullopt;
  return text.substr(0, *position + 1);
}

std::vector<std::string> render_lines(const nlohmann::json& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const nlohmann::json& l : lines) {
    out.push_back(json_text(l.value("line", nlohmann::json())) + ":" + l.value("text", std::string()));
  }
  return out;
}

std::string debug_etag(const std::optional<std::string>& etag) {
  if (!etag) return "None";
  std::string out = "Some(\"";
  for (unsigned char c : *etag) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\")";
  return out;
}

}  // namespace orvo::tools::read
