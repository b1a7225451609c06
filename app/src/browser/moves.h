#pragma once
// The browser's moves: file moves run kFileMovesAtOnce at a time, the others
// wait in order; folder moves run in the transfer list, each holding the
// index (objects/index_hold.h) until its rows moved. Ended moves wait for
// the browser's one refresh run; moves that end while it runs go into the
// next one (operations.h).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/semaphore.h"

namespace orvo::browser {

inline constexpr std::size_t kFileMovesAtOnce = 6;

// A folder move's hold on the index: its id, set by the move's job before
// the move's first change, 0 when none was taken.
using HoldSlot = std::shared_ptr<std::atomic<std::int64_t>>;

struct EndedMove {
  std::string from;
  std::string to;
  bool succeeded = false;
  HoldSlot hold;  // released by the refresh once the index rows moved
};

struct RunningMove {
  std::string from;
  std::string to;
  HoldSlot hold;
};

struct Moves {
  std::shared_ptr<runtime::Semaphore> file_limit;
  std::size_t files_in_flight = 0;
  std::vector<EndedMove> to_refresh;
  std::vector<RunningMove> folders;  // folder moves under way
  bool refresh_running = false;
};

}  // namespace orvo::browser
