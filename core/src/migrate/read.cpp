/*
 * Reads whole objects from storage piece by piece, in order, to compute a checksum, and turns a
 * stat into a listed object. checksum_by_reading first draws units from the shared semaphore
 * through hold_buffer, then opens a PieceSource, pulls pieces until it gives none, pays the pacer
 * for each and feeds the running checksum. PieceSource picks one of three ways to read, by the
 * presence of an ETag and by size. With an ETag, a byte count that differs from the expected size
 * is reported as a change of the object.
 */
#include "migrate/read.h"

#include <deque>

#include <fmt/format.h>

#include "pipe/reader.h"
#include "runtime/runtime.h"
#include "storage/objects.h"
#include "storage/s3_error.h"

namespace orvo::migrate {

namespace {

runtime::Semaphore& budget() {
  static runtime::Semaphore units(kBufferUnits);
  return units;
}

// Held while a hold is being gathered unit by unit.
runtime::Semaphore& gathering() {
  static runtime::Semaphore gate(1);
  return gate;
}

// PreconditionFailed sits on the inner error, which becomes the cause, so a caller finds the kind
// by walking the source chain.
CoreError changed(const std::string& key, std::string detail) {
  return CoreError(fmt::format("the object {} changed during the read", key),
                   CoreError(std::move(detail), ErrorKind::PreconditionFailed));
}

// Parameters are taken by value because the coroutine runs as a task of its own and must not refer
// to the PieceSource that started it.
storage::Async<std::string> pinned_range(storage::StorageClient client, std::string key, std::uint64_t offset,
                                         std::uint64_t length, std::string etag) {
  auto read = client.get(key, storage::ByteRange{offset, length}, std::move(etag));
  auto bytes = co_await std::move(read);
  if (!bytes) {
    // 416 means the range lies outside the object: it has shrunk below the size the ranges were
    // cut from.
    if (storage::http_status(bytes.error()) == 416) co_return std::unexpected(changed(key, bytes.error().full()));
    co_return std::unexpected(bytes.error());
  }
  if (bytes->size() != length) {
    co_return std::unexpected(
        changed(key, fmt::format("{} bytes at offset {}, {} expected", bytes->size(), offset, length)));
  }
  co_return std::move(*bytes);
}

// The pieces of one object in order: a plain read pinned to the version
// when small, else ranges pinned to it, 4 in flight. A reader without a
// version is the transfer path's own.
class PieceSource {
 public:
  static storage::Async<PieceSource> open(storage::StorageClient client, std::string key, std::uint64_t size,
                                          std::optional<std::string> etag) {
    PieceSource s;
    if (!etag) {
      auto opening = pipe::read_chunk(std::move(client), std::move(key), size);
      auto chunked = co_await std::move(opening);
      if (!chunked) co_return std::unexpected(std::move(chunked.error()));
      s.chunked_.emplace(std::move(*chunked));
      co_return s;
    }
    // The tag comes in without quotes, while HTTP compares entity tags in their quoted form: abc
    // becomes "abc".
    const std::string quoted = "\"" + *etag + "\"";
    if (size <= pipe::kReadPiece) {
      auto opening = client.open_read(key, std::nullopt, quoted);
      auto plain = co_await std::move(opening);
      if (!plain) co_return std::unexpected(std::move(plain.error()));
      s.plain_.emplace(std::move(*plain));
      co_return s;
    }
    s.client_.emplace(std::move(client));
    s.key_ = std::move(key);
    s.size_ = size;
    s.etag_ = quoted;
    co_return s;
  }

  storage::Async<std::optional<std::string>> next() {
    if (chunked_) {
      auto reading = chunked_->next();
      co_return co_await std::move(reading);
    }
    if (plain_) {
      auto reading = plain_->next();
      co_return co_await std::move(reading);
    }
    // Started before the front is taken: at most 4 pieces held, counting
    // the one being checksummed.
    while (in_flight_.size() < pipe::kReadsInFlight && next_offset_ < size_) {
      // With 8 MiB pieces, a 20 MiB object gives offsets 0, 8 and 16 MiB with lengths 8, 8 and 4
      // MiB.
      const std::uint64_t offset = next_offset_;
      const std::uint64_t length = std::min(pipe::kReadPiece, size_ - offset);
      next_offset_ += length;
      in_flight_.push_back(runtime::spawn([client = *client_, key = key_, offset, length, etag = etag_]() {
        return pinned_range(client, key, offset, length, etag);
      }));
    }
    if (in_flight_.empty()) co_return std::optional<std::string>();
    // The front holds the lowest offset, so pieces come out in object order even when a later
    // range finishes first; the checksum depends on that order.
    auto task = std::move(in_flight_.front());
    in_flight_.pop_front();
    auto waiting = task.result();
    std::optional<Result<std::string>> piece = co_await std::move(waiting);
    if (!piece) {
      in_flight_.clear();
      co_return std::unexpected(CoreError("the read of a range was cancelled", ErrorKind::Cancelled));
    }
    if (!*piece) {
      in_flight_.clear();
      co_return std::unexpected(std::move(piece->error()));
    }
    co_return std::optional<std::string>(std::move(**piece));
  }

 private:
  std::optional<pipe::ChunkReader> chunked_;
  std::optional<storage::ObjectReader> plain_;
  std::optional<storage::StorageClient> client_;
  std::string key_;
  std::uint64_t size_ = 0;
  std::string etag_;
  std::uint64_t next_offset_ = 0;
  std::deque<runtime::Task<Result<std::string>>> in_flight_;
};

}  // namespace

// With 4 pieces of 8 MiB in flight, a 20 MiB object counts 20 MiB and a 1 GiB object 32 MiB.
std::uint64_t read_buffer_bytes(std::uint64_t size) {
  if (size <= pipe::kReadPiece) return size;
  return std::min<std::uint64_t>(size, pipe::kReadPiece * pipe::kReadsInFlight);
}

boost::asio::awaitable<BufferHold> hold_buffer(std::uint64_t bytes) {
  // Rounded up: 0 bytes take 1 unit, 1 MiB plus one byte takes 2. The upper clamp matters because
  // a request for more than kBufferUnits permits could never be filled.
  const std::size_t units =
      static_cast<std::size_t>(std::clamp<std::uint64_t>((bytes + kBufferUnit - 1) / kBufferUnit, 1, kBufferUnits));
  BufferHold hold;
  auto entering = gathering().acquire();
  runtime::Semaphore::Permit gate = co_await std::move(entering);
  if (!gate) co_return hold;  // cancelled: the caller's task is ending anyway
  hold.permits_.reserve(units);
  while (hold.permits_.size() < units) {
    auto taking = budget().acquire();
    runtime::Semaphore::Permit unit = co_await std::move(taking);
    // The units gathered so far go back as hold is destroyed. A completed hold has at least one
    // unit, so units() == 0 marks a cancelled wait.
    if (!unit) co_return BufferHold();
    hold.permits_.push_back(std::move(unit));
  }
  co_return hold;
}

std::size_t buffer_units_free() { return budget().available(); }

boost::asio::awaitable<Result<std::string>> checksum_by_reading(storage::StorageClient client, std::string key,
                                                                std::uint64_t size, ChecksumKind kind, Pacer pacer,
                                                                RunControl control,
                                                                std::optional<std::string> etag) {
  auto holding = hold_buffer(read_buffer_bytes(size));
  // Declared before source and so destroyed after it: the units return only once the reader and
  // its pieces are gone.
  BufferHold hold = co_await std::move(holding);
  const bool pinned = etag.has_value();
  auto opening = PieceSource::open(client, key, size, std::move(etag));
  auto source = co_await std::move(opening);
  if (!source) co_return std::unexpected(std::move(source.error()));

  RunningChecksum sum(kind);
  std::uint64_t seen = 0;
  for (;;) {
    auto reading = source->next();
    auto piece = co_await std::move(reading);
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    if (!*piece) break;
    if (control.cancelled()) co_return std::unexpected(cancelled_error());
    auto paying = pacer.acquire((*piece)->size(), control);
    if (auto paid = co_await std::move(paying); !paid) co_return std::unexpected(std::move(paid.error()));
    seen += (*piece)->size();
    sum.update(**piece);
  }
  // Without an ETag, size only chose the way of reading, so a different total is no error.
  if (pinned && seen != size) {
    co_return std::unexpected(changed(key, fmt::format("{} bytes read, {} expected", seen, size)));
  }
  co_return checksum_finish_base64(std::move(sum));
}

ListedObject listed_object(std::string key, const storage::ObjectHead& head) {
  ListedObject o;
  o.key = std::move(key);
  o.size = head.size;
  if (head.etag) o.source_etag = storage::strip_etag_quotes(*head.etag);
  o.source_mtime = head.modified;
  return o;
}

boost::asio::awaitable<Result<std::optional<ListedObject>>> stat_listed_object(storage::StorageClient client,
                                                                               std::string key) {
  auto stating = client.head(key);
  auto head = co_await std::move(stating);
  if (!head) {
    // A missing key is an answer, not a failure, so it becomes an empty optional.
    if (head.error().kind() == ErrorKind::NotFound) co_return std::optional<ListedObject>();
    co_return std::unexpected(std::move(head.error()));
  }
  co_return std::optional<ListedObject>(listed_object(std::move(key), *head));
}

}  // namespace orvo::migrate
