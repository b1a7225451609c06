/*
 * Splits, joins and bounds "/"-separated keys by plain text operations, with no check on the names
 * and no shared state. split_path and child_path undo each other: "a/b/" splits into "a/" and "b",
 * and joining these with the folder flag gives "a/b/" back.
 */
#include "entry/keys.h"

namespace orvo::entry {

std::optional<Split> split_path(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string_view p = path;
  // Only one "/" goes, so "a//" leaves "a/" and yields the empty name in "a/".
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

std::string named_folder_key(std::string_view key) {
  while (key.ends_with('/')) key.remove_suffix(1);
  std::string out(key);
  out.push_back('/');
  return out;
}

std::string prefix_end(std::string_view folder) {
  std::string out(folder);
  if (!out.empty() && out.back() == '/') {
    // '0' is the byte right after '/', so in byte order every key starting with "a/" sorts below
    // "a0".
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
    // With no "/" left, slash is npos and substr takes the whole rest as the last name.
    out.emplace_back(p.substr(0, slash));
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace orvo::entry
