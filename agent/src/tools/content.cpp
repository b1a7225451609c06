/*
 * Checks bytes as UTF-8 in one forward pass and uses the outcome to tell text from binary.
 */
#include "tools/content.h"

#include <cstring>

namespace orvo::tools::content {

Utf8Check check_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    // Only the second byte's range depends on the lead byte. E0 80 80 fails here because 80 is
    // below A0; it would be an overlong form.
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return Utf8Check{i, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
      // E2 82 at the end is merely cut off, while E2 28 fails below with length 1, since present
      // bytes are checked first.
      if (i + k >= n) return Utf8Check{i, std::nullopt, false};  // cut off at the end
      unsigned char b = p[i + k];
      bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) return Utf8Check{i, k, false};
    }
    i += need + 1;
  }
  return Utf8Check{n, std::nullopt, true};
}

std::optional<std::string> as_text(std::string_view bytes, bool partial_tail_ok) {
  // A zero byte is valid UTF-8, so it needs its own test.
  if (!bytes.empty() && std::memchr(bytes.data(), 0, bytes.size()) != nullptr) return std::nullopt;
  Utf8Check check = check_utf8(bytes);
  if (check.valid) return std::string(bytes);
  // `error_len` is set only for a real fault, which no partial tail excuses.
  if (!partial_tail_ok || check.error_len) return std::nullopt;
  return std::string(bytes.substr(0, check.valid_up_to));
}

}  // namespace orvo::tools::content
