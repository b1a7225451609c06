#pragma once
// Reads of one key straight against storage (never the index): live stat
// with folders that exist only as prefixes, ranged and streamed reads, and
// presigned links.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "objects/namespace.h"
#include "storage/client.h"

namespace orvo::objects {

// Live metadata of an object, or of a folder (everything else empty).
struct Metadata {
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // Unix seconds
  std::optional<std::string> etag;       // as the storage sent it (quoted)
  std::optional<std::string> content_type;
};

// An object by its key, or a folder: a key ending in "/" or one that only
// has children (the key "" is the root). A key not found as spelt is looked
// for in its stored spelling (spelling.h). Errors: the stat's own (NotFound when nothing
// is there), listing errors.
boost::asio::awaitable<Result<Metadata>> stat(const Namespace& ns, std::string key);

// The object's bytes, or the range of them; by its stored spelling when it
// is not found as spelt.
boost::asio::awaitable<Result<std::string>> read(const Namespace& ns, std::string key,
                                                 std::optional<storage::ByteRange> range = std::nullopt);

// A streamed read; with `if_match` (an ETag as sent) a read of any other
// version fails with PreconditionFailed.
boost::asio::awaitable<Result<storage::ObjectReader>> open_read(const Namespace& ns, std::string key,
                                                                std::optional<storage::ByteRange> range = std::nullopt,
                                                                std::optional<std::string> if_match = std::nullopt);

// A GET link signed in its query, valid for `validity` (at most 7 days). No
// request: a link to a key that does not exist yet is allowed.
boost::asio::awaitable<Result<std::string>> presign(const Namespace& ns, std::string key,
                                                    std::chrono::seconds validity);

}  // namespace orvo::objects
