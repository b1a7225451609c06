#pragma once
// Percent-encoding as S3 and Signature Version 4 want it: every byte outside
// A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex); "/" is kept in paths.
// Nothing is normalised: "a//b" and "a/../b" stay as they are.

#include <optional>
#include <string>
#include <string_view>

namespace orvo::storage {

std::string uri_encode(std::string_view s, bool keep_slash);
// Reverses percent-encoding. Listings with encoding-type=url are
// form-encoded (a space may come as "+", a "+" always as %2B), so those are
// decoded with `plus_is_space`. Nullopt when a "%" lacks two hex digits.
std::optional<std::string> uri_decode(std::string_view s, bool plus_is_space = false);

}  // namespace orvo::storage
