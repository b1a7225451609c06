/*
 * Keeps two kinds of number apart: the selected set holds row indices, while cursor and anchor are
 * positions that must be mapped through the visible list. Changes of order therefore shift or drop
 * positions, and the set loses rows only when their indices are passed to removed.
 */
#include "browser/selection.h"

#include <algorithm>

namespace orvo::browser {

bool SelectionModel::select(const VisibleList& visible, std::size_t p, bool extend, bool toggle) {
  const std::size_t n = visible.size();
  if (p >= n) return false;
  if (!toggle) rows.clear();
  if (extend) {
    // Position p is below n, so n - 1 cannot wrap. With 5 rows, an anchor of 9 is clamped to 4,
    // and extending to 2 selects positions 2 to 4. The anchor itself stays put, so the next
    // extension pivots on it too.
    const std::size_t a = std::min(anchor.value_or(p), n - 1);
    for (std::size_t i = std::min(p, a); i <= std::max(p, a); ++i) rows.insert(visible[i]);
  } else {
    const std::uint32_t r = visible[p];
    if (toggle && rows.contains(r)) {
      rows.erase(r);
    } else {
      rows.insert(r);
    }
    anchor = p;
  }
  cursor = p;
  return true;
}

void SelectionModel::select_only(const VisibleList& visible, std::size_t p) {
  if (p >= visible.size()) return;
  rows.clear();
  rows.insert(visible[p]);
  cursor = p;
  anchor = p;
}

std::optional<std::size_t> SelectionModel::select_path(const FolderModel& model, std::string_view path) {
  if (!model.visible || !model.rows) return std::nullopt;
  const VisibleList& visible = *model.visible;
  for (std::size_t p = 0; p < visible.size(); ++p) {
    const Row* row = model.visible_row(p);
    if (row == nullptr || row->path() != path) continue;
    select_only(visible, p);
    return p;
  }
  return std::nullopt;
}

void SelectionModel::select_all(const VisibleList& visible) {
  rows.clear();
  rows.insert(visible.begin(), visible.end());
}

void SelectionModel::clear() {
  rows.clear();
  cursor.reset();
  anchor.reset();
}

void SelectionModel::reordered(std::size_t count) {
  if (cursor && *cursor >= count) cursor.reset();
  if (anchor && *anchor >= count) anchor.reset();
}

void SelectionModel::inserted(std::size_t first, std::size_t count) {
  for (auto* at : {&cursor, &anchor}) {
    // Inserting 2 at position 3 moves 5 to 7 and leaves 2 alone.
    if (*at && **at >= first) **at += count;
  }
}

void SelectionModel::removed(std::size_t first, std::size_t count, std::span<const std::uint32_t> gone) {
  for (const std::uint32_t r : gone) rows.erase(r);
  for (auto* at : {&cursor, &anchor}) {
    if (!*at || **at < first) continue;
    // Removing 2 positions from 3 on leaves 2 alone, unsets 4 and turns 6 into 4.
    if (**at < first + count) {
      at->reset();
    } else {
      **at -= count;
    }
  }
}

void SelectionModel::follow(const OrderChange& change) {
  // Each range acts on positions the earlier ones have already shifted, so the sequence matters.
  for (const RangeChange& r : change.ranges) {
    switch (r.kind) {
      case RangeChange::Kind::Moved:
        reordered(r.count);
        break;
      case RangeChange::Kind::Inserted:
        inserted(r.first, r.count);
        break;
      case RangeChange::Kind::Removed:
        removed(r.first, r.count, {});
        break;
      case RangeChange::Kind::Changed:
        break;
    }
  }
}

std::vector<Entry> SelectionModel::selected_entries(const RowList& listing, const VisibleList& visible) const {
  std::vector<Entry> out;
  if (rows.empty()) return out;
  for (const std::uint32_t i : visible) {
    if (i < listing.size() && rows.contains(i)) out.push_back(listing[i].entry);
  }
  return out;
}

void SelectionModel::update_summary(const RowList& listing, const VisibleList& visible) {
  // A new vector is made each time, so whoever holds the previous pointer keeps an unchanged
  // snapshot.
  entries = std::make_shared<const std::vector<Entry>>(selected_entries(listing, visible));
  ++revision;
}

}  // namespace orvo::browser
