/*
 * Works out the browser view's numbers and texts from plain arguments, keeping no state between
 * calls. The scale is applied to margins and the fixed columns, while tile sizes stay unscaled.
 * on_sort_header_click is the one function that changes what it is given: it sets the model's key
 * and direction, then has the model reorder.
 */
#include "browser/view/layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "browser/browser.h"
#include "entry/keys.h"
#include "format/format.h"

namespace orvo::browser::view {

LayoutNumbers layout_numbers(float view_width, bool pane_open, float pane_width, float s, ViewMode mode,
                             std::size_t visible_rows) {
  LayoutNumbers out;
  const float taken = pane_open ? pane_width + kDividerWidth : 0.0f;
  out.list_width = std::max(view_width - taken, 120.0f);
  out.name_width = std::max(40.0f, out.list_width - 404.0f * s);
  // A column takes a tile of 112 and a gap of 16; the 16 added here makes up for the gap the last
  // tile doesn't need. At scale 1 a list 634 wide has room 626, so 4 columns, 496 wide in all,
  // with 69 left on each side.
  const float room = std::max(out.list_width - 24.0f * s + 16.0f, 0.0f);
  out.columns = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(room / 128.0f)));
  const float c = static_cast<float>(out.columns);
  out.grid_left = std::max(12.0f * s, (out.list_width - (kTileWidth * c + kTileGap * (c - 1))) / 2.0f);
  // Rounded up so that a part-filled last row counts: 10 rows in 4 columns give 3 items.
  out.items = mode == ViewMode::List ? visible_rows : (visible_rows + out.columns - 1) / out.columns;
  return out;
}

std::vector<Crumb> crumbs(std::string_view connection_name, std::string_view folder) {
  std::vector<Crumb> out;
  out.push_back({std::string(connection_name), std::string()});
  std::size_t end = 0;
  for (std::string& segment : entry::folder_segments(folder)) {
    // Each prefix is the folder's own leading bytes, so "a//b/" keeps its
    // empty name and every crumb opens a folder of this path.
    end += segment.size() + 1;
    // When the folder has no trailing slash, the last end is one past its length; substr stops at
    // the end.
    out.push_back({std::move(segment), std::string(folder.substr(0, end))});
  }
  return out;
}

std::string summary_text(std::size_t visible, std::size_t selected, bool sizes_exact, std::int64_t bytes) {
  // A negative total is shown as 0; cast without the clamp it would turn into a huge unsigned
  // number.
  return fmt::format("{} 项 · 已选 {} · {}{}", visible, selected, sizes_exact ? std::string_view() : kPartialLabel,
                     format::human_size(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0))));
}

std::string status_right_text(bool loading, std::string_view status) {
  return loading ? std::string(kReading) : std::string(status);
}

std::optional<std::string> cache_text(std::optional<std::int64_t> cached_at, std::int64_t now) {
  if (!cached_at) return std::nullopt;
  return "缓存 " + format::relative_time(*cached_at, now);
}

bool size_pending(const Row& row, bool totals_pending, bool indexer_running) {
  return row.entry.is_dir && row.size_text().empty() && (totals_pending || indexer_running);
}

void on_sort_header_click(FolderModel& model, SortKey key) {
  if (model.sort_key == key) {
    model.sort_ascending = !model.sort_ascending;
  } else {
    model.sort_key = key;
    model.sort_ascending = key == SortKey::Name;
  }
  model.reorder();
}

std::string drag_label_text(const std::vector<Entry>& payload) {
  if (payload.size() == 1) return payload.front().name;
  return fmt::format("{} 项", payload.size());
}

}  // namespace orvo::browser::view
