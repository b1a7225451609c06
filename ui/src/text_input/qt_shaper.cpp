/*
 * Shapes lines of text with QTextLayout and answers position queries about them in UTF-8 byte
 * offsets. QtShapedLine lays out its rows once, in the constructor, and converts offsets through
 * its map on the way in and out. QtLineShaper hands out such lines from a cache of two
 * generations, and end_frame must be called between frames to age it.
 */
#include "text_input/qt_shaper.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QTextCharFormat>
#include <QTextLine>

namespace orvo::text_input {

QtShapedLine::QtShapedLine(std::string_view text, const QFont& font, float line_height,
                           std::optional<ByteRange> underline, std::optional<float> wrap_width)
    : layout_(to_qstring(text), font), map_(text), len_(text.size()) {
  QTextOption opt;
  // Without a wrap width the line stays on one row, and the width of 1e6 set below leaves it room.
  opt.setWrapMode(wrap_width ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout_.setTextOption(opt);
  layout_.setCacheEnabled(true);
  if (underline) {
    QTextLayout::FormatRange fr;
    // Format ranges count UTF-16 units, so both byte offsets go through the map.
    fr.start = static_cast<int>(map_.to_utf16(underline->start));
    fr.length = static_cast<int>(map_.to_utf16(underline->end)) - fr.start;
    fr.format.setFontUnderline(true);
    layout_.setFormats({fr});
  }
  layout_.beginLayout();
  int row = 0;
  for (;;) {
    QTextLine line = layout_.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(wrap_width ? std::max(1.0, static_cast<double>(*wrap_width)) : 1e6);
    // Each row is one line height tall, the glyphs centred in it.
    line.setPosition(QPointF(0, row * line_height + (line_height - line.height()) / 2));
    // Holds the starts of the second and later rows, so three rows give two entries.
    if (row > 0) wraps_.push_back(map_.to_utf8(static_cast<std::size_t>(line.textStart())));
    // Sums over the rows: a wrapped line reports the total, not its widest row.
    width_ += static_cast<float>(line.naturalTextWidth());
    ++row;
  }
  layout_.endLayout();
}

std::size_t QtShapedLine::index_for_x(std::size_t row, float x) const {
  if (row >= static_cast<std::size_t>(layout_.lineCount())) return len_;
  const QTextLine line = layout_.lineAt(static_cast<int>(row));
  const int u = line.xToCursor(x, QTextLine::CursorBetweenCharacters);
  // xToCursor may return a negative index, which becomes 0.
  return map_.to_utf8(static_cast<std::size_t>(std::max(u, 0)));
}

float QtShapedLine::x_in_row(std::size_t row, std::size_t local) const {
  if (layout_.lineCount() == 0) return 0;
  row = std::min(row, static_cast<std::size_t>(layout_.lineCount() - 1));
  const QTextLine line = layout_.lineAt(static_cast<int>(row));
  int u = static_cast<int>(map_.to_utf16(local));
  // An offset outside this row lands on the row's nearer edge.
  u = std::clamp(u, line.textStart(), line.textStart() + line.textLength());
  return static_cast<float>(line.cursorToX(u));
}

void QtShapedLine::draw(QPainter& painter, QPointF origin) const { layout_.draw(&painter, origin); }

QtLineShaper::QtLineShaper(QFont font, float line_height) : font_(std::move(font)), line_height_(line_height) {}

ShapedLinePtr QtLineShaper::shape(std::string_view line, std::optional<ByteRange> underline,
                                  std::optional<float> wrap_width) {
  if (wrap_width != wrap_) {
    // Another wrap width: nothing shaped before fits.
    previous_.clear();
    current_.clear();
    wrap_ = wrap_width;
  }
  // Underlined lines bypass the cache, whose key is the text alone.
  if (underline) return std::make_shared<QtShapedLine>(line, font_, line_height_, underline, wrap_width);
  std::string key(line);
  if (auto it = current_.find(key); it != current_.end()) return it->second;
  ShapedLinePtr shaped;
  // A line from the last frame moves into the current generation and so survives the next
  // end_frame.
  if (auto it = previous_.find(key); it != previous_.end()) {
    shaped = it->second;
  } else {
    shaped = std::make_shared<QtShapedLine>(line, font_, line_height_, std::nullopt, wrap_width);
  }
  current_.emplace(std::move(key), shaped);
  return shaped;
}

void QtLineShaper::end_frame() {
  previous_ = std::move(current_);
  // A moved-from map has unspecified contents, so it is emptied explicitly.
  current_.clear();
}

}  // namespace orvo::text_input
