#pragma once
// The browser's side of the thumbnails: which entries on screen are asked
// for (the tile layout only), the load task that runs the thumbnail job and
// applies its outcome, and the bounded set of tiles kept to draw.
//
// All of it runs on the UI thread. The loads reach the browser through a
// weak handle: a browser that is gone drops their outcome.

#include <cstddef>
#include <string>
#include <vector>

#include <QImage>

#include "browser/browser.h"
#include "entry/entry.h"
#include "objects/namespace.h"
#include "thumbnails/state.h"

namespace orvo::browser {

inline constexpr std::string_view kThumbnailFailed = "缩略图读取失败：";
inline constexpr std::string_view kSharedCacheUnavailable = "共享缩略图缓存不可用：";

// Only these extensions are asked for, compared in ASCII lower case.
bool wants_thumbnail(const Entry& entry, bool shared);

// Asks for the tiles of the grid rows [first_row, end_row) of `columns`
// tiles each: every image entry there whose key is neither loaded, nor
// pending, nor failed less than 60 seconds ago. Nothing in the list layout.
// With `start` false the keys are only marked pending (the filler's scroll
// pause) and returned, to be loaded or forgotten later; the loads started
// return nothing.
std::vector<thumbnails::TileRequest> request_thumbnails(Browser& b, std::size_t first_row, std::size_t end_row,
                                            std::size_t columns, bool start = true);

// The load of one key; the caller has put the key in thumbnails.thumbnail_pending.
// It first looks at the browser on a later turn of the event loop: when
// the position then shows another entry, or the list layout is shown, the
// key is forgotten and nothing else happens.
void load_thumbnails(ui::WeakHandle<Browser> browser, std::size_t position, Entry entry, std::string key,
                     objects::Namespace ns);

// The tiles a browser keeps, and the namespace their keys are made in.
struct TileShelf {
  explicit TileShelf(const Browser& browser);
  const thumbnails::ThumbnailState& state;
  const std::string& namespace_key;
};
struct TileStore {
  explicit TileStore(Browser& browser);
  explicit TileStore(thumbnails::ThumbnailState& state) : state(state) {}
  thumbnails::ThumbnailState& state;
};

// Keeps `tile` under `key`, dropping the oldest stored tiles beyond the
// 32 MiB budget.
void keep_tile(TileStore store, const std::string& key, QImage tile);

// The loaded tile of `entry`, or null: what the tile grid draws in place of
// the file-type icon.
const QImage* tile_for(TileShelf shelf, const Entry& entry);

}  // namespace orvo::browser
