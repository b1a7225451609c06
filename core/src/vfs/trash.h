#pragma once
// The workspace trash: "<dir prefix>.tavik-trash/<stamp>/<path>" inside the
// mount's own prefix, one folder per stamp. Stamps are Unix milliseconds,
// strictly increasing within a process, so two keeps never collide.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "storage/client.h"
#include "vfs/mod.h"

namespace orvo::vfs::ops {

// The next stamp: max(now in ms, last + 1). Fails when the clock is before 1970.
Result<std::uint64_t> next_trash_stamp();
// The same step for a given clock reading; exposed for tests.
std::uint64_t advance_trash_stamp(std::uint64_t now_ms);

// Error "outside prefix" when `key` is not under the mount's dir prefix.
Result<std::string> trash_key(const Mount& mount, std::string_view key, std::uint64_t stamp);

// Copies the object (server-side where possible), or creates the folder
// marker for a key ending in "/", at a fresh trash key; returns that key.
boost::asio::awaitable<Result<std::string>> keep_in_trash(const Mount& mount, storage::StorageClient client,
                                                          std::string key);

}  // namespace orvo::vfs::ops
