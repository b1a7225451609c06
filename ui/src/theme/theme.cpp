/*
 * Turns palette text into the full set of view colours. parse_palette reads the text into optional
 * entries, Theme::from_palette fills the gaps and derives the tints, and current_theme runs both
 * on the built-in text chosen by a process-wide flag. Nothing is cached, so the flag is the only
 * state kept between calls.
 */
#include "theme/theme.h"

#include <charconv>

namespace orvo::theme {

// Lines end in CRLF: parse_palette splits at the line feed and trim drops the carriage return. In
// numbered entries the first "=" ends the key and the second ends the index.
const std::string_view DARK_PALETTE =
    "palette = 0=#464056\r\n"
    "palette = 1=#EC4899\r\n"
    "palette = 2=#34d399\r\n"
    "palette = 3=#e0af68\r\n"
    "palette = 4=#C370D3\r\n"
    "palette = 5=#6366F1\r\n"
    "palette = 6=#22D3EE\r\n"
    "palette = 7=#a9b1d6\r\n"
    "palette = 8=#7c7393\r\n"
    "palette = 9=#F472B6\r\n"
    "palette = 10=#6ee7b7\r\n"
    "palette = 11=#fbbf24\r\n"
    "palette = 12=#D99BE5\r\n"
    "palette = 13=#818CF8\r\n"
    "palette = 14=#67E8F9\r\n"
    "palette = 15=#c9c2d9\r\n"
    "background = #19171f\r\n"
    "foreground = #c9c2d9\r\n"
    "cursor-color = #C370D3\r\n"
    "cursor-text = #19171f\r\n"
    "selection-background = #C370D3\r\n"
    "selection-foreground = #19171f\r\n";

const std::string_view LIGHT_PALETTE =
    "palette = 0=#d5d6db\r\n"
    "palette = 1=#a32d68\r\n"
    "palette = 2=#1a7a4e\r\n"
    "palette = 3=#9a7024\r\n"
    "palette = 4=#4796F0\r\n"
    "palette = 5=#7c3aed\r\n"
    "palette = 6=#0b7189\r\n"
    "palette = 7=#3b3f5c\r\n"
    "palette = 8=#7a7e94\r\n"
    "palette = 9=#EC4899\r\n"
    "palette = 10=#34d399\r\n"
    "palette = 11=#e0af68\r\n"
    "palette = 12=#6BABF5\r\n"
    "palette = 13=#A78BFA\r\n"
    "palette = 14=#22D3EE\r\n"
    "palette = 15=#1e1e2e\r\n"
    "background = #f0f0f5\r\n"
    "foreground = #1e1e2e\r\n"
    "cursor-color = #4796F0\r\n"
    "cursor-text = #f0f0f5\r\n"
    "selection-background = #4796F0\r\n"
    "selection-foreground = #f0f0f5\r\n";

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// An unsigned number as the standard unsigned parser reads it: one optional
// "+", then digits only, within range.
template <typename T>
std::optional<T> parse_unsigned(std::string_view s, int base) {
  // std::from_chars accepts no leading plus sign, so one is removed first; a second one makes the
  // parse fail.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  // from_chars stops quietly at the first character it can't use, so the end check is what rejects
  // input such as "12x". Overflow arrives through ec.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<NamedColor> parse_named(std::string_view value) {
  const auto v = trim(value);
  // The keywords are matched exactly, including case; other text must read as a hex colour.
  if (v == "cell-foreground") return CellColor::Foreground;
  if (v == "cell-background") return CellColor::Background;
  if (auto c = parse_color(v)) return *c;
  return std::nullopt;
}

// An absent entry takes the fallback, a literal colour is converted, and a cell keyword becomes
// the theme's own foreground or background.
Hsla resolve(const std::optional<NamedColor>& named, Hsla fallback, Hsla fg, Hsla bg) {
  if (!named) return fallback;
  if (const auto* rgba = std::get_if<Rgba>(&*named)) return to_hsla(*rgba);
  return std::get<CellColor>(*named) == CellColor::Foreground ? fg : bg;
}

// Three states: unset, dark (false) and light (true). Returning a reference lets the setter and
// the getters share the one static.
std::optional<bool>& light_flag() {
  static std::optional<bool> flag;
  return flag;
}

}  // namespace

std::optional<Rgba> parse_color(std::string_view value) {
  auto v = trim(value);
  while (!v.empty() && v.front() == '#') v.remove_prefix(1);
  // Exactly six characters must remain, so the short form "#fff" is refused and the parsed number
  // always fits in 24 bits.
  if (v.size() != 6) return std::nullopt;
  const auto n = parse_unsigned<unsigned>(v, 16);
  if (!n) return std::nullopt;
  return rgb_hex(*n);
}

// When a key is repeated, the last line wins. For the named keys an unreadable later value also
// clears the earlier one, whereas an unreadable numbered entry leaves the earlier colour in place.
Palette parse_palette(std::string_view text) {
  Palette p;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    // A last line without a line feed leaves the text empty, which ends the loop.
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);

    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = trim(line.substr(0, eq));
    const auto value = trim(line.substr(eq + 1));
    if (key == "palette") {
      const auto eq2 = value.find('=');
      if (eq2 == std::string_view::npos) continue;
      const auto index = parse_unsigned<std::uint64_t>(trim(value.substr(0, eq2)), 10);
      const auto color = parse_color(value.substr(eq2 + 1));
      // Indexes above 15 are stored too, but from_palette looks up only 0 to 15.
      if (index && color) p.colors[*index] = *color;
    } else if (key == "background") {
      p.background = parse_color(value);
    } else if (key == "foreground") {
      p.foreground = parse_color(value);
    } else if (key == "cursor-color") {
      p.cursor_color = parse_named(value);
    } else if (key == "cursor-text") {
      p.cursor_text = parse_named(value);
    } else if (key == "selection-background") {
      p.selection_background = parse_named(value);
    } else if (key == "selection-foreground") {
      p.selection_foreground = parse_named(value);
    }
  }
  return p;
}

Theme Theme::from_palette(const Palette& palette) {
  auto entry = [&](std::uint64_t i) -> std::optional<Rgba> {
    const auto it = palette.colors.find(i);
    if (it == palette.colors.end()) return std::nullopt;
    return it->second;
  };
  // These fallbacks do not depend on the light flag. A palette without a background gets this dark
  // one, whichever appearance is set.
  const Rgba bg_rgba = palette.background.value_or(rgb_hex(0x19171f));
  const Rgba fg_rgba = palette.foreground.value_or(rgb_hex(0xc9c2d9));
  const Rgba p4 = entry(4).value_or(rgb_hex(0xc370d3));
  const Rgba p3 = entry(3).value_or(rgb_hex(0xe0af68));
  const Rgba p1 = entry(1).value_or(rgb_hex(0xec4899));
  const Rgba p2 = entry(2).value_or(rgb_hex(0x22c55e));
  // Info follows the accent when entry 6 is missing, so p4 must be resolved first.
  const Rgba p6 = entry(6).value_or(p4);

  const Hsla bg = to_hsla(bg_rgba);
  const Hsla fg = to_hsla(fg_rgba);
  const Hsla accent = to_hsla(p4);

  Theme t;
  t.background = bg;
  t.foreground = fg;
  // The muted, faint, hover and subtle colours stay translucent and mix with whatever they are
  // painted on.
  t.muted_foreground = fg.with_alpha(0.65f);
  t.faint_foreground = fg.with_alpha(0.40f);
  t.hover_tint = fg.with_alpha(0.08f);
  // The border is flattened to an opaque colour instead. With the dark palette its red is 0.12 *
  // 201 + 0.88 * 25, about 46 of 255.
  t.border = blend(fg.with_alpha(0.12f), bg);
  t.subtle_fill = fg.with_alpha(0.06f);
  t.accent = accent;
  t.accent_tint = accent.with_alpha(0.10f);
  // Lightness 1 makes this white, whatever the accent is.
  t.on_accent = {0, 0, 1, 1};
  t.warning = to_hsla(p3);
  t.error = to_hsla(p1);
  t.success = to_hsla(p2);
  t.danger = to_hsla(p1);
  t.info = to_hsla(p6);

  for (std::uint64_t i = 0; i < t.palette.size(); ++i) {
    if (const auto c = entry(i)) {
      t.palette[i] = to_hsla(*c);
    } else {
      // Missing entries 1 to 4 and 6 reuse the values resolved above, so the numbered colours
      // agree with error, success, warning, accent and info. Other gaps, such as 5, take the
      // foreground.
      const Rgba* fallback = i == 1 ? &p1 : i == 2 ? &p2 : i == 3 ? &p3 : i == 4 ? &p4 : i == 6 ? &p6 : &fg_rgba;
      t.palette[i] = to_hsla(*fallback);
    }
  }
  // Without entries of their own, cursor and selection are the accent with background-coloured
  // text on them.
  t.cursor = resolve(palette.cursor_color, accent, fg, bg);
  t.cursor_text = resolve(palette.cursor_text, bg, fg, bg);
  t.selection_background = resolve(palette.selection_background, accent, fg, bg);
  t.selection_foreground = resolve(palette.selection_foreground, bg, fg, bg);
  return t;
}

// Mixing happens in RGB because hue is circular: averaging hues 0.9 and 0.1 would give 0.5, the
// opposite side of the wheel.
Hsla blend(Hsla top, Hsla bottom) {
  const Rgba t = to_rgba(top);
  const Rgba b = to_rgba(bottom);
  const float a = top.a;
  const Rgba mixed{t.r * a + b.r * (1 - a), t.g * a + b.g * (1 - a), t.b * a + b.b * (1 - a), 1};
  Hsla out = to_hsla(mixed);
  out.a = 1;
  return out;
}

void set_light_theme(bool light) { light_flag() = light; }
std::optional<bool> light_theme() { return light_flag(); }

Theme current_theme() {
  // An unset flag means dark here, while light_theme still reports it as unset.
  const bool light = light_flag().value_or(false);
  const Palette parsed = parse_palette(light ? LIGHT_PALETTE : DARK_PALETTE);
  return Theme::from_palette(parsed);
}

}  // namespace orvo::theme
