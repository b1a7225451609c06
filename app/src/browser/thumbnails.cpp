/*
 * Loads image tiles for the visible part of the grid and keeps them within a byte budget.
 * request_thumbnails marks a key as pending, load_thumbnails checks on the UI thread that the tile
 * is still wanted and runs the job on the core runtime, and apply_thumbnail stores the tile or
 * records the failure. The pending mark prevents a second request for a key under way, so each
 * path that ends a load in a live browser must clear it.
 */
#include "browser/thumbnails.h"

#include <limits>
#include <optional>
#include <utility>

#include "thumbnails/cache.h"
#include "thumbnails/job.h"
#include "framework/task.h"
#include "framework/timers.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"

namespace orvo::browser {

namespace {

// The job's outcome with its tile already decoded for drawing, off the UI
// thread.
struct ThumbnailLoaded {
  thumbnails::ThumbnailResult result;
  QImage image;
};

boost::asio::awaitable<Result<ThumbnailLoaded>> thumbnail_run_job(Entry entry, std::string key, objects::Namespace ns,
                                               bool shared) {
  auto job = thumbnails::make_thumbnail(std::move(entry), std::move(key), std::move(ns), shared);
  Result<thumbnails::ThumbnailResult> r = co_await std::move(job);
  if (!r) co_return Result<ThumbnailLoaded>(std::unexpected(std::move(r.error())));
  ThumbnailLoaded out{std::move(*r), {}};
  if (out.result.tile) {
    // The bytes are copied because the result keeps its own tile, which apply_thumbnail still
    // checks.
    auto decode = [bytes = *out.result.tile] {
      return QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "JPEG");
    };
    std::optional<QImage> image = co_await runtime::run_blocking(std::move(decode));
    // A decode that fails leaves the image null, and apply_thumbnail treats that as a failure.
    if (image) out.image = std::move(*image);
  }
  co_return out;
}

// Clamps instead of wrapping. With a 64-bit size, 2^62 rows of 4 columns would wrap to 0; here it
// gives the maximum, which request_thumbnails then cuts to the visible count.
std::size_t thumbnail_saturating_mul(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::numeric_limits<std::size_t>::max();
  return a * b;
}

void thumbnail_record_failure(thumbnails::ThumbnailState& t, const std::string& key) {
  // At the limit the whole table is dropped, which bounds its size; keys forgotten this way may be
  // tried again before their wait is over.
  if (t.thumbnail_failed.size() >= thumbnails::kFailedLimit) t.thumbnail_failed.clear();
  t.thumbnail_failed[key] = ui::clock().now();
}

void apply_thumbnail(thumbnails::ThumbnailState& t, BrowserHost& host, const std::string& key,
                     Result<ThumbnailLoaded> outcome) {
  if (!outcome) {
    // One message stands for a whole run of failures, since a grid can fail on many tiles at once.
    if (!t.thumbnail_error_shown) {
      t.thumbnail_error_shown = true;
      host.set_status(shared_text(std::string(kThumbnailFailed) + outcome.error().full()), StatusKind::Warning);
    }
  } else if (outcome->result.warning && !t.shared_warning_shown) {
    t.shared_warning_shown = true;
    host.set_status(shared_text(std::string(kSharedCacheUnavailable) + *outcome->result.warning), StatusKind::Warning);
  }
  // Cleared on success and failure alike, or request_thumbnails would go on skipping the key.
  t.thumbnail_pending.erase(key);
  // A tile that would not even decode here draws as nothing: count it failed.
  if (outcome && outcome->result.tile && !outcome->image.isNull()) {
    keep_tile(TileStore(t), key, std::move(outcome->image));
  } else {
    thumbnail_record_failure(t, key);
  }
  host.redraw();
}

}  // namespace

bool wants_thumbnail(const Entry& entry, bool shared) {
  if (entry.is_dir) return false;
  // An object over the size limit still qualifies when the shared cache is on and the entry has an
  // etag.
  if (entry.size > thumbnails::kMaxObjectBytes && !(shared && entry.etag)) return false;
  const auto dot = entry.name.rfind('.');
  // A name without a dot is tested whole, so a file called "png" qualifies. "a.JPG" gives "jpg"
  // after lowering, and "photo." gives an empty extension and is refused.
  std::string ext = dot == std::string::npos ? entry.name : entry.name.substr(dot + 1);
  if (ext.empty()) return false;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "jpg" || ext == "png" || ext == "gif" || ext == "bmp" || ext == "jpeg" || ext == "webp";
}

std::vector<thumbnails::TileRequest> request_thumbnails(Browser& b, std::size_t first_row, std::size_t end_row,
                                            std::size_t columns, bool start) {
  std::vector<thumbnails::TileRequest> marked;
  if (b.layout.mode != ViewMode::Tiles || !b.folder_model.visible) return marked;
  thumbnails::ThumbnailState& t = b.thumbnails;
  const auto now = ui::clock().now();
  // Grid rows become positions in the visible order: rows 2 up to 4 with 5 columns cover positions
  // 10 to 19, cut off at the end of the list.
  const std::size_t end = std::min(thumbnail_saturating_mul(end_row, columns), b.folder_model.visible->size());
  for (std::size_t p = thumbnail_saturating_mul(first_row, columns); p < end; ++p) {
    const Row* row = b.visible_row(p);
    if (!row || !wants_thumbnail(row->entry, b.thumbnails.shared)) continue;
    std::string key = thumbnails::cache_key(b.namespace_key, row->entry);
    if (t.thumbnail_tiles.contains(key) || t.thumbnail_pending.contains(key)) continue;
    if (auto failed = t.thumbnail_failed.find(key); failed != t.thumbnail_failed.end()) {
      // A time in the future counts as recent too.
      if (now < failed->second || now - failed->second < thumbnails::kRetryAfter) continue;
    }
    t.thumbnail_pending.insert(key);
    // Without start the keys are already pending when returned, so the caller has to hand each
    // request to load_thumbnails for its mark to be cleared.
    if (!start) {
      marked.push_back({p, row->entry, std::move(key)});
      continue;
    }
    load_thumbnails(ui::WeakHandle<Browser>(b.shared_from_this()), p, row->entry, std::move(key), b.objects_namespace());
  }
  return marked;
}

void load_thumbnails(ui::WeakHandle<Browser> browser, std::size_t position, Entry entry, std::string key,
                     objects::Namespace ns) {
  ui::detail::post_to_ui([browser, position, entry = std::move(entry), key = std::move(key),
                          ns = std::move(ns)]() mutable {
    std::optional<bool> shared;
    browser.update([&](Browser& b) {
      // By the time this runs the position may hold another entry, so the key is computed again
      // and compared. On a mismatch the mark is dropped, letting a later request ask again.
      const Row* row = b.visible_row(position);
      if (b.layout.mode != ViewMode::Tiles || !row || thumbnails::cache_key(b.namespace_key, row->entry) != key) {
        b.thumbnails.thumbnail_pending.erase(key);
        return;
      }
      shared = b.thumbnails.shared;
    });
    // Unset covers both a browser that is gone and a tile no longer wanted.
    if (!shared) return;
    auto job = runtime::run_on_core([entry = std::move(entry), key, ns = std::move(ns), flag = *shared] {
      return thumbnail_run_job(entry, key, ns, flag);
    });
    ui::await_reply(browser, job.take_receiver(), [key](Browser& b, std::optional<Result<ThumbnailLoaded>> outcome) {
      apply_thumbnail(b.thumbnails, b, key, runtime::job_result(std::move(outcome)));
    }).detach();
  });
}

TileShelf::TileShelf(const Browser& browser) : state(browser.thumbnails), namespace_key(browser.namespace_key) {}

TileStore::TileStore(Browser& browser) : state(browser.thumbnails) {}

void keep_tile(TileStore store, const std::string& key, QImage tile) {
  thumbnails::ThumbnailState& t = store.state;
  // Each tile counts at one fixed cost, and the one stored earliest goes first; drawing a tile
  // does not renew its place.
  while (t.thumbnail_bytes + thumbnails::kTileCost > thumbnails::kTileBudget && !t.thumbnail_order.empty()) {
    const std::string oldest = std::move(t.thumbnail_order.front());
    t.thumbnail_order.pop_front();
    // Only a tile really erased gives its cost back, and the min keeps the unsigned total from
    // wrapping below zero.
    if (t.thumbnail_tiles.erase(oldest) > 0) t.thumbnail_bytes -= std::min(t.thumbnail_bytes, thumbnails::kTileCost);
  }
  t.thumbnail_bytes += thumbnails::kTileCost;
  t.thumbnail_order.push_back(key);
  t.thumbnail_tiles[key] = std::move(tile);
}

const QImage* tile_for(TileShelf shelf, const Entry& entry) {
  const auto& tiles = shelf.state.thumbnail_tiles;
  // Skips building a cache key when there is nothing to find.
  if (tiles.empty()) return nullptr;
  const auto it = tiles.find(thumbnails::cache_key(shelf.namespace_key, entry));
  // The pointer leads into the map, so it must not be kept past a keep_tile call, which may evict
  // that tile.
  return it == tiles.end() ? nullptr : &it->second;
}

}  // namespace orvo::browser
