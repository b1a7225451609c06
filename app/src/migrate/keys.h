#pragma once
// The migration's rules for prefixes as users type them and jobs store them.

#include <string>
#include <string_view>

namespace orvo::migrate {

// A folder prefix without leading "/" and with one trailing "/"; white space
// at both ends is dropped and the bucket root is the empty text. Inner runs
// of "/" stay: "a//" is a folder of its own.
std::string normalize_prefix(std::string_view prefix);

}  // namespace orvo::migrate
