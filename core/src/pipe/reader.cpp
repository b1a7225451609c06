/*
 * Reads one stored object by one of three paths, settled by read_chunk() and by which method the
 * caller then uses. A plain reader passes on the pieces of a single GET. A ranged reader used
 * through next() spawns whole-range tasks and awaits them front first, while next_placed() lets
 * its range tasks send chunks into one shared queue and hands them out as they come. Both ranged
 * paths claim work by advancing next_offset_, which is why one reader must stay with one of them.
 * The first failure sets failed_ and drops the other ranges, and later calls then return nullopt.
 */
#include "pipe/reader.h"

#include <algorithm>

#include <fmt/format.h>

#include "storage/s3_error.h"

namespace orvo::pipe {

namespace {

// One range, checked to be as long as asked: a shorter answer or a range
// past the end means the object shrank since the stat.
storage::Async<std::string> read_range(storage::StorageClient client, std::string key, std::uint64_t offset,
                                       std::uint64_t length, std::optional<std::string> etag) {
  auto read = client.get(key, storage::ByteRange{offset, length}, std::move(etag));
  auto bytes = co_await std::move(read);
  if (!bytes) {
    // Status 416 means the range starts at or past the object's present end, so it is reported as
    // a changed object, with the client's own text kept in the inner error.
    if (storage::http_status(bytes.error()) == 416) {
      co_return std::unexpected(CoreError(fmt::format("the object {} changed during the read", key),
                                          CoreError(bytes.error().full(), ErrorKind::PreconditionFailed)));
    }
    co_return std::unexpected(bytes.error());
  }
  // A range that starts inside the object but runs past its end is answered with fewer bytes and
  // no 416. With offset and length both 8 MiB and an object now 12 MiB long, 4 MiB arrive and the
  // text says 12582912 of 16777216 bytes.
  if (bytes->size() != length) {
    co_return fail(fmt::format("the object {} ended after {} of {} bytes", key, offset + bytes->size(),
                               offset + length),
                   ErrorKind::PreconditionFailed);
  }
  co_return std::move(*bytes);
}

// One range as it comes in: each chunk goes to `tx` with its offset, and
// the next is read once that one is taken, so a range holds no more than
// the client's read buffer and one chunk. The range must be as long as
// asked. False when it failed (the failure sent).
boost::asio::awaitable<bool> stream_range(storage::StorageClient client, std::string key, std::uint64_t offset,
                                   std::uint64_t length, std::optional<std::string> etag,
                                   std::shared_ptr<storage::http::ChunkPool> chunks,
                                   runtime::QueueSender<detail::Arrived> tx) {
  auto failed = [&](CoreError e) {
    tx.send(detail::Arrived{offset, offset, Result<std::string>(std::unexpected(std::move(e))), false, {}});
    return false;
  };
  auto open = client.open_read(key, storage::ByteRange{offset, length}, std::move(etag), std::move(chunks));
  auto reader = co_await std::move(open);
  if (!reader) {
    if (storage::http_status(reader.error()) == 416) {
      co_return failed(CoreError(fmt::format("the object {} changed during the read", key),
                                 CoreError(reader.error().full(), ErrorKind::PreconditionFailed)));
    }
    co_return failed(reader.error());
  }
  std::uint64_t got = 0;
  for (;;) {
    auto next = reader->next();
    auto chunk = co_await std::move(next);
    if (!chunk) co_return failed(chunk.error());
    if (!*chunk) break;
    // Taken before the chunk's string is moved into the message, as its size cannot be relied on
    // afterwards.
    const std::uint64_t n = (*chunk)->size();
    // No structured bindings in coroutines: g++ 12 miscompiles them.
    auto channel = runtime::oneshot<bool>();
    // When send() returns false the range ends without a failure message, which would have to go
    // through the same queue.
    if (!tx.send(detail::Arrived{offset, offset + got, Result<std::string>(std::move(**chunk)), false,
                                      std::move(channel.first)})) {
      co_return false;
    }
    got += n;
    // No value is ever sent on this channel. The wait ends when the message holding the sender is
    // destroyed, which happens as next_placed() returns the piece.
    auto taken = channel.second.receive();
    co_await std::move(taken);
  }
  // The chunks of this range have already gone out, so a consumer learns of a wrong length only
  // from the error that follows them.
  if (got != length) {
    co_return failed(CoreError(
        fmt::format("the object {} ended after {} of {} bytes", key, offset + got, offset + length),
        ErrorKind::PreconditionFailed));
  }
  tx.send(detail::Arrived{offset, offset + got, std::nullopt, false, {}});
  co_return true;
}

}  // namespace

// Dividing rounds up so that no small remainder needs a further range. For 200 MiB with long
// ranges, 200 / 64 gives 3 ranges of 69905067 bytes, the last one byte shorter; rounding down
// would leave 2 bytes for a fourth. An object of 100 MiB is below the 128 MiB threshold and keeps
// 8 MiB ranges.
std::uint64_t placed_range_length(std::uint64_t size, bool long_ranges) {
  if (!long_ranges || size < 2 * kLongRange) return kReadPiece;
  const std::uint64_t ranges = std::min<std::uint64_t>(kReadsInFlight, size / kLongRange);
  return (size + ranges - 1) / ranges;
}

// Ranges are queued in offset order, and next() relies on that. An object of 20 MiB gives ranges
// at 0, 8 and 16 MiB, the last 4 MiB long.
void ChunkReader::top_up() {
  while (in_flight_.size() < kReadsInFlight && next_offset_ < size_) {
    const std::uint64_t offset = next_offset_;
    const std::uint64_t length = std::min(kReadPiece, size_ - offset);
    next_offset_ += length;
    // The task gets its own copies and not `this`, because the reader can be moved while ranges
    // are running.
    in_flight_.push_back(runtime::spawn([client = *client_, key = key_, offset, length, etag = etag_]() {
      return read_range(client, key, offset, length, etag);
    }));
  }
}

void ChunkReader::top_up_placed() {
  // Set up on the first call and shared by all later ranges. The reader keeps a sender itself, so
  // next_placed() tells the end by placed_ being empty, not by the queue closing.
  if (!arrived_tx_) {
    chunks_ = std::make_shared<storage::http::ChunkPool>();
    auto channel = runtime::queue<Arrived>();
    arrived_tx_.emplace(std::move(channel.first));
    arrived_rx_ = std::move(channel.second);
  }
  const std::uint64_t range = placed_range_length(size_, long_ranges_);
  while (placed_.size() < kReadsInFlight && next_offset_ < size_) {
    const std::uint64_t offset = next_offset_;
    const std::uint64_t length = std::min(range, size_ - offset);
    next_offset_ += length;
    auto task = runtime::spawn(
        [client = *client_, key = key_, offset, length, etag = etag_, chunks = chunks_, tx = *arrived_tx_]() {
          return stream_range(client, key, offset, length, etag, chunks, tx);
        });
    // A task that ends without a value may have sent no closing message. This sends one in its
    // place, so that next_placed() does not wait for it for ever.
    task.take_receiver().on_ready([tx = *arrived_tx_, offset](std::optional<bool> ended) {
      if (!ended) tx.send(Arrived{offset, offset, std::nullopt, true, {}});
    });
    placed_.emplace(offset, std::move(task));
  }
}

// The pool exists only once ranges have been started for next_placed(); in other reads the bytes
// are simply freed.
void ChunkReader::give_back(std::string bytes) {
  if (chunks_) chunks_->put(std::move(bytes));
}

storage::Async<std::optional<Placed>> ChunkReader::next_placed() {
  if (failed_) co_return std::optional<Placed>();
  if (plain_) {
    auto read = plain_->next();
    auto piece = co_await std::move(read);
    if (!piece) {
      failed_ = true;
      co_return std::unexpected(std::move(piece.error()));
    }
    if (!*piece) co_return std::optional<Placed>();
    // The offset is the count of bytes handed out before this piece: pieces of 3 and 5 bytes lie
    // at 0 and 3.
    Placed out{plain_offset_, std::move(**piece)};
    plain_offset_ += out.bytes.size();
    co_return out;
  }
  top_up_placed();
  for (;;) {
    if (placed_.empty()) co_return std::optional<Placed>();
    auto receive = arrived_rx_.receive();
    std::optional<Arrived> got = co_await std::move(receive);
    if (!got || got->lost || (got->bytes && !*got->bytes)) {
      failed_ = true;
      placed_.clear();
      if (!got || got->lost) co_return fail("the read of a range was cancelled", ErrorKind::Cancelled);
      co_return std::unexpected(std::move(got->bytes->error()));
    }
    // A completed range carries no bytes for the caller. Its slot must be freed before topping up,
    // since the size of placed_ limits how many ranges run.
    if (!got->bytes) {
      placed_.erase(got->range);
      top_up_placed();
      continue;
    }
    co_return Placed{got->offset, std::move(**got->bytes)};
  }
}

storage::Async<std::optional<std::string>> ChunkReader::next() {
  if (failed_) co_return std::optional<std::string>();
  if (plain_) {
    auto read = plain_->next();
    auto piece = co_await std::move(read);
    if (!piece) failed_ = true;
    co_return piece;
  }
  // Ranges start as earlier ones are taken, so at most kReadsInFlight
  // pieces are held: those under way and the one awaited here.
  top_up();
  if (in_flight_.empty()) co_return std::optional<std::string>();
  // Awaiting the oldest range keeps object order: if the range at 8 MiB finishes before the one at
  // 0, its bytes wait in its task. The freed slot is filled by the next call.
  auto task = std::move(in_flight_.front());
  in_flight_.pop_front();
  auto wait = task.result();
  std::optional<Result<std::string>> piece = co_await std::move(wait);
  // An empty result means the task ended without an answer; otherwise the range's own error is
  // passed on.
  if (!piece || !*piece) {
    failed_ = true;
    in_flight_.clear();
    if (!piece) co_return fail("the read of a range was cancelled", ErrorKind::Cancelled);
    co_return std::unexpected(std::move(piece->error()));
  }
  co_return std::optional<std::string>(std::move(**piece));
}

storage::Async<ChunkReader> read_chunk(storage::StorageClient client, std::string key, std::uint64_t size,
                                       std::optional<std::string> expected_etag) {
  ChunkReader reader;
  if (size <= kReadPiece) {
    auto open = client.open_read(std::move(key), std::nullopt, std::move(expected_etag));
    auto plain = co_await std::move(open);
    if (!plain) co_return std::unexpected(plain.error());
    reader.plain_.emplace(std::move(*plain));
    co_return reader;
  }
  // No request is made on this path, so a missing or replaced object shows only when the first
  // piece is read.
  if (expected_etag) {
    reader.client_.emplace(std::move(client));
    reader.key_ = std::move(key);
    reader.size_ = size;
    reader.etag_ = std::move(expected_etag);
    co_return reader;
  }
  auto stat = client.head(key);
  auto head = co_await std::move(stat);
  if (!head) co_return std::unexpected(head.error());
  reader.client_.emplace(std::move(client));
  reader.key_ = std::move(key);
  // The size from the HEAD replaces the caller's, so that ranges and ETag describe the same
  // version. If the caller said 9 MiB and the HEAD says 5, one 5 MiB range is read.
  reader.size_ = head->size;
  reader.etag_ = head->etag;
  co_return reader;
}

}  // namespace orvo::pipe
