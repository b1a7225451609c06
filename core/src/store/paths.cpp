/*
 * Prepares path text for the index's other code: typed folders become folder keys, path lists
 * become JSON array text, and messages lose their line breaks.
 */
#include "store/paths.h"

#include <fmt/format.h>

#include "text/text.h"

namespace orvo::store {

std::string typed_folder_key(std::string_view text) {
  // White space goes first, so that slashes behind it are at the ends when the loops look for
  // them.
  std::string_view t = text::trim_white_space(text);
  while (t.starts_with('/')) t.remove_prefix(1);
  while (t.ends_with('/')) t.remove_suffix(1);
  return folder_key(t);
}

std::string paths_json(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    const std::string& p = paths[i];
    for (std::size_t j = 0; j < p.size(); ++j) {
      // Unsigned, because a signed char would put bytes from 0x80 up below 0x20 and escape them as
      // controls.
      const auto c = static_cast<unsigned char>(p[j]);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7f) {
        out += fmt::format("\\u{:04x}", c);
      } else if (c == 0xc2 && j + 1 < p.size() && static_cast<unsigned char>(p[j + 1]) >= 0x80 &&
                 static_cast<unsigned char>(p[j + 1]) <= 0x9f) {
        // U+0080..U+009F, the C1 controls.
        out += fmt::format("\\u{:04x}", static_cast<unsigned char>(p[j + 1]));
        ++j;
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace orvo::store
