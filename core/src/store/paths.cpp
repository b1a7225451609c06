#include "store/paths.h"

#include <fmt/format.h>

#include "text/text.h"

namespace orvo::store {

std::optional<Split> split_path(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string_view p = path;
  if (p.back() == '/') p.remove_suffix(1);
  const auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return Split{"", std::string(p)};
  return Split{std::string(p.substr(0, slash + 1)), std::string(p.substr(slash + 1))};
}

Split split_file(std::string_view key) {
  const auto slash = key.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(key)};
  return {std::string(key.substr(0, slash + 1)), std::string(key.substr(slash + 1))};
}

std::string child_path(std::string_view folder, std::string_view name, bool is_dir) {
  std::string out;
  out.reserve(folder.size() + name.size() + 1);
  out.append(folder).append(name);
  if (is_dir) out.push_back('/');
  return out;
}

std::optional<std::string> parent_path(std::string_view path) {
  auto s = split_path(path);
  if (!s) return std::nullopt;
  return std::move(s->parent);
}

std::string folder_key(std::string_view key) {
  std::string out(key);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  return out;
}

std::string typed_folder_key(std::string_view text) {
  std::string_view t = text::trim_white_space(text);
  while (t.starts_with('/')) t.remove_prefix(1);
  while (t.ends_with('/')) t.remove_suffix(1);
  return folder_key(t);
}

std::string prefix_end(std::string_view folder) {
  std::string out(folder);
  if (!out.empty() && out.back() == '/') {
    out.back() = '0';
  } else {
    out.push_back('0');
  }
  return out;
}

std::vector<std::string> folder_segments(std::string_view folder) {
  std::vector<std::string> out;
  if (folder.empty()) return out;
  std::string_view p = folder;
  if (p.back() == '/') p.remove_suffix(1);
  for (;;) {
    const auto slash = p.find('/');
    out.emplace_back(p.substr(0, slash));
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return out;
}

std::string paths_json(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    const std::string& p = paths[i];
    for (std::size_t j = 0; j < p.size(); ++j) {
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
