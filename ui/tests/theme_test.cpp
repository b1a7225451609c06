/*
 * Checks the way from palette text to theme colours. parse_palette reads lines of keys and values
 * into numbered entries and optional named colours, and Theme::from_palette resolves those into a
 * full theme, using defaults for whatever is absent. Results are compared as 8-bit hex strings,
 * with alpha checked apart. The last test instead uses the process-wide light or dark setting, and
 * needs it to be unset when it starts.
 */
#include "theme/theme.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace orvo::theme {
namespace {

// Leaves alpha out, so translucent colours need a separate check. Rounding matters because the
// trip through Hsla is in floating point: a channel that comes back as 24.999 must print as 19,
// not 18.
std::string hex(Hsla c) {
  const Rgba r = to_rgba(c);
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(std::lround(r.r * 255)),
                static_cast<int>(std::lround(r.g * 255)), static_cast<int>(std::lround(r.b * 255)));
  return buf;
}

TEST(Palette, BuiltInTextsHaveTheirFixedShape) {
  for (std::string_view text : {DARK_PALETTE, LIGHT_PALETTE}) {
    EXPECT_EQ(text.size(), 497u);
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') {
        ++lines;
        ASSERT_EQ(text[i - 1], '\r');
      }
    // Sixteen palette lines and six named colours make 22, each ended by a carriage return and a
    // line feed.
    EXPECT_EQ(lines, 22u);
  }
  EXPECT_TRUE(DARK_PALETTE.starts_with("palette = 0=#464056\r\n"));
  EXPECT_TRUE(LIGHT_PALETTE.ends_with("selection-foreground = #f0f0f5\r\n"));
}

TEST(Palette, BothTextsParseToSixteenEntriesAndSixNamedColours) {
  for (std::string_view text : {DARK_PALETTE, LIGHT_PALETTE}) {
    const Palette p = parse_palette(text);
    ASSERT_EQ(p.colors.size(), 16u);
    // The keys are ordered and distinct, so 16 of them running from 0 to 15 means that no index is
    // missing.
    EXPECT_EQ(p.colors.begin()->first, 0u);
    EXPECT_EQ(p.colors.rbegin()->first, 15u);
    EXPECT_TRUE(p.background && p.foreground && p.cursor_color && p.cursor_text && p.selection_background &&
                p.selection_foreground);
  }
}

// The values stand in the same order as the alphas and fields arrays in the test below; a new
// field must go into the same place in all three.
struct Column {
  std::string_view text;
  const char* values[15];
};

TEST(Theme, BuiltInPalettesGiveTheDocumentedColours) {
  const Column columns[] = {
      {DARK_PALETTE,
       {"#19171f", "#c9c2d9", "#c9c2d9", "#c9c2d9", "#c9c2d9", "#2e2c35", "#c9c2d9", "#c370d3", "#c370d3", "#ffffff",
        "#e0af68", "#ec4899", "#34d399", "#ec4899", "#22d3ee"}},
      {LIGHT_PALETTE,
       {"#f0f0f5", "#1e1e2e", "#1e1e2e", "#1e1e2e", "#1e1e2e", "#d7d7dd", "#1e1e2e", "#4796f0", "#4796f0", "#ffffff",
        "#9a7024", "#a32d68", "#1a7a4e", "#a32d68", "#0b7189"}},
  };
  // Several fields share the foreground's hex value and differ only here, such as the muted one at
  // 0.65. The border is opaque instead: its value is the background moved 12% towards the
  // foreground, for the dark red channel 25 + 0.12 × (201 − 25) ≈ 46, or 2e.
  const float alphas[15] = {1, 1, 0.65f, 0.40f, 0.08f, 1, 0.06f, 1, 0.10f, 1, 1, 1, 1, 1, 1};
  for (const Column& col : columns) {
    const Theme t = Theme::from_palette(parse_palette(col.text));
    const Hsla fields[15] = {t.background, t.foreground, t.muted_foreground, t.faint_foreground, t.hover_tint,
                             t.border, t.subtle_fill, t.accent, t.accent_tint, t.on_accent,
                             t.warning, t.error, t.success, t.danger, t.info};
    for (int i = 0; i < 15; ++i) {
      EXPECT_EQ(hex(fields[i]), col.values[i]) << "field " << i;
      EXPECT_FLOAT_EQ(fields[i].a, alphas[i]) << "field " << i;
    }
    // The colours beyond the fifteen come from the same text.
    const Palette p = parse_palette(col.text);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(hex(t.palette[i]), hex(to_hsla(p.colors.at(i))));
    EXPECT_EQ(hex(t.cursor), hex(t.accent));
    EXPECT_EQ(hex(t.selection_background), hex(t.accent));
    EXPECT_EQ(hex(t.selection_foreground), hex(t.background));
    EXPECT_EQ(hex(t.cursor_text), hex(t.background));
  }
}

TEST(Theme, EmptyTextGivesTheDefaults) {
  const Theme t = Theme::from_palette(parse_palette(""));
  EXPECT_EQ(hex(t.background), "#19171f");
  EXPECT_EQ(hex(t.foreground), "#c9c2d9");
  EXPECT_EQ(hex(t.accent), "#c370d3");
  EXPECT_EQ(hex(t.warning), "#e0af68");
  EXPECT_EQ(hex(t.error), "#ec4899");
  EXPECT_EQ(hex(t.danger), "#ec4899");
  // This default differs from the #34d399 that DARK_PALETTE gives, so empty text and the dark
  // palette are not interchangeable.
  EXPECT_EQ(hex(t.success), "#22c55e");
  EXPECT_EQ(hex(t.info), "#c370d3");
}

TEST(Palette, LineVariantsForOneIndex) {
  // Spaces, tabs and a trailing carriage return are trimmed around each part, leading "#" signs
  // are optional and may repeat, and the index may have a plus sign.
  const char* same[] = {
      "palette = 4=#AbCdEf",     "palette=4=#abcdef",   "palette = 4 = #abcdef", "palette = 4=##abcdef",
      "palette = 4=abcdef",      "palette = +4=#abcdef", "  palette\t=   4=#ABCDEF  \r",
  };
  for (const char* line : same) {
    const Palette p = parse_palette(line);
    ASSERT_TRUE(p.colors.contains(4)) << line;
    EXPECT_EQ(hex(to_hsla(p.colors.at(4))), "#abcdef") << line;
  }
  // A line is dropped whole when the colour is not six characters long, when the index is missing,
  // negative, not a number or too large, or when the key has a capital.
  const char* ignored[] = {"palette = 4=#abcde", "palette = x=#abcdef", "palette = 4", "palette = -4=#abcdef",
                           "Palette = 4=#abcdef", "palette = 99999999999999999999=#abcdef", "palette = 4=#abcdefa"};
  for (const char* line : ignored) EXPECT_TRUE(parse_palette(line).colors.empty()) << line;
  // A "+" inside the colour leaves five digits, read as the standard parser does.
  const Palette plus = parse_palette("palette = 1=#+12345");
  ASSERT_TRUE(plus.colors.contains(1));
  // "+12345" passes the length check with six characters, then reads as the number 0x12345. Its
  // top digit is zero, so the channels are 01, 23 and 45.
  EXPECT_EQ(hex(to_hsla(plus.colors.at(1))), "#012345");
}

TEST(Palette, LaterLinesReplaceOrClear) {
  // A later unreadable background clears it back to the default.
  Theme t = Theme::from_palette(parse_palette("background = #ffffff\nbackground = nope\n"));
  EXPECT_EQ(hex(t.background), "#19171f");
  // An unreadable palette line keeps the earlier colour; a readable one replaces it.
  Palette p = parse_palette("palette = 2=#010203\npalette = 2=#zzzzzz\n");
  EXPECT_EQ(hex(to_hsla(p.colors.at(2))), "#010203");
  p = parse_palette("palette = 2=#010203\npalette = 2=#040506");
  EXPECT_EQ(hex(to_hsla(p.colors.at(2))), "#040506");
  // Capitalised keys do nothing.
  t = Theme::from_palette(parse_palette("Background = #ffffff"));
  EXPECT_EQ(hex(t.background), "#19171f");
  // Cursor and selection colours may name the cell colours.
  p = parse_palette("cursor-color = cell-foreground\nselection-background = cell-background\n");
  t = Theme::from_palette(p);
  // Neither line sets a foreground or background, so the names resolve to the theme's defaults.
  // Without these lines both colours would be the accent.
  EXPECT_EQ(hex(t.cursor), hex(t.foreground));
  EXPECT_EQ(hex(t.selection_background), hex(t.background));
}

TEST(Theme, InfoFallsBackToTheResolvedAccent) {
  // Entry 4 sets the accent, and info takes it over because entry 6 is absent. Entry 6 sets info
  // alone and leaves the accent at its default.
  Theme t = Theme::from_palette(parse_palette("palette = 4=#102030"));
  EXPECT_EQ(hex(t.info), "#102030");
  t = Theme::from_palette(parse_palette("palette = 6=#405060"));
  EXPECT_EQ(hex(t.accent), "#c370d3");
  EXPECT_EQ(hex(t.info), "#405060");
}

TEST(Theme, Blend) {
  const Hsla red{0, 1, 0.5f, 0.3f};
  const Hsla blue_translucent{2.0f / 3, 1, 0.5f, 0.2f};
  // The first colour lies over the second. At alpha 0 only the second shows, and the result is
  // opaque even though that colour's own alpha is 0.2.
  Hsla r = blend(red.with_alpha(0), blue_translucent);
  EXPECT_EQ(hex(r), "#0000ff");
  EXPECT_FLOAT_EQ(r.a, 1);
  r = blend(red.with_alpha(1), blue_translucent);
  EXPECT_EQ(hex(r), "#ff0000");
  EXPECT_FLOAT_EQ(r.a, 1);
  r = blend(Hsla{0, 0, 1, 0.5f}, Hsla{0, 0, 0, 1});
  // Half-transparent white over black: 0.5 × 1 + 0.5 × 0 = 0.5.
  EXPECT_NEAR(r.l, 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(r.s, 0);
}

TEST(Theme, CurrentThemeFollowsTheGlobal) {
  // An unset choice gives the dark theme, just as false does, so this must be checked before the
  // first call to set_light_theme.
  ASSERT_FALSE(light_theme().has_value());
  EXPECT_EQ(hex(current_theme().background), "#19171f");
  set_light_theme(true);
  EXPECT_EQ(hex(current_theme().background), "#f0f0f5");
  set_light_theme(false);
  EXPECT_EQ(hex(current_theme().background), "#19171f");
}

}  // namespace
}  // namespace orvo::theme
