/*
 * Keeps the heights of a list's items in a tree of partial sums and turns scroll offsets into
 * items and back. The position is held as an item plus an offset, so pixel offsets are derived
 * from the tree on demand. Changes to the items rebuild the tree, while a single new height only
 * patches it. layout() stores the viewport size that the scroll limits depend on, so scrolling is
 * clamped against the last layout.
 */
#include "framework/list_state.h"

#include <algorithm>
#include <cmath>

namespace orvo::ui {

ListState::ListState(std::size_t item_count, float item_height)
    : default_height_(item_height), heights_(item_count, item_height) {
  rebuild_tree();
}

// Builds the tree in one linear pass: when node i is reached its sum is complete, so it is passed
// on to its parent once. Four items of height 20 give nodes 20, 40, 20, 80.
void ListState::rebuild_tree() {
  const std::size_t n = heights_.size();
  tree_.assign(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    tree_[i] += heights_[i - 1];
    const std::size_t parent = i + (i & (~i + 1));
    if (parent <= n) tree_[parent] += tree_[i];
  }
}

float ListState::prefix(std::size_t n) const {
  n = std::min(n, heights_.size());
  // Summed in double: a float running sum over 100,000 rows drifts.
  double sum = 0;
  // Each step drops the lowest set bit of i, so the nodes cover disjoint runs: for three items of
  // 20, node 3 (20) plus node 2 (40) gives 60.
  for (std::size_t i = n; i > 0; i -= i & (~i + 1)) sum += tree_[i];
  return static_cast<float>(sum);
}

void ListState::reset(std::size_t item_count) {
  heights_.assign(item_count, default_height_);
  rebuild_tree();
  clamp_top();
}

void ListState::splice(std::size_t start, std::size_t old_count, std::size_t new_count) {
  start = std::min(start, heights_.size());
  old_count = std::min(old_count, heights_.size() - start);
  heights_.erase(heights_.begin() + static_cast<std::ptrdiff_t>(start),
                 heights_.begin() + static_cast<std::ptrdiff_t>(start + old_count));
  heights_.insert(heights_.begin() + static_cast<std::ptrdiff_t>(start), new_count, default_height_);
  rebuild_tree();
  // Top item 10 with splice(2, 3, 1) becomes 10 - 3 + 1 = 8. Subtracting first cannot wrap,
  // because the index is at least old_count here.
  if (top_.item_ix >= start + old_count) {
    top_.item_ix = top_.item_ix - old_count + new_count;
  } else if (top_.item_ix >= start) {
    top_ = ListScrollTop{start, 0};
  }
  clamp_top();
}

void ListState::set_item_height(std::size_t ix, float height) {
  if (ix >= heights_.size()) return;
  const float delta = height - heights_[ix];
  if (delta == 0) return;
  heights_[ix] = height;
  // Adds the difference to just the nodes whose run contains the item. The scroll position is not
  // clamped here; the next layout() does that.
  for (std::size_t i = ix + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
}

float ListState::content_height() const { return prefix(heights_.size()); }
float ListState::item_top(std::size_t ix) const { return prefix(ix); }

std::optional<std::size_t> ListState::item_at_y(float y) const {
  const std::size_t n = heights_.size();
  if (n == 0) return std::nullopt;
  if (y <= 0) return 0;
  // Largest k with prefix(k) <= y, by descending the tree.
  std::size_t pos = 0;
  double rest = y;
  std::size_t step = 1;
  while (step * 2 <= n) step *= 2;
  // With four items of 20 and y = 50, node 4 (80) is too big, node 2 (40) fits and leaves 10, node
  // 3 (20) is too big, so the item is 2.
  for (; step > 0; step /= 2) {
    if (pos + step <= n && tree_[pos + step] <= rest) {
      pos += step;
      rest -= tree_[pos];
    }
  }
  return std::min(pos, n - 1);
}

float ListState::scroll_offset() const {
  if (heights_.empty()) return 0;
  return prefix(top_.item_ix) + top_.offset_in_item;
}

float ListState::max_scroll_offset() const {
  return std::max(0.0f, content_height() - static_cast<float>(viewport_.height()));
}

void ListState::set_scroll_offset(float y) {
  if (!std::isfinite(y)) y = 0;
  y = std::clamp(y, 0.0f, max_scroll_offset());
  auto ix = item_at_y(y);
  if (!ix) {
    top_ = {};
    return;
  }
  top_ = ListScrollTop{*ix, y - prefix(*ix)};
}

void ListState::set_scroll_top(ListScrollTop top) {
  top_ = top;
  clamp_top();
}

void ListState::clamp_top() {
  if (heights_.empty()) {
    top_ = {};
    return;
  }
  if (top_.item_ix >= heights_.size()) top_ = ListScrollTop{heights_.size() - 1, 0};
  const float y = scroll_offset();
  // A negative offset is carried into the item above: item 3 with offset -5 and heights of 20 is y
  // = 55, so item 2 with offset 15.
  if (y > max_scroll_offset() || top_.offset_in_item < 0) set_scroll_offset(y);
}

bool ListState::scroll_by(float dy) {
  const float before = scroll_offset();
  set_scroll_offset(before + dy);
  return scroll_offset() != before;
}

void ListState::scroll_to_reveal(std::size_t ix) {
  if (ix >= heights_.size()) return;
  const float top = prefix(ix);
  const float bottom = top + heights_[ix];
  const float view = static_cast<float>(viewport_.height());
  const float y = scroll_offset();
  if (top < y) {
    set_scroll_offset(top);
  } else if (bottom > y + view) {
    // With items of 20 and a view of 100 at offset 0, item 7 ends at 160, so the offset becomes
    // 60.
    set_scroll_offset(bottom - view);
  }
}

std::pair<std::size_t, std::size_t> ListState::layout(QSizeF viewport) {
  viewport_ = viewport;
  // Must follow the new viewport size, since the largest offset depends on it.
  clamp_top();
  laid_.clear();
  first_laid_ = top_.item_ix;
  if (heights_.empty()) return {0, 0};
  double y = -static_cast<double>(top_.offset_in_item);
  for (std::size_t ix = top_.item_ix; ix < heights_.size() && y < viewport.height(); ++ix) {
    laid_.emplace_back(0, y, viewport.width(), heights_[ix]);
    y += heights_[ix];
  }
  return visible_range();
}

std::optional<QRectF> ListState::bounds_for_item(std::size_t ix) const {
  if (ix < first_laid_ || ix >= first_laid_ + laid_.size()) return std::nullopt;
  return laid_[ix - first_laid_];
}

}  // namespace orvo::ui
