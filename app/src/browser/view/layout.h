#pragma once
// The numbers and texts the browser view is drawn from, worked out from the
// browser's fields alone: the list area and its columns, the tile grid, the
// breadcrumb's crumbs, the status bar's texts, the sort header's order.
// Pure; the widgets in view.h call them each frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/model.h"

namespace orvo::indexer {
struct IndexerState;
}

namespace orvo::browser {
class Browser;
class FolderModel;
enum class ViewMode : std::uint8_t;
}  // namespace orvo::browser

namespace orvo::browser::view {

inline constexpr float kRowHeight = 36;
inline constexpr float kTileRowHeight = 130;
inline constexpr float kTileWidth = 112;
inline constexpr float kTileHeight = 122;
inline constexpr float kTileGap = 16;
inline constexpr float kTileTop = 8;
inline constexpr float kDividerWidth = 6;
inline constexpr float kDefaultPaneWidth = 360;
inline constexpr float kTransfersHeight = 200;
inline constexpr float kToolbarHeight = 32;
inline constexpr float kToolbarRightReserve = 138;  // unscaled: room for the window's caption buttons
inline constexpr float kCrumbBarHeight = 28;
inline constexpr float kHeaderHeight = 28;
inline constexpr float kStatusHeight = 28;
inline constexpr float kModifiedWidth = 148;
inline constexpr float kSizeWidth = 100;
inline constexpr float kKindWidth = 84;

inline constexpr std::string_view kPending = "计算中…";
inline constexpr std::string_view kReading = "读取中…";
inline constexpr std::string_view kPartialLabel = "部分 / 计算中 ";

// W, N, C, T and the item count of the file list.
struct LayoutNumbers {
  float list_width = 0;     // W
  float name_width = 0;     // N
  std::size_t columns = 1;  // C
  float grid_left = 0;      // T
  std::size_t items = 0;
};
LayoutNumbers layout_numbers(float view_width, bool pane_open, float pane_width, float scale, ViewMode mode,
                             std::size_t visible_rows);

// One breadcrumb segment: its label and the exact folder it stands for.
struct Crumb {
  std::string label;
  std::string prefix;
};
// The root, then one crumb per folder segment, empty segments kept: "a//b/"
// gives the prefixes "a/", "a//" and "a//b/".
std::vector<Crumb> crumbs(std::string_view connection_name, std::string_view folder);
// The folder entry a crumb's menu is opened for.
using model::crumb_entry;

// "{} 项 · 已选 {} · {}{}".
std::string summary_text(std::size_t visible, std::size_t selected, bool sizes_exact, std::int64_t bytes);
// The status bar's right text: "读取中…" while loading, else the status.
std::string status_right_text(bool loading, std::string_view status);
// "缓存 {}" while the rows come from the index; none otherwise.
std::optional<std::string> cache_text(std::optional<std::int64_t> cached_at, std::int64_t now);
// Whether a folder row shows "计算中…" in place of its size.
bool size_pending(const Row& row, bool totals_pending, bool indexer_running);

// A click on the sort cell of `key`: the same key flips the direction;
// another becomes the key, ascending for Name, descending otherwise. Then
// the visible order is recomputed.
void on_sort_header_click(FolderModel& model, SortKey key);

// The sortable header cells, in order: label, key and fixed width (0: the
// cell takes the rest).
struct SortCell {
  std::string_view label;
  SortKey key;
  float width;
};
inline constexpr SortCell kSortCells[] = {
    {"名称", SortKey::Name, 0}, {"修改时间", SortKey::Modified, kModifiedWidth}, {"大小", SortKey::Size, kSizeWidth}};
inline constexpr std::string_view kKindLabel = "类型";

// The text for the drag label of a payload: the name of one entry, else
// "{} 项".
std::string drag_label_text(const std::vector<Entry>& payload);

}  // namespace orvo::browser::view
