/*
 * Converts an HSL colour to one packed integer and hands it to a replaceable frame object, held in
 * a function-local static that starts out as the do-nothing one.
 */
#include "titlebar/frame_color.h"

#include <algorithm>
#include <cmath>

namespace orvo::titlebar {
namespace {

class NoFrame : public WindowFrame {
 public:
  void set_color_attribute(QWidget*, std::uint32_t, std::uint32_t) override {}
};

std::unique_ptr<WindowFrame>& installed() {
  static std::unique_ptr<WindowFrame> frame = std::make_unique<NoFrame>();
  return frame;
}

std::uint32_t channel(float v) {
  if (!(v >= 0.0f)) v = 0.0f;  // NaN too
  v = std::min(v, 1.0f);
  return static_cast<std::uint32_t>(std::lround(v * 255.0f));
}

}  // namespace

// Each sixth of the hue circle decides which channel gets the full chroma and which the partial x;
// m then lifts all three to the lightness. Hue 0.125, saturation 1 and lightness 0.5 give h6 and x
// of 0.75, so red 255, green 191, blue 0: 0x0000BFFF.
std::uint32_t colorref(theme::Hsla c) {
  const float chroma = (1.0f - std::fabs(2.0f * c.l - 1.0f)) * c.s;
  const float h6 = 6.0f * c.h;
  const float x = chroma * (1.0f - std::fabs(std::fmod(h6, 2.0f) - 1.0f));
  const float m = c.l - chroma / 2.0f;
  const float sector = std::isnan(h6) ? 0.0f : std::floor(h6);
  float r = chroma, g = 0, b = x;  // sector 5 and anything out of range
  // Hue 1 gives sector 6, the same red as hue 0.
  if (sector == 0.0f || sector == 6.0f) {
    r = chroma, g = x, b = 0;
  } else if (sector == 1.0f) {
    r = x, g = chroma, b = 0;
  } else if (sector == 2.0f) {
    r = 0, g = chroma, b = x;
  } else if (sector == 3.0f) {
    r = 0, g = x, b = chroma;
  } else if (sector == 4.0f) {
    r = x, g = 0, b = chroma;
  }
  return channel(r + m) | channel(g + m) << 8 | channel(b + m) << 16;
}

WindowFrame& window_frame() { return *installed(); }

void set_window_frame(std::unique_ptr<WindowFrame> frame) {
  // Never left null, since window_frame() dereferences it unchecked.
  installed() = frame ? std::move(frame) : std::make_unique<NoFrame>();
}

void set_frame_color(QWidget* window, theme::Hsla color) {
  if (!window) return;
  const std::uint32_t value = colorref(color);
  window_frame().set_color_attribute(window, kBorderColorAttribute, value);
  window_frame().set_color_attribute(window, kCaptionColorAttribute, value);
}

}  // namespace orvo::titlebar
