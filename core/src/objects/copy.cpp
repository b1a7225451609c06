/*
 * Copies one object inside the storage service or as a stream through the process, and recasts a
 * streamed copy's failed precondition as this layer's Conflict.
 */
#include "objects/copy.h"

#include "objects/error.h"
#include "pipe/pipe.h"

namespace orvo::objects {

storage::Async<void> copy_object(std::string from, std::string to, storage::StorageClient source,
                                 storage::StorageClient dest, bool server_side, std::optional<std::uint64_t> size) {
  // dest is not used on this route, so source itself must be able to write the key `to`.
  if (server_side && source.capabilities().server_side_copy) {
    auto op = source.copy(std::move(from), std::move(to), size);
    co_return co_await std::move(op);
  }
  auto op = pipe::copy_streamed(std::move(source), std::move(from), std::move(dest), std::move(to));
  auto copied = co_await std::move(op);
  if (copied) co_return Result<void>();
  if (copied.error().kind() != ErrorKind::PreconditionFailed) co_return std::unexpected(copied.error());
  // Only the text is taken from conflict, so the detail is attached again below.
  const CoreError conflict = conflict_error(std::nullopt, true);
  co_return std::unexpected(CoreError(conflict.text(), copied.error()).with_detail(Conflict{std::nullopt, true}));
}

}  // namespace orvo::objects
