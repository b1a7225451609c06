/*
 * Paints one item of the file list per call: a row of columns in list mode, or a grid row of tiles
 * in any other mode. render_items picks the branch, and list_row or tile then resolves a visible
 * position to a row and draws its background, its icon or picture, and its text. Selection and
 * hover are matched by the number stored in the model's visible list, not by the position on
 * screen. tile_rect and name_cell hold the geometry the painting uses and are exported so that
 * other code can find the same boxes.
 */
#include "browser/view/rows.h"

#include <QPainter>
#include <algorithm>

#include "browser/browser.h"
#include "browser/thumbnails.h"
#include "browser/view/labels.h"
#include "browser/view/style.h"
#include "file_icon/paint.h"
#include "file_icon/palette.h"

namespace orvo::browser::rows {

using namespace view;

namespace {

constexpr float kPad = 12, kGap = 8, kIcon = 16;

void list_row(const ItemSource& items, QPainter& p, std::size_t ix, const QRectF& bounds, const ItemContext& cx) {
  const Row* row = items.folder_model.visible_row(ix);
  // The null check has to come before the next line, which indexes the visible list without a
  // bounds check.
  if (row == nullptr) return;
  const std::uint32_t r = (*items.folder_model.visible)[ix];
  const float s = items.look.layout.ui_scale;
  const Roles roles(items.look.theme);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Selection wins over hover here: a selected row under the pointer shows the selection colour
  // alone. Tiles can show both.
  if (items.selection.rows.contains(r)) {
    p.setBrush(qc(roles.selection));
    p.drawRoundedRect(bounds, 6 * s, 6 * s);
  } else if (cx.hover_row == r) {
    p.setBrush(qc(roles.hover));
    p.drawRoundedRect(bounds, 6 * s, 6 * s);
  }
  const float cy = static_cast<float>(bounds.center().y());
  file_icon::paint(p, QRectF(bounds.left() + kPad * s, cy - kIcon * s / 2, kIcon * s, kIcon * s), row->icon,
                   file_icon::variant_for(roles.background));
  p.setFont(pixel_font(items.look.layout.text_font, kNameFontSize * s));
  auto cell = [&](const QRectF& box, std::string_view text, theme::Hsla color) {
    // The name cell shrinks to zero width in a narrow view, and then no text is drawn for it.
    if (box.width() <= 0) return;
    p.save();
    p.setClipRect(box);
    p.setPen(qc(color));
    p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, qt(text));
    p.restore();
  };
  const QRectF name = name_cell(items.look, bounds);
  // The text is fitted to the layout's name_width, while the clip in cell follows the actual box,
  // so a difference between the two cannot spill into the next column. The caller has to set
  // cx.names, whose default is null.
  const std::string& fitted =
      fit_name(cx.names->fitted, row->name(), cx.layout.name_width, name_font(items.look.layout.text_font), kNameFontSize * s);
  cell(name, fitted, roles.text);
  float x = static_cast<float>(name.right()) + kGap * s;
  cell(QRectF(x, bounds.top(), kModifiedWidth * s, bounds.height()), row->modified_text(), roles.muted);
  x += (kModifiedWidth + kGap) * s;
  const QRectF size(x, bounds.top(), kSizeWidth * s, bounds.height());
  if (size_pending(*row, items.folder_model.totals_pending, items.indexer_running)) {
    cell(size, kPending, roles.faint);
  } else {
    cell(size, row->size_text(), roles.muted);
  }
  x += (kSizeWidth + kGap) * s;
  cell(QRectF(x, bounds.top(), kKindWidth * s, bounds.height()), row->kind_text(), roles.muted);
}

void tile(const ItemSource& items, QPainter& p, std::size_t position, const QRectF& box, const ItemContext& cx) {
  const Row* row = items.folder_model.visible_row(position);
  if (row == nullptr) return;
  const std::uint32_t r = (*items.folder_model.visible)[position];
  const bool selected = items.selection.rows.contains(r);
  const float s = items.look.layout.ui_scale;
  const Roles roles(items.look.theme);
  p.setPen(Qt::NoPen);
  // Hover fills the whole tile, while selection fills only the picture box and the label, so a
  // selected tile under the pointer shows both.
  if (cx.hover_row == r) {
    p.setBrush(qc(roles.hover));
    p.drawRoundedRect(box, 8 * s, 8 * s);
  }
  const QRectF picture(box.center().x() - 40 * s, box.top() + 6 * s, 80 * s, 70 * s);
  if (selected) {
    p.setBrush(qc(roles.selection));
    p.drawRoundedRect(picture, 8 * s, 8 * s);
  }
  if (const QImage* image = tile_for(items.tiles, row->entry); image && !image->isNull()) {
    // Fitted inside the box with its proportions, not cropped.
    QSizeF fitted = QSizeF(image->size()).scaled(picture.size(), Qt::KeepAspectRatio);
    // Centres the scaled picture in its box. At scale 1, a 160x90 image becomes 80x45 in the 80x70
    // box and starts 12.5 px below its top; a 40x30 image is enlarged to 80x60.
    const QRectF target(picture.center().x() - fitted.width() / 2, picture.center().y() - fitted.height() / 2,
                        fitted.width(), fitted.height());
    p.drawImage(target, *image);
  } else {
    const float icon = 64 * s;
    // The icon variant follows the colour actually behind the icon, which is the selection fill
    // for a selected tile.
    file_icon::paint(p, QRectF(picture.center().x() - icon / 2, picture.center().y() - icon / 2, icon, icon), row->icon,
                     file_icon::variant_for(selected ? roles.selection : roles.background));
  }
  const QFont font = pixel_font(items.look.layout.text_font, kNameFontSize * s);
  const QFontMetricsF metrics(font);
  LabelLines lines =
      tile_label(cx.names->tiles, row->name(), kTileLineWidth * s, name_font(items.look.layout.text_font), kNameFontSize * s);
  float widest = 0;
  for (const std::string& line : *lines) {
    widest = std::max(widest, static_cast<float>(metrics.horizontalAdvance(qt(line))));
  }
  // The label hugs its widest line with 6 px on each side, up to 104 px. At scale 1, a 50 px line
  // gives 62, and a 100 px line is capped at 104.
  const float label_w = std::min(104 * s, widest + 12 * s);
  const float label_h = 2 * s + 16 * s * static_cast<float>(lines->size());
  const QRectF label(box.center().x() - label_w / 2, picture.bottom() + 4 * s, label_w, label_h);
  if (selected) {
    p.setBrush(qc(roles.accent));
    p.drawRoundedRect(label, 6 * s, 6 * s);
  }
  p.setFont(font);
  p.setPen(qc(selected ? roles.on_accent : roles.text));
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const QRectF line(label.left() + 6 * s, label.top() + s + 16 * s * static_cast<float>(i), label_w - 12 * s, 16 * s);
    p.save();
    p.setClipRect(line);
    p.drawText(line, Qt::AlignCenter | Qt::TextSingleLine, qt((*lines)[i]));
    p.restore();
  }
}

}  // namespace

QRectF tile_rect(const Look& look, const LayoutNumbers& layout, std::size_t c, const QRectF& row_bounds) {
  const float s = look.layout.ui_scale;
  // grid_left is added without the scale factor, unlike the tile width and gap, so it must already
  // be in scaled pixels.
  const float x =
      static_cast<float>(row_bounds.left()) + layout.grid_left + static_cast<float>(c) * (kTileWidth + kTileGap) * s;
  return {x, row_bounds.top() + kTileTop * s, kTileWidth * s, kTileHeight * s};
}

QRectF name_cell(const Look& look, const QRectF& row) {
  const float s = look.layout.ui_scale;
  const float x = static_cast<float>(row.left()) + (kPad + kIcon + kGap) * s;
  // The right-hand columns keep their full widths and the name takes what is left, never less than
  // zero.
  const float end = static_cast<float>(row.right()) - (kPad + kKindWidth + kSizeWidth + kModifiedWidth + 3 * kGap) * s;
  return {x, row.top(), std::max(0.0f, end - x), row.height()};
}

// Holds references into the browser, so it must not outlive it. indexer_running is worked out
// once, here, and is false without an indexer.
ItemSource::ItemSource(Browser& browser)
    : folder_model(browser.folder_model),
      selection(browser.selection_model),
      look(browser),
      tiles(browser),
      indexer_running(browser.indexer && std::holds_alternative<indexer::RunRunning>(browser.indexer->state.state)),
      filler(browser.filler),
      fill_host(browser) {}

void render_items(ItemSource items, QPainter& p, std::size_t ix, const QRectF& bounds, const ItemContext& cx) {
  if (items.look.layout.mode == ViewMode::List) {
    list_row(items, p, ix, bounds, cx);
    return;
  }
  items.filler.row_painted(items.fill_host, ix, cx.layout.columns);
  p.setRenderHint(QPainter::Antialiasing);
  for (std::size_t c = 0; c < cx.layout.columns; ++c) {
    // With 5 columns, grid row 2 covers positions 10 to 14. In a short last row, the positions
    // past the end find no row and paint nothing.
    tile(items, p, ix * cx.layout.columns + c, tile_rect(items.look, cx.layout, c, bounds), cx);
  }
}

}  // namespace orvo::browser::rows
