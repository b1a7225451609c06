#pragma once
// The text input keeps UTF-8 byte offsets; the platform's input methods and
// Qt's text layout count UTF-16 code units. These convert at that boundary.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>

namespace orvo::text_input {

// Byte offset of UTF-16 count `u`: characters are walked while the count is
// still below `u`, so a count inside a surrogate pair moves past the whole
// character; a count beyond the end gives the length.
std::size_t utf16_to_utf8(std::string_view text, std::size_t u);
// UTF-16 units of the characters that start before byte offset `s`.
std::size_t utf8_to_utf16(std::string_view text, std::size_t s);
std::pair<std::size_t, std::size_t> utf16_to_utf8_range(std::string_view text, std::size_t u, std::size_t v);
std::pair<std::size_t, std::size_t> utf8_to_utf16_range(std::string_view text, std::size_t s, std::size_t e);

// Moves `offset` back to the start of the character it falls in.
std::size_t floor_char_boundary(std::string_view text, std::size_t offset);

QString to_qstring(std::string_view text);
std::string from_qstring(const QString& text);

// A two-way map for one piece of text, built in one pass (for layouts).
class OffsetMap {
 public:
  explicit OffsetMap(std::string_view text);
  std::size_t to_utf16(std::size_t byte) const { return byte_to_u16_[std::min(byte, byte_to_u16_.size() - 1)]; }
  std::size_t to_utf8(std::size_t unit) const { return u16_to_byte_[std::min(unit, u16_to_byte_.size() - 1)]; }
  std::size_t utf16_length() const { return u16_to_byte_.size() - 1; }

 private:
  std::vector<std::uint32_t> byte_to_u16_;  // per byte (and the end)
  std::vector<std::uint32_t> u16_to_byte_;  // per unit (and the end)
};

}  // namespace orvo::text_input
