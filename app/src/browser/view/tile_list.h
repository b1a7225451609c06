#pragma once
// The file list in the tile layout. The kit's list knows items that are
// grid rows of several tiles; assistive tools are shown the tiles
// themselves: a list whose children are the tiles in view, each a list item
// with its name, its selected and current states and the Press and
// SetFocus actions.

#include <QRectF>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "framework/list_view.h"

namespace orvo::browser::view {

// What assistive tools may ask of and do with tiles, by visible position.
struct TileAccess {
  std::function<std::size_t()> count;
  std::function<std::size_t()> columns;
  std::function<QString(std::size_t p)> name;
  // The tile's rectangle in the list's coordinates, given its grid row's bounds.
  std::function<QRectF(std::size_t p, const QRectF& row_bounds)> rect;
  std::function<bool(std::size_t p)> selected;
  std::function<std::optional<std::size_t>()> current;
  std::function<void(std::size_t p)> activate;
  std::function<void(std::size_t p)> select;
};

class TileList : public ui::ListView {
  Q_OBJECT
 public:
  TileList(std::shared_ptr<ui::ListState> state, TileAccess access, QWidget* parent = nullptr);
  const TileAccess& tiles() const { return tiles_; }
  // The tile under the keyboard changed: a focused list tells assistive tools.
  void announce_current_tile();

 private:
  TileAccess tiles_;
};

}  // namespace orvo::browser::view
