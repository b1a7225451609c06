/*
 * Brings typed prefixes to one form by trimming, then cutting leading slashes: " /a/b " becomes
 * "a/b/", "//" becomes empty.
 */
#include "migrate/keys.h"

#include "text/text.h"

namespace orvo::migrate {

std::string normalize_prefix(std::string_view prefix) {
  std::string_view p = text::trim_white_space(prefix);
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  if (p.empty()) return {};
  std::string out(p);
  if (out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace orvo::migrate
