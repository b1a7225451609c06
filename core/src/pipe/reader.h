#pragma once
// The reading end of the transfer paths: one whole object as a stream of
// pieces. Small objects come through one plain streamed GET; larger ones in
// 8 MiB ranges (or, for downloads, a few long ones), 4 in flight, handed out
// in order (or chunk by chunk as they stream in, with their offsets) and
// pinned to the version the reader stat-ed, so an object replaced during the
// read fails instead of mixing two versions. A connection lost inside a
// range is resumed by the client from the byte it reached.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "runtime/queue.h"
#include "runtime/runtime.h"
#include "storage/client.h"

namespace orvo::pipe {

// Objects above this size (as the caller knows it) are read in ranges.
inline constexpr std::uint64_t kReadPiece = 8ull << 20;
inline constexpr std::size_t kReadsInFlight = 4;
// With long ranges (see ChunkReader::use_long_ranges) no range is shorter.
inline constexpr std::uint64_t kLongRange = 64ull << 20;

// The length of the ranges next_placed() reads `size` bytes in: kReadPiece,
// or with `long_ranges` one range per slot (kReadsInFlight), each at least
// kLongRange, once the object holds two such ranges. Every request costs
// the server a wait for its first byte; a few long streams pay it once.
std::uint64_t placed_range_length(std::uint64_t size, bool long_ranges);

// A piece and where it lies in the object.
struct Placed {
  std::uint64_t offset = 0;
  std::string bytes;
};

namespace detail {
// What a range streaming in for next_placed() sends.
struct Arrived {
  std::uint64_t range = 0;  // the offset the range starts at
  std::uint64_t offset = 0;
  std::optional<Result<std::string>> bytes;  // nullopt: the range is complete
  bool lost = false;
  runtime::Sender<bool> taken;  // dropped when taken: the range reads on
};
}  // namespace detail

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

  // The next piece to arrive, in any order, or nullopt after the last: the
  // ranges stream in side by side and a slow one holds back no other. Once
  // a range's last piece is taken the next range starts; each range reads
  // on only while its pieces are taken, so it holds at most the client's
  // read buffer. Not to be mixed with next() on one reader.
  storage::Async<std::optional<Placed>> next_placed();
  // A piece's bytes, done with: the memory of a chunk from next_placed()
  // goes to a later one.
  void give_back(std::string bytes);
  // Before the first next_placed(): a large object comes in a few long
  // ranges in place of many 8 MiB ones (placed_range_length). A range's
  // chunks stream through the client's read buffer either way, so memory
  // does not grow with the range.
  void use_long_ranges() { long_ranges_ = true; }
  // The object's size when it is read in ranges (exactly what they cover).
  std::optional<std::uint64_t> ranged_size() const {
    return client_ ? std::optional<std::uint64_t>(size_) : std::nullopt;
  }

 private:
  friend storage::Async<ChunkReader> read_chunk(storage::StorageClient client, std::string key,
                                                std::uint64_t size, std::optional<std::string> expected_etag);
  ChunkReader() = default;
  void top_up();
  void top_up_placed();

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

  // next_placed(): the ranges under way by offset, and what they sent in
  // the order it came.
  using Arrived = detail::Arrived;
  std::map<std::uint64_t, runtime::Task<bool>> placed_;
  std::optional<runtime::QueueSender<Arrived>> arrived_tx_;
  runtime::QueueReceiver<Arrived> arrived_rx_;
  std::uint64_t plain_offset_ = 0;
  std::shared_ptr<storage::http::ChunkPool> chunks_;
  bool long_ranges_ = false;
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
