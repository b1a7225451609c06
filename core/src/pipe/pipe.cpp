/*
 * Opens object writers with a part size that suits the expected length, and copies an object from
 * one client to another through memory, range by range. copy_streamed stats the source, opens the
 * writer with that size and then alternates reads and writes until the size is reached. The object
 * is complete only after close() has succeeded. A source that shrinks on the way ends the copy
 * with PreconditionFailed.
 */
#include "pipe/pipe.h"

#include <algorithm>

#include <fmt/format.h>

#include "storage/s3_error.h"

namespace orvo::pipe {

std::uint64_t part_size_for(std::optional<std::uint64_t> size, std::uint64_t max_parts) {
  // A limit of 0 is treated as 1, which also keeps the division below from dividing by zero.
  max_parts = std::max<std::uint64_t>(max_parts, 1);
  if (!size || *size <= kPartSize * max_parts) return kPartSize;
  constexpr std::uint64_t mib = 1ull << 20;
  // Both divisions round up, the second to whole MiB. When the default part is too small, 100 GiB
  // in 10,000 parts needs 10,737,419 bytes a part, which becomes 11 MiB. Rounding down would need
  // more parts than allowed.
  const std::uint64_t need = (*size + max_parts - 1) / max_parts;
  return (need + mib - 1) / mib * mib;
}

storage::Async<storage::ObjectWriter> open_writer(storage::StorageClient client, std::string key,
                                                  std::optional<std::uint64_t> size) {
  auto op = open_writer(std::move(client), std::move(key), size, storage::WriteOptions());
  co_return co_await std::move(op);
}

storage::Async<storage::ObjectWriter> open_writer(storage::StorageClient client, std::string key,
                                                  std::optional<std::uint64_t> size, storage::WriteOptions options,
                                                  std::uint64_t max_parts) {
  // Overwrites any part size the caller has set in the options.
  options.part_size = part_size_for(size, max_parts);
  auto op = client.open_write(std::move(key), std::move(options));
  co_return co_await std::move(op);
}

storage::Async<std::uint64_t> copy_streamed(storage::StorageClient source, std::string from,
                                            storage::StorageClient dest, std::string to,
                                            storage::WriteOptions options) {
  auto stat = source.head(from);
  auto head = co_await std::move(stat);
  if (!head) co_return std::unexpected(head.error());
  const std::uint64_t size = head->size;
  // Passed along with each range request, so the reads refer to the object that was measured and
  // not just to its name.
  const std::optional<std::string> etag = head->etag;
  auto open = open_writer(dest, to, size, std::move(options));
  auto writer = co_await std::move(open);
  if (!writer) co_return std::unexpected(writer.error());
  // On every early return the writer is dropped unclosed: it aborts its upload.
  std::uint64_t copied = 0;
  // An empty source skips the loop, but the writer is still opened and closed.
  while (copied < size) {
    const std::uint64_t len = std::min(kCopyRange, size - copied);
    // Named first: no owning temporaries inside the co_await (g++ 12).
    auto read = source.get(from, storage::ByteRange{copied, len}, etag);
    auto bytes = co_await std::move(read);
    if (!bytes) {
      // A range past the end: the source shrank since the stat.
      if (storage::http_status(bytes.error()) == 416) {
        // The storage's message is kept as the inner error, under the kind PreconditionFailed, the
        // same kind a short read gets below.
        co_return std::unexpected(CoreError(fmt::format("the source {} changed during the copy", from),
                                            CoreError(bytes.error().full(), ErrorKind::PreconditionFailed)));
      }
      co_return std::unexpected(bytes.error());
    }
    // The range was cut to fit the known size, so a different length means the source no longer
    // matches the stat.
    if (bytes->size() != len) {
      co_return fail(fmt::format("the source {} ended after {} of {} bytes", from, copied + bytes->size(), size),
                     ErrorKind::PreconditionFailed);
    }
    auto w = co_await writer->write(*bytes);
    if (!w) co_return std::unexpected(w.error());
    copied += len;
  }
  auto closed = co_await writer->close();
  if (!closed) co_return std::unexpected(closed.error());
  co_return copied;
}

storage::Async<std::uint64_t> copy_streamed(storage::StorageClient client, std::string from, std::string to) {
  // Copied before `client` is moved into the call, so that source and destination each have a
  // usable client.
  auto dest = client;
  auto op = copy_streamed(std::move(client), std::move(from), std::move(dest), std::move(to));
  co_return co_await std::move(op);
}

}  // namespace orvo::pipe
