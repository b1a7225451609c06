#pragma once
// The reading end of the transfer paths: one whole object as a stream of
// pieces. Small objects come through one plain streamed GET; larger ones in
// 8 MiB ranges, 4 in flight, handed out in order and pinned to the version
// the reader stat-ed, so an object replaced during the read fails instead of
// mixing two versions.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "runtime/runtime.h"
#include "storage/client.h"

namespace orvo::pipe {

// Objects above this size (as the caller knows it) are read in ranges.
inline constexpr std::uint64_t kReadPiece = 8ull << 20;
inline constexpr std::size_t kReadsInFlight = 4;

class ChunkReader {
 public:
  ChunkReader(ChunkReader&&) noexcept = default;
  ChunkReader& operator=(ChunkReader&&) noexcept = default;

  // The next piece in object order, or nullopt after the last. After an
  // error nothing follows.
  storage::Async<std::optional<std::string>> next();
  // The headers of a small object's one read (see read_chunk); none for a
  // read in ranges.
  const storage::ObjectHead* head() const { return plain_ ? &plain_->head() : nullptr; }

 private:
  friend storage::Async<ChunkReader> read_chunk(storage::StorageClient client, std::string key,
                                                std::uint64_t size, std::optional<std::string> expected_etag);
  ChunkReader() = default;
  void top_up();

  std::optional<storage::ObjectReader> plain_;
  // Ranged reads: the object as stat-ed, and the ranges under way in order.
  // Dropping the reader cancels them.
  std::optional<storage::StorageClient> client_;
  std::string key_;
  std::uint64_t size_ = 0;
  std::optional<std::string> etag_;
  std::uint64_t next_offset_ = 0;
  std::deque<runtime::Task<Result<std::string>>> in_flight_;
  bool failed_ = false;
};

// A reader over the whole of `key` as stored; `size` (0 when unknown) only
// chooses how it is read. A missing object fails here with the storage
// client's not-found error.
//
// With `expected_etag` (as a stat sent it) the caller has stat-ed already:
// every request is pinned to that version with If-Match (another version
// fails with PreconditionFailed) and ranges cover exactly `size` bytes. The
// plain read of a small object delivers what the server sends; the caller
// compares its length with `size`.
storage::Async<ChunkReader> read_chunk(storage::StorageClient client, std::string key, std::uint64_t size,
                                       std::optional<std::string> expected_etag = std::nullopt);

}  // namespace orvo::pipe
