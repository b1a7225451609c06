#include "tools/write.h"


namespace orvo::tools::write {

std::uint64_t count_occurrences(std::string_view text, std::string_view old) {
  std::uint64_t n = 0;
  for (std::size_t at = text.find(old); at != std::string_view::npos; at = text.find(old, at + old.size())) ++n;
  return n;
}

std::string replace_text(std::string_view text, std::string_view old, std::string_view replacement, bool all) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(old); at != std::string_view::npos; at = text.find(old, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + old.size();
    if (!all) break;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace orvo::tools::write
