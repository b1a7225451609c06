#pragma once
// Reading and writing one workspace path straight against storage (never
// the index), through the objects layer: live stat with folders that exist
// only as prefixes, ranged reads, and the guarded write that keeps what it
// replaces in the trash on full mounts. The file system handle must outlive
// every call.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "objects/read.h"
#include "objects/write.h"
#include "workspace/workspace_fs.h"

namespace orvo::workspace::ops {

using objects::Metadata;

// Start inclusive, end exclusive.
using ByteRange = std::pair<std::uint64_t, std::uint64_t>;

// The stored spelling of the resolved key when it names nothing as given
// (objects::stored_spelling below the mount's prefix).
boost::asio::awaitable<Result<std::optional<std::string>>> resolve_stored_key(const WorkspaceFs& fs,
                                                                             ResolvedPath resolved);

boost::asio::awaitable<Result<Metadata>> stat(const WorkspaceFs& fs, ParsedPath path);

boost::asio::awaitable<Result<std::string>> read_range(const WorkspaceFs& fs, ParsedPath path,
                                                       std::optional<ByteRange> range);

using objects::CreateOnly;
using objects::IfMatch;
using objects::Overwrite;
using objects::WriteCondition;

struct WriteOutcome {
  std::optional<std::string> etag;
  std::optional<std::string> trash;  // workspace path of the kept copy
  bool weak = false;                 // condition checked only by a stat before the write
};

// Keeps the replaced object in the trash on a full mount only.
boost::asio::awaitable<Result<WriteOutcome>> write_file(const WorkspaceFs& fs, ParsedPath path, std::string content,
                                                        WriteCondition condition);

// The folder marker of a path below a mount, on a write or full mount.
boost::asio::awaitable<Result<void>> create_dir(const WorkspaceFs& fs, ParsedPath path);

// A GET link of the path's key, valid for `validity`; the key need not exist.
boost::asio::awaitable<Result<std::string>> share_link(const WorkspaceFs& fs, ParsedPath path,
                                                       std::chrono::seconds validity);

}  // namespace orvo::workspace::ops
