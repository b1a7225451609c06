#pragma once
// Reads of one whole source or target object, and the stat of one listed
// object. Every whole-object read first draws the bytes it may hold at once
// from one process-wide buffer budget, so a wide run's conflict checks and
// verifications cannot hold gigabytes between them.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "migrate/checksum.h"
#include "migrate/pacer.h"
#include "migrate/run_control.h"
#include "migrate/store.h"
#include "runtime/semaphore.h"
#include "storage/client.h"

namespace orvo::migrate {

// The buffer budget: 1 GiB, counted in units of 1 MiB (a read holding less
// takes one unit).
inline constexpr std::uint64_t kBufferUnit = 1ull << 20;
inline constexpr std::size_t kBufferUnits = 1024;
// What a read of `size` bytes holds at once: the whole of a small object,
// else its ranges in flight.
std::uint64_t read_buffer_bytes(std::uint64_t size);

// Units drawn from the budget, given back when dropped.
class BufferHold {
 public:
  BufferHold() = default;
  std::size_t units() const { return permits_.size(); }

 private:
  friend boost::asio::awaitable<BufferHold> hold_buffer(std::uint64_t bytes);
  std::vector<runtime::Semaphore::Permit> permits_;
};

// Waits, first come first served, until `bytes` (rounded up to units, at
// most the whole budget) are free. A hold is taken whole before the next
// one starts, so two large readers can never each sit on half of it.
boost::asio::awaitable<BufferHold> hold_buffer(std::uint64_t bytes);
// Units not held at the moment.
std::size_t buffer_units_free();

// The checksum text of the object at `key`, read front to back through the
// pacer. `size` chooses how it is read (ranges above 8 MiB, 4 in flight).
// With `etag` (as stored, without quotes) every request is pinned to that
// version: a 412, or more or fewer bytes than `size`, fails the read with
// PreconditionFailed. The cancel flag ends the read at the next chunk with
// cancelled_error().
boost::asio::awaitable<Result<std::string>> checksum_by_reading(storage::StorageClient client, std::string key,
                                                                std::uint64_t size, ChecksumKind kind, Pacer pacer,
                                                                RunControl control,
                                                                std::optional<std::string> etag = std::nullopt);

// The listed form of a stat: the ETag without one pair of quotes, the time
// in whole seconds.
ListedObject listed_object(std::string key, const storage::ObjectHead& head);

// The object at `key` as listed; none when the storage has no such key.
boost::asio::awaitable<Result<std::optional<ListedObject>>> stat_listed_object(storage::StorageClient client,
                                                                               std::string key);

}  // namespace orvo::migrate
