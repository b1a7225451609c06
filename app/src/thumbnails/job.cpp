/*
 * Finds or makes one tile, trying the cheapest source first: local file, shared cache, then the
 * object itself. A tile from a later source is also written to the earlier caches where they are
 * in use. The fetch permit is taken after the local miss and given back before decoding, so it
 * covers the reads from storage but no CPU work.
 */
#include "thumbnails/job.h"

#include <algorithm>
#include <utility>

#include "thumbnails/cache.h"
#include "thumbnails/decode.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"
#include "objects/read.h"
#include "objects/write.h"

namespace orvo::thumbnails {

runtime::Semaphore& fetch_permits() {
  static auto* permits = new runtime::Semaphore(kFetchPermits);  // never freed: jobs may outlive main
  return *permits;
}

}  // namespace orvo::thumbnails

namespace orvo::thumbnails {


using Bytes = std::vector<std::uint8_t>;

// The arguments are taken by value because the coroutine uses them after it has suspended, when
// the caller's own may be gone.
boost::asio::awaitable<Result<ThumbnailResult>> make_thumbnail(Entry entry, std::string key,
                                                               objects::Namespace ns, bool shared) {
  ThumbnailResult result;
  const std::optional<std::filesystem::path> local = local_tile_path(key);
  const std::optional<std::string> shared_path = shared_tile_path(entry, shared);

  if (local) {
    // Lambdas are named before co_await: g++ 12 destroys a temporary there twice.
    auto read = [p = *local] { return read_local_tile(p); };
    std::optional<std::optional<Bytes>> cached = co_await runtime::run_blocking(std::move(read));
    // The outer optional tells whether the blocking task ran, the inner one whether the file could
    // be read. A failure of either, or bytes that are no JPEG, falls through to the next source.
    if (cached && *cached && accept_local(**cached)) {
      result.tile = std::move(**cached);
      co_return result;
    }
  }

  runtime::Semaphore::Permit permit = co_await fetch_permits().acquire();
  if (!permit) co_return Result<ThumbnailResult>(fail(runtime::kJobCancelled, ErrorKind::Cancelled));

  if (shared_path) {
    Result<Bytes> found = co_await objects::read_all(ns, *shared_path);
    if (found) {
      if (accept_shared(*found)) {
        if (local) {
          auto store = prune_cache(*local, *found);
          co_await std::move(store);
        }
        result.tile = std::move(*found);
        // A tile that is found but refused sets no warning, so the job makes a new one and may
        // still upload it.
        co_return result;
      }
    } else if (found.error().kind() != ErrorKind::NotFound) {
      result.warning = found.error().full();
    }
  }

  // Checked after the shared lookup, so an object over the limit can still show a tile that lies
  // there.
  if (entry.size > kMaxObjectBytes) co_return result;
  Result<Bytes> bytes = co_await objects::read_first(ns, entry.path, std::max<std::uint64_t>(entry.size, 1));
  if (!bytes || bytes->empty()) {
    // The listing's size may be wrong or zero: ask the object itself.
    Result<objects::Properties> meta = co_await objects::properties(ns, entry.path);
    if (!meta) co_return Result<ThumbnailResult>(std::unexpected(std::move(meta.error())));
    if (meta->size > kMaxObjectBytes) co_return result;
    bytes = co_await objects::read_all(ns, entry.path);
    if (!bytes) co_return Result<ThumbnailResult>(std::unexpected(std::move(bytes.error())));
  }
  permit.release();
  // The object may have grown since its properties were read.
  if (bytes->size() > kMaxObjectBytes) co_return result;

  auto decode = [b = std::move(*bytes)] { return decode_tile(b); };
  std::optional<std::optional<Bytes>> made = co_await runtime::run_blocking(std::move(decode));
  if (!made) co_return Result<ThumbnailResult>(fail("the tile decoder task failed"));
  if (!*made) co_return result;
  Bytes tile = std::move(**made);

  if (local) {
    auto store = prune_cache(*local, tile);
    co_await std::move(store);
  }
  // An earlier warning means the shared cache already failed in this job, so no upload is tried. A
  // tile over the limit would be refused by accept_shared when read back.
  if (shared_path && !result.warning && tile.size() <= kMaxSharedTile) {
    auto upload = objects::put_derived(ns, *shared_path, tile, std::string(kTileContentType));
    Result<void> written = co_await std::move(upload);
    if (!written) result.warning = written.error().full();
  }
  result.tile = std::move(tile);
  co_return result;
}

}  // namespace orvo::thumbnails
