#pragma once

// Colours of the widget kit: HSLA as the views hold them, RGBA as palettes are
// written. Every channel is a 32-bit float from 0 to 1.

#include <QColor>

namespace orvo::theme {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Hsla {
  float h = 0, s = 0, l = 0, a = 1;
  friend bool operator==(const Hsla&, const Hsla&) = default;

  Hsla with_alpha(float alpha) const { return {h, s, l, alpha}; }
  QColor to_qcolor() const;
};

// CSS Color Level 3 conversions; channels are clamped to 0..1.
Hsla to_hsla(Rgba c);
Rgba to_rgba(Hsla c);

// 0xRRGGBB with alpha 1.
Rgba rgb_hex(unsigned value);

// Opaque black at the given alpha, the colour of the kit's shadows.
inline Hsla black(float alpha) { return {0, 0, 0, alpha}; }

}  // namespace orvo::theme
