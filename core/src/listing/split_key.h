#pragma once
// Where to cut a key-range shard that is still being listed. Keys compare as
// UTF-8 byte strings, which is code-point order and the storage's own order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::listing {

// Storage keys are at most this long.
inline constexpr std::size_t kMaxKeyBytes = 1024;

// The key of these code points; none when longer than kMaxKeyBytes in UTF-8.
std::optional<std::string> key_from_chars(const std::vector<char32_t>& chars);

// A key strictly between `low` and `high` (prefix + U+FFFF when absent).
std::optional<std::string> midpoint_key(std::string_view low, const std::optional<std::string>& high,
                                        std::string_view prefix);

// midpoint_key, kept only when it lies strictly between low and high.
std::optional<std::string> split_point(std::string_view low, const std::optional<std::string>& high,
                                       std::string_view prefix);

// The split key of a shard whose latest page ran from `first` to `last`:
// a character of `last` raised to the middle of its class where the page's
// keys vary, else the midpoint of last and until. Never cuts into `prefix`.
std::optional<std::string> split_key(std::string_view first, std::string_view last,
                                     const std::optional<std::string>& until, std::string_view prefix);

}  // namespace orvo::listing
