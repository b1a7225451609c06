#pragma once
// Reads of one key straight against storage (never the index): live stat
// with folders that exist only as prefixes, ranged and streamed reads, and
// presigned links.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "objects/namespace.h"
#include "storage/client.h"
#include "storage/objects.h"

namespace orvo::objects {

// Live metadata of an object, or of a folder (everything else empty).
struct Metadata {
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // Unix seconds
  std::optional<std::string> etag;       // as the storage sent it (quoted)
  std::optional<std::string> content_type;
};

// What one HEAD of an object tells (ETag without its quotes, the storage
// class from user metadata): the properties the desktop shows.
using Properties = storage::ObjectMeta;

// The object at exactly `key` (no other spelling, no folder). Errors: the
// HEAD's own, NotFound among them.
boost::asio::awaitable<Result<Properties>> properties(const Namespace& ns, std::string key);

// Whether `key` names an object, or, with `is_dir`, whether anything lies
// below it (a folder key). A missing object is false, not an error.
boost::asio::awaitable<Result<bool>> exists(const Namespace& ns, std::string key, bool is_dir);

// The whole object at exactly `key`, and at most its first `n` bytes (no
// request when n is 0; more bytes from a storage that ignored the range
// are cut off).
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> read_all(const Namespace& ns, std::string key);
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> read_first(const Namespace& ns, std::string key,
                                                                     std::uint64_t n);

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
