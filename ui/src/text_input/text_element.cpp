/*
 * Turns the state of a text input into the geometry of one frame and stores the outcome back.
 * prepaint picks the text to show, shapes it line by line, settles the scroll and derives the
 * quads, leaving the input untouched. finish_paint then moves the layout, content size and scroll
 * into the input, where mouse, movement and input-method code reads them until the next frame. It
 * also clears cursor_moved, which prepaint reads, so it has to run second.
 */
#include "text_input/text_element.h"

#include <algorithm>
#include <cmath>

#include "scrollbar/thumb_geometry.h"

namespace orvo::text_input {

float rounded_line_height(float line_height) { return std::round(line_height); }

// Each axis moves by the least amount. The 3 pixels leave room for the caret to the right of p:
// with s.x 0, p.x 120 and a width of 100, s.x becomes 23.
PointF scroll_to_show(PointF s, PointF p, float L, RectF b) {
  if (p.x < s.x) {
    s.x = p.x;
  } else if (p.x + 3 > s.x + b.w) {
    s.x = p.x + 3 - b.w;
  }
  if (p.y < s.y) {
    s.y = p.y;
  } else if (p.y + L > s.y + b.h) {
    s.y = p.y + L - b.h;
  }
  return s;
}

// An empty input shows its placeholder unmasked. Masking gives one "*" per byte, so byte offsets
// into the content also fit the shown text, and a masked text has no line breaks.
std::string displayed_text(const TextInput& input) {
  const std::string& content = *input.content;
  if (content.empty()) return *input.placeholder;
  if (!input.masked) return content;
  // Built by doubling: one "*", then two, four...
  std::string stars;
  stars.reserve(content.size());
  if (!content.empty()) stars.push_back('*');
  while (stars.size() < content.size()) stars.append(stars, 0, std::min(stars.size(), content.size() - stars.size()));
  return stars;
}

PrepaintState prepaint(const TextInput& input, RectF b, LineShaper& shaper, LineShaper& placeholder_shaper,
                       LineShaper& suffix_shaper) {
  PrepaintState st;
  const float L = rounded_line_height(input.style.line_height);
  const bool empty = input.content->empty();
  st.showing_placeholder = empty;
  st.text_color = empty ? input.style.placeholder_color : input.style.text_color;
  const std::string shown = displayed_text(input);
  LineShaper& sh = empty ? placeholder_shaper : shaper;

  TextLayout& lay = st.layout;
  lay.bounds = b;
  lay.line_height = L;
  if (input.multiline) lay.wrap_width = b.w;
  lay.line_ranges = line_ranges(shown);
  lay.lines.reserve(lay.line_ranges.size());
  lay.rows_per_line.reserve(lay.line_ranges.size());
  for (auto& r : lay.line_ranges) {
    std::optional<ByteRange> underline;
    // Cuts the composition's range down to this line and makes it relative: marked 3 to 8 on a
    // line covering 5 to 12 gives 0 to 3.
    if (input.marked_range && !empty) {
      const auto& m = *input.marked_range;
      const std::size_t s = std::max(m.start, r.start);
      const std::size_t e = std::min(m.end, r.end);
      if (s < e) underline = ByteRange{s - r.start, e - r.start};
    }
    auto line = sh.shape(std::string_view(shown).substr(r.start, r.len()), underline, lay.wrap_width);
    // Read before line is moved away. A missing line still takes up one row.
    lay.rows_per_line.push_back(line ? line->rows() : 1);
    lay.lines.push_back(std::move(line));
  }

  float widest = 0;
  for (std::size_t j = 0; j < lay.lines.size(); ++j) widest = std::max(widest, lay.line_width(j));
  const auto total_rows = static_cast<float>(lay.total_rows());
  // The 2 extra pixels let the 1.5 pixel caret show after the last character of the widest line.
  st.content_size = SizeF{widest + 2, total_rows * L};

  PointF s = input.scroll_offset;
  // Offsets into the content mean nothing in the placeholder, so the caret goes to its start.
  const std::size_t head = empty ? 0 : input.head();
  // Done after a caret move only; otherwise wheel scrolling would snap back to the caret on the
  // next frame.
  if (input.cursor_moved) s = scroll_to_show(s, lay.point_for_offset(head), L, b);
  s.x = std::clamp(s.x, 0.0f, std::max(st.content_size.w - b.w, 0.0f));
  s.y = std::clamp(s.y, 0.0f, std::max(st.content_size.h - b.h, 0.0f));
  st.scroll = s;
  // Text coordinates plus T give window coordinates.
  const PointF T{b.x - s.x, b.y - s.y};
  st.text_origin = T;

  const ByteRange sel = input.selection;
  if (sel.start < sel.end && !empty) {
    std::size_t start_row = 0;
    std::size_t end_row = 0;
    std::size_t first_visible = 0;
    std::size_t visible_count = 1;
    if (L > 0) {
      start_row = static_cast<std::size_t>(std::max(0.0f, std::floor(lay.point_for_offset(sel.start).y / L)));
      end_row = static_cast<std::size_t>(std::max(0.0f, std::floor(lay.point_for_offset(sel.end).y / L)));
      first_visible = static_cast<std::size_t>(std::max(0.0f, std::floor(s.y / L)));
      // One row more than fits, for a view that starts partway down a row. With L 20, height 100
      // and s.y 30, drawing starts at row 1 and ends at row 7 at the latest.
      visible_count = static_cast<std::size_t>(std::max(0.0f, std::ceil(b.h / L))) + 1;
    }
    const std::size_t last = std::min(first_visible + visible_count, end_row);
    for (std::size_t r = std::max(start_row, first_visible); r <= last; ++r) {
      auto [j, g] = lay.line_of_row(r);
      if (j >= lay.lines.size() || !lay.lines[j]) continue;
      const auto& line = *lay.lines[j];
      const std::size_t ls = lay.line_ranges[j].start;
      const std::size_t row_start = ls + line.row_start(g);
      const std::size_t row_end = ls + line.row_end(g);
      // A row that merely touches the selection goes on: a blank line at 5 inside 2 to 9 has no
      // width, but gains the 4 pixels below and is drawn.
      if (std::max(sel.start, row_start) > std::min(sel.end, row_end)) continue;
      const float left = line.x_in_row(g, std::max(sel.start, row_start) - ls);
      float right = line.x_in_row(g, std::min(sel.end, row_end) - ls);
      // Marks a selected line break or wrap.
      if (row_end < sel.end) right += 4;
      if (right > left) {
        st.selection_quads.push_back(
            Quad{RectF{T.x + left, T.y + static_cast<float>(r) * L, right - left, L}, 0, input.style.selection_color});
      }
    }
  } else {
    // No selection, or the placeholder is showing. Blinking is not considered here.
    const PointF p = lay.point_for_offset(head);
    st.cursor = Quad{RectF{T.x + p.x, T.y + p.y, 1.5f, L}, 0, input.style.cursor_color};
  }

  if (!empty && !input.suffix->empty() && !input.multiline) {
    st.suffix_line = suffix_shaper.shape(*input.suffix, std::nullopt, std::nullopt);
    const PointF end = lay.point_for_offset(input.content->size());
    st.suffix_origin = PointF{T.x + end.x, T.y};
  }

  if (input.multiline && st.content_size.h > b.h) {
    // The track leaves 8 pixels free above and below, hence b.h - 16 and b.y + 8.
    if (auto g = scrollbar::thumb_geometry(st.content_size.h, b.h, s.y, b.h - 16, 24)) {
      st.thumb = Quad{RectF{b.right() - 15, b.y + 8 + static_cast<float>(g->first), 7, static_cast<float>(g->second)},
                      3.5f, input.style.scrollbar_thumb_color};
    }
  }
  return st;
}

void finish_paint(TextInput& input, PrepaintState&& st, bool active) {
  if (active != input.was_focused) {
    input.was_focused = active;
    if (active) {
      input.restart_blink();
    } else {
      // Dropping the timer and showing the caret gives the next focus a clean start.
      input.blink_task.reset();
      input.cursor_visible = true;
    }
  } else if (active && input.cursor_moved) {
    // Restarting the blink keeps the caret visible while it moves.
    input.restart_blink();
  }
  input.layout = std::move(st.layout);
  input.content_size = st.content_size;
  input.scroll_offset = st.scroll;
  input.cursor_moved = false;
}

}  // namespace orvo::text_input
