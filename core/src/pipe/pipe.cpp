#include "pipe/pipe.h"

#include <fmt/format.h>

namespace orvo::pipe {

std::uint64_t part_size_for(std::optional<std::uint64_t> size) {
  if (!size || *size <= kPartSize * kMaxParts) return kPartSize;
  constexpr std::uint64_t mib = 1ull << 20;
  const std::uint64_t need = (*size + kMaxParts - 1) / kMaxParts;
  return (need + mib - 1) / mib * mib;
}

storage::Async<storage::ObjectWriter> open_writer(storage::StorageClient client, std::string key,
                                                  std::optional<std::uint64_t> size) {
  storage::WriteOptions opts;
  opts.part_size = part_size_for(size);
  co_return co_await client.open_write(std::move(key), std::move(opts));
}

storage::Async<std::uint64_t> copy_streamed(storage::StorageClient client, std::string from, std::string to) {
  auto head = co_await client.head(from);
  if (!head) co_return std::unexpected(head.error());
  const std::uint64_t size = head->size;
  const std::optional<std::string> etag = head->etag;
  auto writer = co_await open_writer(client, to, size);
  if (!writer) co_return std::unexpected(writer.error());
  std::uint64_t copied = 0;
  while (copied < size) {
    const std::uint64_t len = std::min(kCopyRange, size - copied);
    auto rd = co_await client.open_read(from, storage::ByteRange{copied, len});
    if (!rd) co_return std::unexpected(rd.error());  // the writer aborts as it goes
    if (etag && rd->etag() != etag) {
      co_return fail(fmt::format("the source {} changed during the copy", from), ErrorKind::PreconditionFailed);
    }
    std::uint64_t got = 0;
    for (;;) {
      auto chunk = co_await rd->next();
      if (!chunk) co_return std::unexpected(chunk.error());
      if (!*chunk) break;
      got += (*chunk)->size();
      if (got > len) break;
      auto w = co_await writer->write(**chunk);
      if (!w) co_return std::unexpected(w.error());
    }
    if (got != len) {
      co_return fail(fmt::format("the source {} ended after {} of {} bytes", from, copied + got, size),
                     ErrorKind::PreconditionFailed);
    }
    copied += len;
  }
  auto closed = co_await writer->close();
  if (!closed) co_return std::unexpected(closed.error());
  co_return copied;
}

}  // namespace orvo::pipe
