/*
 * Picks the key at which the unlisted rest of a shard is cut in two, working on code points so
 * that a cut cannot land inside a UTF-8 sequence. split_key first tries to raise one character of
 * the last key seen, walking left from where the page's keys diverge. When no character will do,
 * or the raised key would reach until, it falls back to split_point, which checks midpoint_key's
 * answer against both bounds as bytes. Nothing is kept between calls, and none means no cut was
 * found.
 */
#include "listing/split_key.h"

#include <algorithm>

#include "text/utf8.h"

namespace orvo::listing {

namespace {

// Code points of a UTF-8 key; none for bytes that are not UTF-8 (such a key
// is never split on).
std::optional<std::vector<char32_t>> decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      len = 1;
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      return std::nullopt;
    }
    // A sequence cut short by the end of the key fails here, before the loop below could read past
    // s.
    if (i + len > s.size()) return std::nullopt;
    for (int k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_valid(char32_t c) { return c <= 0x10FFFF && !is_surrogate(c); }

// The code point just past c's class, so '9' and 'z' have no room above them. Other ASCII runs up
// to 0x7F, everything else up to U+FFFF.
char32_t class_end(char32_t c) {
  if (c >= '0' && c <= '9') return U':';
  if (c >= 'a' && c <= 'z') return U'{';
  if (c >= 'A' && c <= 'Z') return U'[';
  if (c <= 0x7F) return 0x7F;
  return 0xFFFF;
}

}  // namespace

std::optional<std::string> key_from_chars(const std::vector<char32_t>& chars) {
  std::string out;
  for (char32_t c : chars) {
    text::append_utf8(out, c);
    if (out.size() > kMaxKeyBytes) return std::nullopt;
  }
  return out;
}

std::optional<std::string> midpoint_key(std::string_view low, const std::optional<std::string>& high,
                                        std::string_view prefix) {
  std::string high_text;
  if (high) {
    high_text = *high;
  } else {
    high_text = std::string(prefix);
    text::append_utf8(high_text, 0xFFFF);
  }
  auto lo = decode(low);
  auto hi = decode(high_text);
  if (!lo || !hi) return std::nullopt;
  std::vector<char32_t> L = std::move(*lo);
  std::vector<char32_t> H = std::move(*hi);
  std::vector<char32_t> result;
  for (;;) {
    std::size_t i = 0;
    bool differs = false;
    for (; i < L.size(); ++i) {
      if (i >= H.size()) return std::nullopt;  // high is a proper prefix of low
      if (L[i] != H[i]) {
        differs = true;
        break;
      }
    }
    // 0 stands for the end of low, which sorts before a further character: between "a" and "ab"
    // the gap is 0 to 0x62, and the key becomes "a1".
    const char32_t d = differs ? L[i] : 0;
    if (i >= H.size()) return std::nullopt;
    const char32_t h = H[i];
    if (h <= d) return std::nullopt;
    if (h - d >= 2) {
      char32_t m = d + (h - d) / 2;
      if (is_surrogate(m)) {
        // U+E000, the first code point after the surrogates, must itself stay below h.
        if (h < 0xE001) return std::nullopt;
        m = 0xE000;
      }
      if (!is_valid(m)) return std::nullopt;
      result.insert(result.end(), L.begin(), L.begin() + static_cast<std::ptrdiff_t>(i));
      result.push_back(m);
      return key_from_chars(result);
    }
    // Adjacent code points: keep low's one and split the rest against U+FFFF.
    if (!differs) return std::nullopt;
    // Low "ab" and high "ac" put "ab" in the result and leave L empty; the next round halves 0 to
    // 0xFFFF and appends U+7FFF. Whatever follows low's smaller character stays below high, so the
    // old H can go.
    result.insert(result.end(), L.begin(), L.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    L.erase(L.begin(), L.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    H.assign(1, 0xFFFF);
  }
}

std::optional<std::string> split_point(std::string_view low, const std::optional<std::string>& high,
                                       std::string_view prefix) {
  auto k = midpoint_key(low, high, prefix);
  if (!k) return std::nullopt;
  if (!(std::string_view(*k) > low)) return std::nullopt;
  if (high && !(*k < *high)) return std::nullopt;
  return k;
}

std::optional<std::string> split_key(std::string_view first, std::string_view last,
                                     const std::optional<std::string>& until, std::string_view prefix) {
  auto l = decode(last);
  auto f = decode(first);
  auto p = decode(prefix);
  if (!l || !f || !p) return std::nullopt;
  const std::vector<char32_t>& L = *l;
  // An empty last has no character to raise, and L.size() - 1 below would wrap.
  if (L.empty()) return split_point(last, until, prefix);
  std::size_t common = 0;
  if (first == last) {
    common = L.size() - 1;
  } else {
    while (common < L.size() && common < f->size() && (*f)[common] == L[common]) ++common;
  }
  std::size_t i = std::min(common, L.size() - 1);
  const std::size_t c = p->size();
  if (i < c) return split_point(last, until, prefix);
  // With prefix "p/", first "p/a1" and last "p/c7", i is 2 and 'c' rises halfway to '{', giving
  // "p/o". If until is "p/k", that is too far, and split_point answers "p/g".
  for (;;) {
    const char32_t ch = L[i];
    const char32_t e = class_end(ch);
    std::optional<std::string> candidate;
    // The first test also keeps the unsigned e - ch from wrapping for characters above U+FFFF.
    if (ch < e && e - ch >= 2) {
      char32_t m = ch + (e - ch) / 2;
      bool ok = true;
      if (is_surrogate(m)) {
        if (e <= 0xE000) {
          ok = false;
        } else {
          m = 0xE000;
        }
      }
      if (ok && is_valid(m)) {
        std::vector<char32_t> chars(L.begin(), L.begin() + static_cast<std::ptrdiff_t>(i));
        chars.push_back(m);
        candidate = key_from_chars(chars);
      }
    }
    if (candidate) {
      // Raising a character further left only gives a larger key, so the walk cannot get back
      // below until.
      if (until && !(*candidate < *until)) return split_point(last, until, prefix);
      if (std::string_view(*candidate) > last) return candidate;
    }
    // Tested before the decrement, so i neither enters the prefix nor wraps when c is 0.
    if (i == c) return split_point(last, until, prefix);
    --i;
  }
}

}  // namespace orvo::listing
