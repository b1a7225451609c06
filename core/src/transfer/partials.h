#pragma once
// Partial files of downloads written down in the metadata database while
// they are written, and the clean-up at the desktop's start that deletes
// the ones a killed process left. A file is deleted only while it is still
// the one that process made: same path, same file (device, inode and birth
// time), no larger than the object, and this user's; a file that another
// program put under the same name since then stays.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "objects/namespace.h"

namespace orvo::transfer {

// Writes down the partial file `path`, just opened as `fd`, as this
// process's, holding at most `size_bound` bytes. The record's id; none
// without a database, or when it could not be written (logged: the
// download goes on).
boost::asio::awaitable<std::optional<std::int64_t>> remember_partial(const objects::Namespace& ns,
                                                                     const std::filesystem::path& path, int fd,
                                                                     std::uint64_t size_bound);

// Drops the record once the partial file is gone or handed on (renamed to
// its target, or kept after a failed rename); a failure is logged.
boost::asio::awaitable<void> forget_partial(const objects::Namespace& ns, std::optional<std::int64_t> id);

struct PartialCleanup {
  std::size_t removed = 0;
  std::size_t kept = 0;  // no longer the file that was written down: left where it is
};

// Every record of a process that is gone: its file deleted when it is
// still that process's partial file, and the record dropped either way.
// Records of running processes, this one included, stay. Runs on the
// writer thread, so no record is written meanwhile.
boost::asio::awaitable<Result<PartialCleanup>> remove_abandoned_partials(db::Database db);

}  // namespace orvo::transfer
