#pragma once
// Reading and writing one workspace path straight against storage (never
// the index): live stat with folders that exist only as prefixes, ranged
// reads, and the guarded write that keeps what it replaces in the trash.
// The file system handle must outlive every call.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "vfs/mod.h"

namespace orvo::vfs::ops {

// Live metadata of an object, or of a folder (everything else empty).
struct Metadata {
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // Unix seconds
  std::optional<std::string> etag;       // as the storage sent it (quoted)
  std::optional<std::string> content_type;
};

// Start inclusive, end exclusive.
using ByteRange = std::pair<std::uint64_t, std::uint64_t>;

// The stored spelling of a key that names nothing as given. Keys uploaded
// from some systems are stored decomposed, while workspace paths (and so
// resolved keys) are composed: such a key is found by listing its folder and
// comparing composed forms, folder by folder up from the key while a folder
// is not found as spelt. Bounded to a few pages per folder, and only for keys
// below the mount that are not plain ASCII. None when no other spelling
// exists. The result has the shape of the given key (a trailing "/" or not).
boost::asio::awaitable<Result<std::optional<std::string>>> resolve_stored_key(ResolvedPath resolved);

boost::asio::awaitable<Result<Metadata>> stat(const WorkspaceFs& fs, ParsedPath path);

boost::asio::awaitable<Result<std::string>> read_range(const WorkspaceFs& fs, ParsedPath path,
                                                       std::optional<ByteRange> range);

struct IfMatch {
  std::string etag;
};
struct CreateOnly {};
struct Overwrite {};
using WriteCondition = std::variant<IfMatch, CreateOnly, Overwrite>;

struct WriteOutcome {
  std::optional<std::string> etag;
  std::optional<std::string> trash;  // workspace path of the kept copy
  bool weak = false;                 // condition checked only by a stat before the write
};

boost::asio::awaitable<Result<WriteOutcome>> write_file(const WorkspaceFs& fs, ParsedPath path, std::string content,
                                                        WriteCondition condition);

}  // namespace orvo::vfs::ops
