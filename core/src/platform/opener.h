#pragma once

// Opens web addresses in the user's default browser through `xdg-open`,
// started with an argument vector: no shell ever parses the address.

#include <optional>
#include <string>
#include <string_view>

namespace orvo::platform {

// The address as it would be opened: white space trimmed from both ends;
// none when it holds a control character (U+0000-U+001F, U+007F-U+009F) or
// does not begin with "https://" or "http://" (lower case).
std::optional<std::string> accepted_url(std::string_view text);

// Opens an accepted address and returns at once; a refused address or a
// failure to start the opener does nothing and reports nothing.
void open_url(std::string_view text);

}  // namespace orvo::platform
