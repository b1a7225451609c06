/*
 * Plain aggregates that accept whatever values they are given and compare member by member, floats
 * exactly.
 */
#pragma once
// Small value types shared by the text input's model, layout and widget.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace orvo::text_input {

// Byte offsets into UTF-8 text, with `end` exclusive.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool empty() const { return start >= end; }
  // An inverted range has length 0: for {5, 3} the plain subtraction would wrap around to a huge
  // unsigned number. empty() agrees and calls it empty.
  std::size_t len() const { return end > start ? end - start : 0; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct PointF {
  float x = 0;
  float y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

struct SizeF {
  float w = 0;
  float h = 0;
  friend bool operator==(const SizeF&, const SizeF&) = default;
};

struct RectF {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  float right() const { return x + w; }
  float bottom() const { return y + h; }
  // Edges count as inside.
  bool contains(PointF p) const { return x <= p.x && p.x <= x + w && y <= p.y && p.y <= y + h; }
  friend bool operator==(const RectF&, const RectF&) = default;
};

enum class SelectionGranularity : std::uint8_t { Character = 0, Word = 1, Line = 2 };

enum class TextInputEvent : std::uint8_t { Changed = 0, Submit = 1, Cancel = 2 };

}  // namespace orvo::text_input
