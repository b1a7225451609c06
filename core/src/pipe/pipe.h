#pragma once
// The streaming ends of storage-to-storage copies: a writer that uploads a
// new object in parts, and a copy that streams one object through it.

#include <cstdint>
#include <optional>
#include <string>

#include "storage/client.h"

namespace orvo::pipe {

inline constexpr std::uint64_t kPartSize = 8ull << 20;
inline constexpr std::uint64_t kMaxParts = 10'000;
// Ranges read by a streamed copy.
inline constexpr std::uint64_t kCopyRange = 4ull << 20;

// The part size for an object of `size` bytes: 8 MiB, grown in whole MiB
// so that no object needs more than `max_parts` parts.
std::uint64_t part_size_for(std::optional<std::uint64_t> size, std::uint64_t max_parts = kMaxParts);

// A writer for `key`. The object exists only after close(); a writer that
// fails or is dropped before close() aborts its multipart upload.
storage::Async<storage::ObjectWriter> open_writer(storage::StorageClient client, std::string key,
                                                  std::optional<std::uint64_t> size = std::nullopt);
// The same with the new object's headers in `options`; its part size is
// replaced by the one for `size` within `max_parts`.
storage::Async<storage::ObjectWriter> open_writer(storage::StorageClient client, std::string key,
                                                  std::optional<std::uint64_t> size, storage::WriteOptions options,
                                                  std::uint64_t max_parts = kMaxParts);

// Streams `from` on `source` to `to` on `dest` in 4 MiB ranges through
// open_writer. Every range is read with If-Match on the ETag that was
// stat-ed, so a changed or shorter source fails the copy with
// PreconditionFailed and nothing is written. `options` go with the write
// (a create-only copy sets if_none_match). Returns the bytes copied.
storage::Async<std::uint64_t> copy_streamed(storage::StorageClient source, std::string from,
                                            storage::StorageClient dest, std::string to,
                                            storage::WriteOptions options = {});
// Both ends in one storage.
storage::Async<std::uint64_t> copy_streamed(storage::StorageClient client, std::string from, std::string to);

}  // namespace orvo::pipe
