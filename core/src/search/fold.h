#pragma once
// Name folding for search: names enter the index folded and every query is
// folded the same way, so matching is a plain byte search.

#include <string>
#include <string_view>

namespace orvo::search {

// ASCII text: 'A'..'Z' to 'a'..'z'. Other text: NFC, then full Unicode case
// folding (ß is "ss", every sigma is σ), so "ΟΔΟΣ", "οδος" and "οδοσ" are one.
std::string lowercase_query(std::string_view text);

// Full Unicode lower-casing in the root locale, without normalising or
// folding: "ẞ" gives "ß", "ß" stays, "İ" gives "i̇". The browser's filter
// and name order compare these bytes.
std::string lowercase(std::string_view text);

// The text without its NUL characters.
std::string strip_nul(std::string_view text);

// Full case folding without normalising first: keeps a decomposed name's
// byte positions where folding does not change them (used for highlighting).
std::string fold_case_only(std::string_view text);

}  // namespace orvo::search
