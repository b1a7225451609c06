#pragma once
// Whether fetched object bytes are text the tools may show.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::tools::content {

struct Utf8Check {
  std::size_t valid_up_to = 0;  // bytes before the first fault
  // Length of the first invalid sequence; none when the bytes are valid or
  // end inside a character that was merely cut off.
  std::optional<std::size_t> error_len;
  bool valid = true;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Utf8Check check_utf8(std::string_view bytes);
inline bool is_utf8(std::string_view bytes) { return check_utf8(bytes).valid; }

// The bytes as text, or none for binary: any zero byte, or invalid UTF-8.
// With `partial_tail_ok` a character cut off at the very end is dropped
// instead (a ranged window may end inside one).
std::optional<std::string> as_text(std::string_view bytes, bool partial_tail_ok);

}  // namespace orvo::tools::content
