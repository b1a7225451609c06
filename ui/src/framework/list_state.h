#pragma once
// State of a virtual list: the item count, the scroll position held as the
// top item plus an offset into it (so inserting rows far below does not move
// what is shown), the item heights (one default height, some measured), the
// viewport size of the last layout and the bounds of the items laid out
// then. Offsets are found through a Fenwick tree of the heights, so
// scrolling and hit testing stay logarithmic in the item count.

#include <cstddef>
#include <optional>
#include <vector>

#include <QRectF>
#include <QSizeF>

namespace orvo::ui {

struct ListScrollTop {
  std::size_t item_ix = 0;
  float offset_in_item = 0;
  friend bool operator==(const ListScrollTop&, const ListScrollTop&) = default;
};

class ListState {
 public:
  explicit ListState(std::size_t item_count = 0, float item_height = 20);

  std::size_t item_count() const { return heights_.size(); }
  // Replaces all items (the scroll position is kept where still valid).
  void reset(std::size_t item_count);
  // Items [start, start + old_count) become `new_count` items of the default
  // height; the top item keeps its place when it lies outside the range.
  void splice(std::size_t start, std::size_t old_count, std::size_t new_count);

  float default_item_height() const { return default_height_; }
  float item_height(std::size_t ix) const { return heights_[ix]; }
  // A measured height of one item.
  void set_item_height(std::size_t ix, float height);

  float content_height() const;
  // Top of item `ix` in content coordinates (ix = count gives the total).
  float item_top(std::size_t ix) const;
  // The item at content y (clamped to the items); nullopt without items.
  std::optional<std::size_t> item_at_y(float y) const;

  ListScrollTop scroll_top() const { return top_; }
  void set_scroll_top(ListScrollTop top);
  // Scroll offset in pixels from the top of the content.
  float scroll_offset() const;
  void set_scroll_offset(float y);
  // Scrolls by `dy` pixels (positive: down), clamped; true when it moved.
  bool scroll_by(float dy);
  float max_scroll_offset() const;
  // Scrolls the least needed to show item `ix` whole.
  void scroll_to_reveal(std::size_t ix);

  // Lays out for a viewport and remembers the bounds of the visible items
  // (viewport coordinates). Returns the visible item range [first, last).
  std::pair<std::size_t, std::size_t> layout(QSizeF viewport);
  QSizeF last_viewport() const { return viewport_; }
  // Bounds of item `ix` at the last layout, when it was laid out.
  std::optional<QRectF> bounds_for_item(std::size_t ix) const;
  std::pair<std::size_t, std::size_t> visible_range() const { return {first_laid_, first_laid_ + laid_.size()}; }

 private:
  void rebuild_tree();
  float prefix(std::size_t n) const;  // sum of heights of items [0, n)
  void clamp_top();

  float default_height_;
  std::vector<float> heights_;
  std::vector<float> tree_;  // Fenwick tree, 1-based
  ListScrollTop top_;
  QSizeF viewport_;
  std::size_t first_laid_ = 0;
  std::vector<QRectF> laid_;
};

}  // namespace orvo::ui
