#pragma once
// The items of the browser's file list, painted: in the list layout one row
// of four columns, in the tile layout one grid row of C tiles. The view's
// list calls render_items for each item in view and nothing else, so only
// what is shown is fitted, measured and asked for.

#include <QRectF>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "browser/view/labels.h"
#include "browser/view/layout.h"
#include "browser/background_fill.h"
#include "browser/folder_model.h"
#include "browser/selection.h"
#include "browser/thumbnails.h"
#include "browser/view/look.h"

class QPainter;

namespace orvo::browser {
class Browser;
}

namespace orvo::browser::rows {

struct ItemContext {
  view::LayoutNumbers layout;
  // The row under the pointer, drawn with the hover tint.
  std::optional<std::uint32_t> hover_row;
  // The view's name caches, which the painted names fill.
  view::NameCaches* names = nullptr;
};

// What the items are painted from, and the filler that a painted tile row
// asks for its thumbnails.
struct ItemSource {
  explicit ItemSource(Browser& browser);
  const FolderModel& folder_model;
  const SelectionModel& selection;
  view::Look look;
  TileShelf tiles;
  bool indexer_running;
  Filler& filler;
  FillHost& fill_host;
};

// Paints item `ix` in `bounds`: list row ix, or tile row ix (asking for the
// thumbnails of its images first). Positions past the rows paint nothing.
void render_items(ItemSource items, QPainter& painter, std::size_t ix, const QRectF& bounds, const ItemContext& cx);

// The tile of column `column` in a tile row laid out at `row_bounds`.
QRectF tile_rect(const view::Look& look, const view::LayoutNumbers& layout, std::size_t column,
                 const QRectF& row_bounds);

// The name cell of a list row laid out at `row_bounds`.
QRectF name_cell(const view::Look& look, const QRectF& row_bounds);

}  // namespace orvo::browser::rows
