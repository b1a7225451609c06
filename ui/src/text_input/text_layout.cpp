/*
 * Maps between byte offsets and points for text split into lines, each of which may wrap into
 * several rows. When `geometry` is set, row totals, both conversions and the widest-line query are
 * left to it; otherwise they are worked out from parallel vectors indexed by line.
 */
#include "text_input/text_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvo::text_input {

// A boundary belongs to the row it starts: with boundaries 5 and 9, offset 4 is in row 0, 5 in row
// 1 and 9 in row 2.
std::size_t ShapedLine::row_of(std::size_t local) const {
  auto& wb = wrap_boundaries();
  // Rows before the first boundary greater than `local`.
  return static_cast<std::size_t>(std::upper_bound(wb.begin(), wb.end(), local) - wb.begin());
}

// Ranges leave out the newline, and there is always at least one: "a\nb\n" gives 0..1, 2..3 and
// 4..4.
std::vector<ByteRange> line_ranges(std::string_view text) {
  std::vector<ByteRange> out;
  std::size_t start = 0;
  for (;;) {
    const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
    if (!nl) break;
    const auto pos = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
    out.push_back({start, pos});
    start = pos + 1;
  }
  out.push_back({start, text.size()});
  return out;
}

std::size_t TextLayout::total_rows() const {
  if (geometry) return geometry->total_rows();
  std::size_t total = 0;
  for (auto r : rows_per_line) total += r;
  return total;
}

std::pair<std::size_t, std::size_t> TextLayout::line_of_row(std::size_t r) const {
  std::size_t j = 0;
  while (j < rows_per_line.size() && r >= rows_per_line[j]) {
    r -= rows_per_line[j];
    ++j;
  }
  return {j, r};
}

std::size_t TextLayout::offset_for_point(float x, float y) const {
  if (geometry) return geometry->offset_for_point(x, y);
  const std::size_t total = total_rows();
  // Written as a negation so that a NaN height is refused too.
  if (lines.empty() || total == 0 || !(line_height > 0)) return 0;
  const float fr = std::floor(y / line_height);
  std::size_t row = 0;
  // Capped before the cast, as converting a float too large for the integer type is undefined.
  // Points above the text use row 0, those below it the last row.
  if (fr > 0) row = std::min(static_cast<std::size_t>(std::min(fr, 1e15f)), total - 1);
  auto [j, g] = line_of_row(row);
  if (j >= line_ranges.size()) return 0;
  const auto& range = line_ranges[j];
  if (j >= lines.size() || !lines[j]) return range.start;
  const std::size_t index = lines[j]->index_for_x(g, x);
  return std::min(range.end, range.start + index);
}

PointF TextLayout::point_for_offset(std::size_t offset) const {
  if (geometry) return geometry->point_for_offset(offset);
  if (line_ranges.empty()) return {0, 0};
  // The first line whose range holds the offset (an offset on a newline
  // belongs to the line before it); the last line when none does.
  std::size_t j = line_ranges.size() - 1;
  // Works by binary search because line ends ascend.
  auto it = std::lower_bound(line_ranges.begin(), line_ranges.end(), offset,
                             [](const ByteRange& r, std::size_t o) { return r.end < o; });
  if (it != line_ranges.end() && it->start <= offset) j = static_cast<std::size_t>(it - line_ranges.begin());
  std::size_t rows_before = 0;
  for (std::size_t i = 0; i < j && i < rows_per_line.size(); ++i) rows_before += rows_per_line[i];
  const float y0 = static_cast<float>(rows_before) * line_height;
  if (j >= lines.size() || !lines[j]) return {0, y0};
  const auto& line = *lines[j];
  const auto& range = line_ranges[j];
  // Kept within the line, so an offset beyond the text lands at the last line's end.
  const std::size_t local = std::min(offset > range.start ? offset - range.start : 0, range.len());
  const std::size_t row = line.row_of(local);
  return {line.x_in_row(row, local), y0 + static_cast<float>(row) * line_height};
}

float TextLayout::line_width(std::size_t j) const {
  if (j >= lines.size() || !lines[j]) return 0;
  const float w = lines[j]->width();
  return wrap_width ? std::min(w, *wrap_width) : w;
}

// An x to the right of each line, by one line height.
float TextLayout::beyond_widest_line() const {
  if (geometry) return geometry->beyond_widest_line();
  float widest = 0;
  for (std::size_t j = 0; j < lines.size(); ++j) widest = std::max(widest, line_width(j));
  return widest + line_height;
}

}  // namespace orvo::text_input
