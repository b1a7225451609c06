/*
 * Matches a path against a glob without backtracking, and builds the upper key bound for a prefix.
 * The pattern is split into elements, and a table is filled from the last element to the first,
 * where each cell says whether the rest of the pattern matches the rest of the path. Only three
 * rows are kept and swapped after each element.
 */
#include "workspace/glob.h"

#include <cstdint>
#include <vector>

namespace orvo::workspace::glob {

namespace {

enum class Kind : std::uint8_t { Literal, AnyChar, Star, DoubleStar };

struct Element {
  Kind kind;
  char byte = 0;
};

// Stars split into pairs from the right: "***" is "*" then "**".
std::vector<Element> elements(std::string_view pattern) {
  std::vector<Element> out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '*') {
      std::size_t run = 0;
      while (i < pattern.size() && pattern[i] == '*') ++run, ++i;
      // The odd star goes first: "*****" becomes Star, DoubleStar, DoubleStar.
      if (run % 2 == 1) out.push_back({Kind::Star});
      for (std::size_t k = 0; k < run / 2; ++k) out.push_back({Kind::DoubleStar});
      continue;
    }
    out.push_back(pattern[i] == '?' ? Element{Kind::AnyChar} : Element{Kind::Literal, pattern[i]});
    ++i;
  }
  return out;
}

// Bytes of the UTF-8 character at `i`; a stray or truncated byte counts alone.
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  // 0xC0, 0xC1 and bytes from 0xF5 up never start a valid character, so they keep length 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  }
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) {
  const std::vector<Element> els = elements(pattern);
  const std::size_t n = path.size();
  // Row k, cell i: the pattern from element k matches the path from byte i.
  // `next` is row k + 1, `after` row k + 2.
  std::vector<char> after(n + 1, 0);
  std::vector<char> next(n + 1, 0);
  std::vector<char> row(n + 1, 0);
  // Past the last element only the empty rest of the path matches.
  next[n] = 1;
  for (std::size_t k = els.size(); k-- > 0;) {
    const Element& e = els[k];
    const bool slash_follows = k + 1 < els.size() && els[k + 1].kind == Kind::Literal && els[k + 1].byte == '/';
    row[n] = 0;
    // Right to left, because both stars read row[i + 1] of this same row.
    for (std::size_t i = n + 1; i-- > 0;) {
      char set = 0;
      switch (e.kind) {
        case Kind::Literal:
          set = i < n && path[i] == e.byte && next[i + 1];
          break;
        case Kind::AnyChar:
          if (i < n && path[i] != '/') {
            const std::size_t len = char_length(path, i);
            set = next[i + len];
          }
          break;
        case Kind::Star:
          set = next[i] || (i < n && path[i] != '/' && row[i + 1]);
          break;
        case Kind::DoubleStar:
          set = next[i] || (slash_follows && after[i]) || (i < n && row[i + 1]);
          break;
      }
      row[i] = set;
    }
    // `row` now holds stale cells; the next pass overwrites all of them.
    after.swap(next);
    next.swap(row);
  }
  return next[0] != 0;
}

std::string prefix_upper_bound(std::string_view prefix) {
  if (prefix.empty()) return "\xF4\x8F\xBF\xBF";
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  std::string out(prefix);
  // For example "docs/" gives "docs0", which sorts after "docs/z".
  out += '0';
  return out;
}

}  // namespace orvo::workspace::glob
