#pragma once
// Unicode rules over UTF-8 text that several layers share: decoding one code
// point, White_Space trimming and the control-character rule. It sits at the
// bottom of the core and uses ICU and the standard library alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::text {

// Decodes the code point that starts at byte `i` and moves `i` past it. An
// ill-formed sequence gives a negative value and moves past its bytes.
std::int32_t next_code_point(std::string_view s, std::size_t& i);

bool valid_utf8(std::string_view s);

// The text in Unicode Normalization Form C; none for text that is not UTF-8.
std::optional<std::string> nfc(std::string_view text);

// Unicode White_Space trimmed from both ends; bytes that are not valid UTF-8
// count as non-space.
std::string_view trim_white_space(std::string_view text);

// True when every character has the White_Space property (an empty text is
// blank).
bool is_blank(std::string_view text);

// The C0 controls, DEL and the C1 controls: U+0000-U+001F and U+007F-U+009F.
constexpr bool is_control(std::int32_t c) { return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F); }

// True when the text holds a control character; ill-formed bytes are not
// characters and so not controls.
bool has_control(std::string_view text);

}  // namespace orvo::text
