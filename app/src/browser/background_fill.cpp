#include "browser/background_fill.h"

#include "framework/entity.h"

namespace orvo::browser {

void Filler::scrolled(FillHost& host, std::size_t first_row, std::size_t end_row) {
  shown_ = {first_row, end_row};
  // The host holds the filler, so it lives as long as the filler does.
  std::weak_ptr<Filler*> weak = self_;
  // A new handle drops the running timer: the pause counts from now.
  pause_ = ui::timers().start(kScrollPause, [weak, h = &host] {
    if (auto self = weak.lock()) {
      ui::UpdateScope scope;
      (*self)->resume(*h);
    }
    return false;
  });
}

void Filler::row_painted(FillHost& host, std::size_t row, std::size_t columns) {
  for (auto& tile : host.request_tiles(row, row + 1, columns, !paused())) {
    marked_.push_back({row, std::move(tile)});
  }
}

void Filler::want_sizes(FillHost& host) {
  if (paused()) {
    sizes_waiting_ = true;
    return;
  }
  host.load_sizes();
}

void Filler::resume(FillHost& host) {
  pause_.reset();
  std::vector<Marked> marked = std::move(marked_);
  marked_.clear();
  for (Marked& m : marked) {
    if (m.row < shown_.first || m.row >= shown_.second) {
      host.forget_tile(m.tile.key);
      continue;
    }
    host.load_tile(std::move(m.tile));
  }
  if (sizes_waiting_) {
    sizes_waiting_ = false;
    host.load_sizes();
  }
}

}  // namespace orvo::browser
