#pragma once
// The layout of a text input's text as of its last paint: one shaped line
// per newline-separated line (wrapped into rows in multi-line inputs), the
// byte ranges of the lines, the rows of each line, the element bounds and
// the rounded line height. Between frames it answers the hit tests of the
// mouse, vertical movement and the input-method bridge.
//
// Shaping itself is behind ShapedLine, so the logic here (and the input's
// movement rules) can be tested with a fixed-advance line and no display.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "text_input/text_input_types.h"

namespace orvo::text_input {

// One shaped line; indexes are byte offsets local to the line.
class ShapedLine {
 public:
  virtual ~ShapedLine() = default;
  virtual std::size_t len() const = 0;
  // Unwrapped width.
  virtual float width() const = 0;
  // Byte offsets where rows 1.. start (empty when the line did not wrap).
  virtual const std::vector<std::size_t>& wrap_boundaries() const = 0;
  // The byte index nearest to x in row `row` (its end when x lies right of
  // its text).
  virtual std::size_t index_for_x(std::size_t row, float x) const = 0;
  // x of byte index `local` within row `row` (the row's end x for an index
  // beyond it).
  virtual float x_in_row(std::size_t row, std::size_t local) const = 0;
  std::size_t rows() const { return wrap_boundaries().size() + 1; }
  // The row holding `local`; a wrap point belongs to the row it starts.
  std::size_t row_of(std::size_t local) const;
  std::size_t row_start(std::size_t row) const { return row == 0 ? 0 : wrap_boundaries()[row - 1]; }
  std::size_t row_end(std::size_t row) const { return row + 1 < rows() ? wrap_boundaries()[row] : len(); }
};

using ShapedLinePtr = std::shared_ptr<const ShapedLine>;

// Shapes one line of displayed text. `underline` is a local byte range drawn
// underlined (the composition); `wrap_width` wraps multi-line inputs.
class LineShaper {
 public:
  virtual ~LineShaper() = default;
  virtual ShapedLinePtr shape(std::string_view line, std::optional<ByteRange> underline,
                              std::optional<float> wrap_width) = 0;
};

// Geometry answered from an index of its own instead of one shaped line per
// text line: the code editor's, which shapes only the lines asked for.
class LayoutGeometry {
 public:
  virtual ~LayoutGeometry() = default;
  virtual std::size_t total_rows() const = 0;
  virtual std::size_t offset_for_point(float x, float y) const = 0;
  virtual PointF point_for_offset(std::size_t offset) const = 0;
  // An x right of every line's end.
  virtual float beyond_widest_line() const = 0;
};

struct TextLayout {
  // When set, it answers every question below and the vectors stay empty.
  std::shared_ptr<const LayoutGeometry> geometry;
  std::vector<ShapedLinePtr> lines;
  std::vector<ByteRange> line_ranges;
  std::vector<std::size_t> rows_per_line;
  RectF bounds;
  float line_height = 0;
  std::optional<float> wrap_width;

  std::size_t total_rows() const;
  // Byte offset at (x, y) relative to the text origin.
  std::size_t offset_for_point(float x, float y) const;
  // (x, y) of a byte offset relative to the text origin.
  PointF point_for_offset(std::size_t offset) const;
  // Width of line j as used for content size: min(unwrapped, wrap width).
  float line_width(std::size_t j) const;
  // An x right of every line's end.
  float beyond_widest_line() const;
  // The line and its row for visual row r (clamped).
  std::pair<std::size_t, std::size_t> line_of_row(std::size_t r) const;
};

// Byte ranges of the newline-separated lines (newlines excluded); never empty.
std::vector<ByteRange> line_ranges(std::string_view text);

}  // namespace orvo::text_input
