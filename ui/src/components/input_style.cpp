#include "components/input_style.h"

namespace orvo::components {

namespace {

ui::Hsla input_style_kit(theme::Hsla c) { return ui::Hsla{c.h, c.s, c.l, c.a}; }

}  // namespace

text_input::TextInputStyle input_style(const theme::Theme& t) {
  text_input::TextInputStyle s;
  s.text_color = input_style_kit(t.foreground);
  s.placeholder_color = input_style_kit(t.faint_foreground);
  s.suffix_color = input_style_kit(t.foreground.with_alpha(0.35f));
  s.cursor_color = input_style_kit(t.accent);
  s.selection_color = input_style_kit(t.accent_tint);
  s.scrollbar_thumb_color = input_style_kit(t.foreground.with_alpha(0.35f));
  s.font_size = 13;
  s.line_height = 18;
  return s;
}

text_input::TextInputStyle filter_style(const theme::Theme& t) {
  text_input::TextInputStyle s = input_style(t);
  s.font_size = 12;
  s.line_height = 16;
  return s;
}

}  // namespace orvo::components
