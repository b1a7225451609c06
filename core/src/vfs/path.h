#pragma once
// The grammar of workspace paths "/<mount>/<rest>" and the mapping between a
// mount's storage keys and workspace paths.

#include <string>
#include <string_view>

#include "error/error.h"

namespace orvo::vfs {

struct ResolvedMount;

// The reserved trash folder; no workspace path may hold it below the mount.
inline constexpr std::string_view kTrashSegment = ".tavik-trash";
// Longest `rest` of a workspace path, in bytes.
inline constexpr std::size_t kMaxRestBytes = 1024;

struct ParsedPath {
  std::string mount;  // NFC; empty for the workspace root "/"
  std::string rest;   // NFC, trailing "/" kept; empty for the mount itself
  bool operator==(const ParsedPath&) const = default;
};

namespace path {

// Errors: VfsError InvalidPath (also for text that is not UTF-8).
Result<ParsedPath> parse(std::string_view text);

// "" or the trimmed prefix without surrounding "/" followed by one "/".
std::string dir_prefix(std::string_view prefix);

// "/<mount>/<key without the mount's prefix>"; a key outside the mount maps
// to "/<mount>/.tavik-trash/", which parse refuses.
std::string key_to_workspace_path(const ResolvedMount& mount, std::string_view key);

// Whether one "/"-separated segment of `key` is ".tavik-trash".
bool has_trash_segment(std::string_view key);

}  // namespace path
}  // namespace orvo::vfs
