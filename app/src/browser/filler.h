#pragma once
// The browser's background fill: the thumbnails of the tiles on screen and
// the folder sizes, under one owner. Tiles are asked for as their rows are
// painted, so the rows on screen come first. While the user scrolls, for
// kScrollPause after the last scroll, nothing new starts: tiles painted
// meanwhile are only marked pending, and a sizes load waits. The pause's
// end loads the marked tiles still on screen, forgets the others, and
// starts the waiting sizes load. UI thread only.

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "thumbnails/state.h"
#include "framework/timers.h"

namespace orvo::browser {

class Browser;

inline constexpr std::chrono::milliseconds kScrollPause{120};

class Filler {
 public:
  // The list scrolled and now shows grid rows [first_row, end_row): the
  // pause (re)starts.
  void scrolled(Browser& browser, std::size_t first_row, std::size_t end_row);
  bool paused() const { return static_cast<bool>(pause_); }
  // Grid row `row` of `columns` items is painted: its tiles are asked for.
  void row_painted(Browser& browser, std::size_t row, std::size_t columns);
  // The folder sizes are due: loaded now, or when the pause ends.
  void want_sizes(Browser& browser);

 private:
  struct Marked {
    std::size_t row;
    thumbnails::TileRequest tile;
  };
  void resume(Browser& browser);

  ui::TimerHandle pause_;
  std::pair<std::size_t, std::size_t> shown_{0, 0};
  std::vector<Marked> marked_;
  bool sizes_waiting_ = false;
};

}  // namespace orvo::browser
