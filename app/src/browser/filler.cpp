/*
 * Defers thumbnail and folder-size work while a scroll timer runs: requests leave their work in
 * members, and the timer's callback drains it.
 */
#include "browser/filler.h"

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/thumbnails.h"

namespace orvo::browser {

void Filler::scrolled(Browser& b, std::size_t first_row, std::size_t end_row) {
  shown_ = {first_row, end_row};
  ui::WeakHandle<Browser> weak(b.shared_from_this());
  // A new handle drops the running timer: the pause counts from now.
  pause_ = ui::timers().start(kScrollPause, [weak] {
    weak.update([](Browser& x) { x.filler.resume(x); });
    return false;
  });
}

void Filler::row_painted(Browser& b, std::size_t row, std::size_t columns) {
  for (auto& tile : request_thumbnails(b, row, row + 1, columns, !paused())) {
    marked_.push_back({row, std::move(tile)});
  }
}

void Filler::want_sizes(Browser& b) {
  if (paused()) {
    sizes_waiting_ = true;
    return;
  }
  data::load_folder_sizes(b);
}

void Filler::resume(Browser& b) {
  pause_.reset();
  ui::WeakHandle<Browser> weak(b.shared_from_this());
  // Moved out first, so a tile marked during the loop would join a fresh list.
  std::vector<Marked> marked = std::move(marked_);
  marked_.clear();
  for (Marked& m : marked) {
    // The range is half-open: with shown_ at {10, 20}, row 10 loads and row 20 is dropped.
    if (m.row < shown_.first || m.row >= shown_.second) {
      // Without this the key would stay pending though no load was started for it.
      b.thumbnails.thumbnail_pending.erase(m.tile.key);
      continue;
    }
    load_thumbnails(weak, m.tile.position, std::move(m.tile.entry), std::move(m.tile.key),
                               b.objects_namespace());
  }
  if (sizes_waiting_) {
    sizes_waiting_ = false;
    data::load_folder_sizes(b);
  }
}

}  // namespace orvo::browser
