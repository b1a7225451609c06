#pragma once

// The colour set every view paints with, built on demand from one of two
// built-in palette texts (one key and value per line, sixteen numbered colours,
// background, foreground, cursor and selection colours).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <variant>

#include "theme/color.h"

namespace orvo::theme {

// Cursor and selection colours may name the cell's own colours.
enum class CellColor : std::uint8_t { Foreground, Background };
using NamedColor = std::variant<Rgba, CellColor>;

struct Palette {
  std::map<std::uint64_t, Rgba> colors;
  std::optional<Rgba> background;
  std::optional<Rgba> foreground;
  std::optional<NamedColor> cursor_color;
  std::optional<NamedColor> cursor_text;
  std::optional<NamedColor> selection_background;
  std::optional<NamedColor> selection_foreground;
};

struct Theme {
  Hsla background;
  Hsla foreground;
  Hsla muted_foreground;
  Hsla faint_foreground;
  Hsla hover_tint;
  Hsla border;
  Hsla subtle_fill;
  Hsla accent;
  Hsla accent_tint;
  Hsla on_accent;
  Hsla warning;
  Hsla error;
  Hsla success;
  Hsla danger;
  Hsla info;
  // Beyond the fifteen view colours: the sixteen terminal colours (an index the
  // palette lacks takes the foreground), and the cursor and selection colours.
  std::array<Hsla, 16> palette;
  Hsla cursor;
  Hsla cursor_text;
  Hsla selection_background;
  Hsla selection_foreground;

  static Theme from_palette(const Palette& palette);
};

extern const std::string_view DARK_PALETTE;
extern const std::string_view LIGHT_PALETTE;

// Never fails: unreadable lines are skipped, missing entries take defaults.
Palette parse_palette(std::string_view text);

// Reads one palette colour: "#RRGGBB" with any number of leading "#".
std::optional<Rgba> parse_color(std::string_view value);

// `top` composited over `bottom` (whose alpha is ignored); the result is opaque.
Hsla blend(Hsla top, Hsla bottom);

// The application-wide appearance flag; absent until the workspace first sets
// it. UI thread only.
void set_light_theme(bool light);
std::optional<bool> light_theme();

// Parses and builds afresh on every call, so a flag change shows at once.
Theme current_theme();

}  // namespace orvo::theme
