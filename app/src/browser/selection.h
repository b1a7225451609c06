#pragma once
// The browser's selection model: the selected rows (row indices, so they
// survive any new order of the same rows), the cursor and the anchor
// (positions in the visible order), and the selection summary, the entries
// of the rows both selected and visible.
//
// It reads the order and the rows it is handed and keeps no reference to
// them. It follows the folder model's changes of the order (`follow`, or
// `reordered`, `inserted` and `removed` one by one) before positions are
// read again; after any of them the cursor and the anchor are inside the
// new order or unset. The summary is only rebuilt by `update_summary`,
// which bumps `revision`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "browser/folder_model.h"
#include "browser/model.h"

namespace orvo::browser {

class SelectionModel {
 public:
  std::unordered_set<std::uint32_t> rows;
  std::optional<std::size_t> cursor;
  std::optional<std::size_t> anchor;
  std::shared_ptr<const std::vector<Entry>> entries = std::make_shared<const std::vector<Entry>>();
  std::uint64_t revision = 0;

  // A click on `position`: plain selects that row alone and moves the
  // anchor there; `extend` selects from the anchor (the position itself
  // without one) to it; `toggle` keeps the rest and flips the row. The
  // cursor goes to `position`. False, and nothing changed, past the end.
  bool select(const VisibleList& visible, std::size_t position, bool extend, bool toggle);
  // The row at `position` alone, with cursor and anchor on it; nothing
  // past the end.
  void select_only(const VisibleList& visible, std::size_t position);
  // The visible row whose path is `path` alone, as by select_only: its
  // position, or none when no visible row has it.
  std::optional<std::size_t> select_path(const FolderModel& model, std::string_view path);
  // Every visible row; cursor and anchor stay.
  void select_all(const VisibleList& visible);
  // Nothing selected, no cursor, no anchor: another folder or listing.
  void clear();

  // The whole order was replaced (a sort, a filter, other rows): the rows
  // stay selected, and a cursor or anchor past the new end goes.
  void reordered(std::size_t count);
  // `count` positions were inserted before `first`: a cursor or anchor
  // there or below moves down with its row.
  void inserted(std::size_t first, std::size_t count);
  // The positions [first, first + count) of the order left it with their
  // rows, whose indices are `gone`: those rows leave the selection, a
  // cursor or anchor on them goes, one below moves up with its row.
  void removed(std::size_t first, std::size_t count, std::span<const std::uint32_t> gone);
  // Each range of `change` in turn: a replaced order as by `reordered`,
  // inserted and removed positions as by `inserted` and `removed` (rows
  // that leave the order with their positions stay selected, unseen).
  void follow(const OrderChange& change);

  // Copies of the entries of the rows both selected and visible, in
  // visible order; indices past `rows` are passed over.
  std::vector<Entry> selected_entries(const RowList& listing, const VisibleList& visible) const;
  // Rebuilds `entries` and bumps `revision`.
  void update_summary(const RowList& listing, const VisibleList& visible);
};

}  // namespace orvo::browser
