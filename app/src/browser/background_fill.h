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
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "thumbnails/state.h"
#include "framework/timers.h"

namespace orvo::browser {

inline constexpr std::chrono::milliseconds kScrollPause{120};

// What the filler starts and forgets; the browser that holds the filler.
class FillHost {
 public:
  // The tiles of grid rows [first_row, end_row), loaded now with `start`,
  // else only marked pending and returned (browser/thumbnails.h).
  virtual std::vector<thumbnails::TileRequest> request_tiles(std::size_t first_row, std::size_t end_row,
                                                             std::size_t columns, bool start) = 0;
  virtual void load_tile(thumbnails::TileRequest tile) = 0;
  // A marked tile that scrolled off: no longer pending.
  virtual void forget_tile(const std::string& key) = 0;
  virtual void load_sizes() = 0;

 protected:
  ~FillHost() = default;
};

class Filler {
 public:
  Filler() = default;
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;

  // The list scrolled and now shows grid rows [first_row, end_row): the
  // pause (re)starts.
  void scrolled(FillHost& host, std::size_t first_row, std::size_t end_row);
  bool paused() const { return static_cast<bool>(pause_); }
  // Grid row `row` of `columns` items is painted: its tiles are asked for.
  void row_painted(FillHost& host, std::size_t row, std::size_t columns);
  // The folder sizes are due: loaded now, or when the pause ends.
  void want_sizes(FillHost& host);

 private:
  struct Marked {
    std::size_t row;
    thumbnails::TileRequest tile;
  };
  void resume(FillHost& host);

  ui::TimerHandle pause_;
  std::pair<std::size_t, std::size_t> shown_{0, 0};
  std::vector<Marked> marked_;
  bool sizes_waiting_ = false;
  // The pause's timer reaches the filler only while it lives.
  std::shared_ptr<Filler*> self_ = std::make_shared<Filler*>(this);
};

}  // namespace orvo::browser
