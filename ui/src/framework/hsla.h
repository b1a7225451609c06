#pragma once
// Colours as the views hold them: hue, saturation, lightness and alpha, four
// 32-bit floats from 0 to 1.

#include <QColor>

namespace orvo::ui {

struct Hsla {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 1;
  friend bool operator==(const Hsla&, const Hsla&) = default;
  QColor to_qcolor() const { return QColor::fromHslF(h, s, l, a); }
};

}  // namespace orvo::ui
