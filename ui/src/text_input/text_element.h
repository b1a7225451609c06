#pragma once
// What the text input's element computes each frame, apart from drawing:
// the layout of the displayed text (placeholder, asterisks or content), the
// scroll that brings the caret into view, the selection, caret, suffix and
// scrollbar quads, and afterwards the focus and blink bookkeeping and the
// layout handed back to the input. Shaping goes through a LineShaper, so all
// of it runs without a display.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "framework/hsla.h"
#include "text_input/text_input.h"
#include "text_input/text_layout.h"

namespace orvo::text_input {

struct Quad {
  RectF bounds;
  float corner_radius = 0;
  ui::Hsla color;
};

struct PrepaintState {
  TextLayout layout;
  std::vector<Quad> selection_quads;
  ShapedLinePtr suffix_line;
  PointF suffix_origin;
  PointF scroll;
  SizeF content_size;
  std::optional<Quad> cursor;
  std::optional<Quad> thumb;
  PointF text_origin;
  ui::Hsla text_color;
  bool showing_placeholder = false;
};

// Rounds a line height to whole pixels, halves away from zero.
float rounded_line_height(float line_height);

// The scroll `s` moved just enough to show a caret at `caret` (text
// coordinates) in bounds `b`, with rows of height `line_height`.
PointF scroll_to_show(PointF s, PointF caret, float line_height, RectF b);

// The text actually shaped: placeholder, one "*" per byte, or the content.
std::string displayed_text(const TextInput& input);

// Lays out and measures for element bounds `bounds`. `shaper` shapes the
// text, `placeholder_shaper` the placeholder (may be the same one).
PrepaintState prepaint(const TextInput& input, RectF bounds, LineShaper& shaper, LineShaper& placeholder_shaper,
                       LineShaper& suffix_shaper);

// After drawing: focus and blink bookkeeping, and the layout, content size
// and scroll stored into the input. `focused`: the input has keyboard focus;
// `active`: focused in an active window.
void finish_paint(TextInput& input, PrepaintState&& state, bool active);

}  // namespace orvo::text_input
