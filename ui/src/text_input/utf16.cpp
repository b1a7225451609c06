/*
 * Converts between UTF-8 byte offsets and UTF-16 unit counts by walking the text from its start,
 * with the lead byte alone giving a character's length. The free functions rescan on each call,
 * while OffsetMap walks once and then answers by table lookup. The two round differently inside a
 * character, so they are not interchangeable there.
 */
#include "text_input/utf16.h"

#include <algorithm>
#include <cstdint>

namespace orvo::text_input {
namespace {

std::size_t char_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;  // stray byte: counted alone
}

}  // namespace

std::size_t utf16_to_utf8(std::string_view text, std::size_t u) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size() && units < u) {
    // The cap keeps a sequence cut off at the end of the text from running past it; such a
    // remainder counts as one unit.
    const std::size_t n = std::min(char_len(static_cast<unsigned char>(text[i])), text.size() - i);
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return i;
}

std::size_t utf8_to_utf16(std::string_view text, std::size_t s) {
  std::size_t units = 0;
  std::size_t i = 0;
  s = std::min(s, text.size());
  // An offset inside a character counts that whole character: in "a😀", offset 2 gives 3 units.
  while (i < s) {
    const std::size_t n = std::min(char_len(static_cast<unsigned char>(text[i])), text.size() - i);
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

std::pair<std::size_t, std::size_t> utf16_to_utf8_range(std::string_view text, std::size_t u, std::size_t v) {
  return {utf16_to_utf8(text, u), utf16_to_utf8(text, v)};
}

std::pair<std::size_t, std::size_t> utf8_to_utf16_range(std::string_view text, std::size_t s, std::size_t e) {
  return {utf8_to_utf16(text, s), utf8_to_utf16(text, e)};
}

std::size_t floor_char_boundary(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
  return offset;
}

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string from_qstring(const QString& text) {
  auto bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// For "a😀" the tables are 0,1,1,1,1,3 by byte and 0,1,1,5 by unit. An index inside a character
// thus maps to its start, where utf16_to_utf8 would go past it.
OffsetMap::OffsetMap(std::string_view text) {
  byte_to_u16_.reserve(text.size() + 1);
  u16_to_byte_.reserve(text.size() + 1);
  std::size_t i = 0;
  std::uint32_t units = 0;
  while (i < text.size()) {
    const std::size_t n = std::min(char_len(static_cast<unsigned char>(text[i])), text.size() - i);
    for (std::size_t k = 0; k < n; ++k) byte_to_u16_.push_back(units);
    u16_to_byte_.push_back(static_cast<std::uint32_t>(i));
    // A surrogate pair takes two unit slots, both pointing at the character's first byte.
    if (n == 4) u16_to_byte_.push_back(static_cast<std::uint32_t>(i));
    units += n == 4 ? 2 : 1;
    i += n;
  }
  byte_to_u16_.push_back(units);
  u16_to_byte_.push_back(static_cast<std::uint32_t>(text.size()));
}

}  // namespace orvo::text_input
