#pragma once
// The kit's theme for its code editor: a mode (dark or light), the kit
// colours the application writes into it on every draw, the five syntax
// colours and a token palette per mode. The application keeps it in step
// with its own colours (the preview panel does, on each draw); editors read
// it when they paint. UI thread only.

#include <array>

#include "code_editor/language.h"
#include "framework/hsla.h"

namespace orvo::code_editor {

enum class EditorMode : std::uint8_t { Dark, Light };

struct EditorTheme {
  EditorMode mode = EditorMode::Dark;
  // The kit's colours.
  ui::Hsla background;
  ui::Hsla foreground;
  ui::Hsla cursor;
  ui::Hsla muted_foreground;
  ui::Hsla muted_background;
  ui::Hsla border;
  ui::Hsla accent;
  ui::Hsla selection;
  ui::Hsla accent_foreground;
  // The syntax theme's own.
  ui::Hsla editor_background;
  ui::Hsla editor_foreground;
  ui::Hsla active_line_background;
  ui::Hsla line_number;
  ui::Hsla active_line_number;
  // Per token kind; Plain is the editor foreground.
  std::array<ui::Hsla, kTokenKindCount> tokens{};

  // The registry's theme of a mode, with its token palette.
  static EditorTheme for_mode(EditorMode mode);
  ui::Hsla token_color(TokenKind kind) const {
    return kind == TokenKind::Plain ? editor_foreground : tokens[static_cast<std::size_t>(kind)];
  }
  friend bool operator==(const EditorTheme&, const EditorTheme&) = default;
};

// The kit's current theme, created (dark) on first use.
EditorTheme& editor_theme();
// Switches the mode: the registry's theme of that mode replaces the current
// one. Nothing changes when the mode is already current.
void set_editor_mode(EditorMode mode);

}  // namespace orvo::code_editor
