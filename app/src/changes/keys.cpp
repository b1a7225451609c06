#include "changes/keys.h"

#include "text/text.h"

namespace orvo::changes {

namespace {

std::string_view trim_leading_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

std::string_view trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string folder_key(std::string_view text) {
  std::string_view s = trim_trailing_slashes(trim_leading_slashes(text::trim_white_space(text)));
  if (s.empty()) return {};
  std::string out(s);
  out.push_back('/');
  return out;
}

std::string parent_key(std::string_view path) {
  std::string_view t = trim_leading_slashes(text::trim_white_space(path));
  std::string_view u = trim_trailing_slashes(t);
  const std::size_t slash = u.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(t.substr(0, slash + 1));
}

void add_touched(Touched& touched, const std::vector<store::Change>& rows) {
  for (const store::Change& row : rows) {
    if (row.path.empty()) continue;
    touched.emplace(row.ns, parent_key(row.path));
    touched.emplace(row.ns, folder_key(row.path));
  }
}

}  // namespace orvo::changes
