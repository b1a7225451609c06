/*
 * Converts colours between RGBA and HSLA, with hue held as a fraction of a full turn. Internally
 * the hue is scaled to six sectors, and alpha passes through both conversions untouched.
 */
#include "theme/color.h"

#include <algorithm>
#include <cmath>

namespace orvo::theme {

namespace {
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
}  // namespace

Hsla to_hsla(Rgba c) {
  const float r = c.r, g = c.g, b = c.b;
  const float mx = std::max({r, g, b});
  const float mn = std::min({r, g, b});
  const float l = (mx + mn) / 2;
  const float d = mx - mn;
  float s = 0;
  float h = 0;
  // Greys skip this block, which avoids dividing by a zero d; hue and saturation stay 0.
  if (mx != mn) {
    if (l > 0 && l < 1) s = l < 0.5f ? d / (2 * l) : d / (2 - 2 * l);
    if (mx == r) {
      h = std::fmod((g - b) / d, 6.0f);
      // fmod keeps the sign, so magenta (1, 0, 1) gives -1, becomes 5 and ends as hue 5/6.
      if (h < 0) h += 6;
    } else if (mx == g) {
      h = (b - r) / d + 2;
    } else {
      h = (r - g) / d + 4;
    }
    h /= 6;
  }
  return {h, s, l, c.a};
}

Rgba to_rgba(Hsla c) {
  const float chroma = (1 - std::fabs(2 * c.l - 1)) * c.s;
  const float h6 = c.h * 6;
  const float x = chroma * (1 - std::fabs(std::fmod(h6, 2.0f) - 1));
  const float m = c.l - chroma / 2;
  int sector = static_cast<int>(std::floor(h6));
  // Hue 1 is the same red as hue 0; without this it would reach the default case and come out
  // grey.
  if (sector == 6) sector = 0;
  float r = 0, g = 0, b = 0;
  switch (sector) {
    case 0: r = chroma, g = x; break;
    case 1: r = x, g = chroma; break;
    case 2: g = chroma, b = x; break;
    case 3: g = x, b = chroma; break;
    case 4: r = x, b = chroma; break;
    case 5: r = chroma, b = x; break;
    default: break;
  }
  return {clamp01(r + m), clamp01(g + m), clamp01(b + m), c.a};
}

Rgba rgb_hex(unsigned value) {
  return {static_cast<float>((value >> 16) & 0xff) / 255.0f,
          static_cast<float>((value >> 8) & 0xff) / 255.0f,
          static_cast<float>(value & 0xff) / 255.0f, 1.0f};
}

QColor Hsla::to_qcolor() const {
  const Rgba c = to_rgba(*this);
  // to_rgba leaves alpha unclamped, so it is clamped here.
  return QColor::fromRgbF(c.r, c.g, c.b, clamp01(a));
}

}  // namespace orvo::theme
