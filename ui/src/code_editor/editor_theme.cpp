/*
 * Builds the dark and light colour sets and holds the one current theme that editors paint from.
 * EditorTheme::for_mode fills a whole theme by value, taking its token colours from token_palette,
 * and set_editor_mode assigns the result over the object that editor_theme owns. A reference from
 * editor_theme therefore stays valid across a mode switch and sees the new colours.
 */
#include "code_editor/editor_theme.h"

namespace orvo::code_editor {

namespace {

// Hue is given in degrees, so 180 is stored as 0.5, and alpha is fixed at 1; a translucent colour
// has to build ui::Hsla directly, as the selection does.
constexpr ui::Hsla hsl(float hue_degrees, float s, float l) { return ui::Hsla{hue_degrees / 360.0f, s, l, 1}; }

// Token colours chosen for contrast on each mode's background: the light
// palette is the dark one's hues, darker and more saturated.
std::array<ui::Hsla, kTokenKindCount> token_palette(EditorMode mode) {
  // The Plain slot is not set below and stays value-initialised; EditorTheme::token_color answers
  // Plain with editor_foreground before it indexes the array.
  std::array<ui::Hsla, kTokenKindCount> t{};
  const bool dark = mode == EditorMode::Dark;
  auto set = [&](TokenKind k, ui::Hsla d, ui::Hsla l) { t[static_cast<std::size_t>(k)] = dark ? d : l; };
  set(TokenKind::Keyword, hsl(286, 0.50f, 0.72f), hsl(286, 0.60f, 0.40f));
  set(TokenKind::String, hsl(95, 0.40f, 0.62f), hsl(110, 0.60f, 0.28f));
  set(TokenKind::Comment, hsl(210, 0.08f, 0.55f), hsl(210, 0.08f, 0.47f));
  set(TokenKind::Function, hsl(210, 0.80f, 0.70f), hsl(215, 0.80f, 0.40f));
  set(TokenKind::Type, hsl(175, 0.50f, 0.60f), hsl(180, 0.75f, 0.27f));
  set(TokenKind::Constant, hsl(28, 0.85f, 0.65f), hsl(25, 0.90f, 0.38f));
  set(TokenKind::Property, hsl(200, 0.60f, 0.76f), hsl(200, 0.70f, 0.32f));
  set(TokenKind::Operator, hsl(190, 0.30f, 0.78f), hsl(190, 0.40f, 0.30f));
  set(TokenKind::Punctuation, hsl(220, 0.10f, 0.66f), hsl(220, 0.10f, 0.38f));
  set(TokenKind::Tag, hsl(355, 0.65f, 0.68f), hsl(355, 0.65f, 0.42f));
  set(TokenKind::Variable, hsl(220, 0.20f, 0.84f), hsl(220, 0.30f, 0.20f));
  set(TokenKind::Text, hsl(45, 0.80f, 0.65f), hsl(35, 0.90f, 0.34f));
  return t;
}

}  // namespace

EditorTheme EditorTheme::for_mode(EditorMode mode) {
  EditorTheme t;
  t.mode = mode;
  const bool dark = mode == EditorMode::Dark;
  t.background = dark ? hsl(220, 0.10f, 0.12f) : hsl(0, 0, 1);
  t.foreground = dark ? hsl(220, 0.10f, 0.88f) : hsl(220, 0.10f, 0.12f);
  t.cursor = t.foreground;
  t.muted_foreground = dark ? hsl(220, 0.08f, 0.62f) : hsl(220, 0.08f, 0.42f);
  t.muted_background = dark ? hsl(220, 0.10f, 0.18f) : hsl(220, 0.15f, 0.95f);
  t.border = dark ? hsl(220, 0.10f, 0.25f) : hsl(220, 0.12f, 0.85f);
  t.accent = hsl(212, 0.85f, 0.55f);
  t.selection = dark ? ui::Hsla{212.0f / 360, 0.70f, 0.50f, 0.35f} : ui::Hsla{212.0f / 360, 0.85f, 0.55f, 0.25f};
  t.accent_foreground = hsl(0, 0, 1);
  // Copies, not links: writing background or foreground later leaves the editor_ pair as it was.
  t.editor_background = t.background;
  t.editor_foreground = t.foreground;
  t.active_line_background = dark ? hsl(220, 0.10f, 0.16f) : hsl(220, 0.20f, 0.96f);
  t.line_number = dark ? hsl(220, 0.08f, 0.40f) : hsl(220, 0.08f, 0.65f);
  t.active_line_number = t.muted_foreground;
  t.tokens = token_palette(mode);
  return t;
}

EditorTheme& editor_theme() {
  static EditorTheme theme = EditorTheme::for_mode(EditorMode::Dark);
  return theme;
}

void set_editor_mode(EditorMode mode) {
  // Without this return, asking for the current mode again would overwrite colours the application
  // has written into the theme.
  if (editor_theme().mode == mode) return;
  editor_theme() = EditorTheme::for_mode(mode);
}

}  // namespace orvo::code_editor
