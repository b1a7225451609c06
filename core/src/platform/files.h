#pragma once
// Configuration and key files: read whole, created 0600 in 0700 folders, and
// replaced through a unique temporary file so a reader sees the old or the
// new content whole and a crash never leaves a torn file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace orvo::platform {

// The whole file. A missing file (or a missing folder on its path) is an
// error of kind NotFound; the text is the system's message.
Result<std::string> read_file(const std::filesystem::path& path);

// What tells one version of a file from another without reading it: a
// replace_file gives a new inode, an edit in place a new time or size. The
// change time moves with every write and cannot be set back by its owner,
// so an edit that restores the modification time still shows.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file `path` names (links followed); none when it cannot
// be looked at, a missing file included.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Creates `dir` and its missing parents, each new folder 0700. An existing
// `dir` of ours with wider modes is narrowed to its owner's; existing
// parents are left as they are. An existing path that is not a folder is an
// error.
Result<void> create_private_dirs(const std::filesystem::path& dir);

// As create_private_dirs, for a folder whose files are later run or
// trusted: an existing `dir` that another user owns, or that its group or
// others may write, is refused (AccessDenied), not narrowed.
Result<void> create_trusted_dirs(const std::filesystem::path& dir);

// Replaces `path` with `bytes`: writes "<name>.<pid>.<nanos>.tmp" beside it
// (O_EXCL, O_NOFOLLOW, 0600), fsyncs it, renames it over `path` and fsyncs the
// folder. On failure the old file is untouched and the temporary removed.
// The folder must exist and belong to this user. Errors carry the system's
// message and no context.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Moves `path` aside to `path` + `suffix` without replacing anything there.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path, std::string_view suffix);

// The errno value behind an error made by os_error, for texts a person reads.
struct OsErrno {
  int value = 0;
};

// The text for an errno value as the system gives it: "No such file or
// directory (os error 2)"; the value travels as an OsErrno detail.
CoreError os_error(int err);

// Writes the whole of `bytes` to `fd`, going on after a short or interrupted
// write. A write that takes nothing fails with EIO.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace orvo::platform
