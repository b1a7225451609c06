#pragma once
// Workspace globs: "*" is a run without "/", "**" a run of anything ("**/"
// may match nothing), "?" one UTF-8 character other than "/", every other
// byte itself. No classes, braces, escapes or case folding. A match is
// anchored at both ends.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::workspace::glob {

// The longest pattern an agent may give: matching costs its length for
// every byte of every path it is tried on.
inline constexpr std::size_t kMaxPatternBytes = 1024;

// Time grows with pattern length times path length; agent patterns with many
// stars cannot make it backtrack.
bool glob_match(std::string_view pattern, std::string_view path);

// The exclusive upper end of the key range below `prefix`: trailing "/"
// removed and "0" (the byte after "/") appended; U+10FFFF for "".
std::string prefix_upper_bound(std::string_view prefix);

}  // namespace orvo::workspace::glob
