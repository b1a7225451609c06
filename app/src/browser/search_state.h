#pragma once
// The browser's search mode: the query, the run under way and its results
// (browser/search.h runs them).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser/model.h"
#include "framework/timers.h"
#include "text_input/text_input.h"

namespace orvo::browser {

inline constexpr std::string_view kSearchPlaceholder = "搜索桶内文件名";

struct SearchState {
  bool mode = false;
  bool in_folder = false;  // false: the whole bucket
  bool running = false;
  // The newest run's number; an older run's results are dropped.
  std::uint64_t generation = 0;
  std::string query;
  SharedRows results;  // best first
  std::uint64_t match_count = 0;
  std::optional<std::size_t> cursor;
  // The result the view is asked to bring into view; it takes and clears it.
  std::optional<std::size_t> scroll;
  std::shared_ptr<text_input::TextInput> input;
  ui::TimerHandle debounce;
};

}  // namespace orvo::browser
