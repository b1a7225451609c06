#pragma once
// The thumbnail job: one image object's tile from the local cache, else
// the bucket's shared cache (shared connections, entries with an ETag),
// else made from the object itself, which is read only up to 8 MiB. At
// most four jobs of the whole program are in their storage part at once;
// local hits and decoding run outside that limit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "runtime/semaphore.h"
#include "objects/namespace.h"
#include "entry/entry.h"

namespace orvo::thumbnails {

inline constexpr std::uint64_t kMaxObjectBytes = 8'388'608;
inline constexpr std::size_t kFetchPermits = 4;

// The one process-wide limit, made on first use and never closed.
runtime::Semaphore& fetch_permits();

}  // namespace orvo::thumbnails

namespace orvo::thumbnails {

struct ThumbnailResult {
  std::optional<std::vector<std::uint8_t>> tile;  // none: the object gets no tile
  std::optional<std::string> warning;             // a shared-cache problem met on the way
};

// A failure that allows no decision (the object cannot be read, the
// decoder task failed) is the error; a problem with the shared cache is
// only a warning. Runs to its end on the core runtime.
boost::asio::awaitable<Result<ThumbnailResult>> make_thumbnail(Entry entry, std::string key,
                                                               objects::Namespace ns, bool shared);

}  // namespace orvo::thumbnails
