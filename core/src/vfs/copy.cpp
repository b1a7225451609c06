/*
 * Copies one object either inside the storage service or by streaming through this process, and
 * turns a streamed copy's failed precondition into a conflict that callers can recognise.
 */
#include "vfs/copy.h"

#include "pipe/pipe.h"
#include "vfs/error.h"

namespace orvo::vfs::jobs {

storage::Async<void> copy_object(std::string from, std::string to, storage::StorageClient source,
                                 storage::StorageClient dest, bool server_side) {
  // Both the caller's flag and the source's capability are required; `dest` plays no part on this
  // path.
  if (server_side && source.capabilities().server_side_copy) {
    auto op = source.copy(std::move(from), std::move(to));
    co_return co_await std::move(op);
  }
  auto op = pipe::copy_streamed(std::move(source), std::move(from), std::move(dest), std::move(to));
  auto copied = co_await std::move(op);
  if (copied) co_return Result<void>();
  if (copied.error().kind() != ErrorKind::PreconditionFailed) co_return std::unexpected(copied.error());
  const VfsError conflict = VfsError::conflict(std::nullopt, true);
  co_return std::unexpected(CoreError(std::string(conflict.display()), copied.error()).with_detail(conflict));
}

}  // namespace orvo::vfs::jobs
