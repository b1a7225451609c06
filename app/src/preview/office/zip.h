#pragma once
// The office preview's own zip reading: the central directory as the file
// lays it out, stored and raw-deflated entries, nothing of ZIP64.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::preview::office {

struct ZipEntry {
  std::string name;
  std::string data;
};

// An entry inflating beyond this is skipped as unreadable, and so is every
// entry after the whole file has inflated beyond the second: a 32 MiB
// archive can otherwise expand to tens of GiB.
inline constexpr std::uint64_t kEntryInflateLimit = 64ull << 20;
inline constexpr std::uint64_t kFileInflateLimit = 256ull << 20;

// The readable entries whose names `wanted` accepts, in directory order;
// nothing when the file is no zip this reader can walk.
std::optional<std::vector<ZipEntry>> read_zip(std::span<const std::uint8_t> bytes,
                                              const std::function<bool(std::string_view)>& wanted);

}  // namespace orvo::preview::office
