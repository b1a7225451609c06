#include "file_icon/palette.h"

namespace orvo::file_icon {

namespace {

struct Pair {
  unsigned light;
  unsigned dark;
  float light_alpha = 1;
  float dark_alpha = 1;
};

constexpr std::array<Pair, 23> kEntries = {{
    {0x6cb6ff, 0x5aa6f8},              // folder front, top
    {0x3f93f7, 0x317fea},              // folder front, bottom
    {0x2f7bf0, 0x2363d6},              // folder tab and back
    {0xffffff, 0xe9eef6},              // front paper
    {0xdce6f3, 0xb7c3d6},              // rear paper
    {0x1d3a6b, 0x000000, 0.28, 0.45},  // folder shadow
    {0xf9a8d4, 0xf18fc4},              // Image
    {0xec72b0, 0xd95a9c},
    {0xfdd56b, 0xf6c85a},  // Archive
    {0xf2a92c, 0xe0951e},
    {0x86d0f7, 0x72c2ef},  // Document
    {0x4aafea, 0x369bdb},
    {0xc4b2fb, 0xb5a1f6},  // Video
    {0x9b7ff2, 0x866ae6},
    {0x6fe0cb, 0x5cd2bc},  // Audio
    {0x35bda5, 0x27a892},
    {0x8ae3a0, 0x76d68e},  // Code
    {0x45c06c, 0x34a85b},
    {0xd3d6dd, 0x9aa0ad},  // File
    {0xa3a8b4, 0x6c7280},
    {0xffffff, 0xffffff, 0.55, 0.45},  // page fold
    {0xffffff, 0xffffff, 0.30, 0.26},  // glyph badge
    {0xffffff, 0xffffff},              // glyph
}};

QColor color(unsigned rgb, float alpha) {
  QColor c = QColor::fromRgb(static_cast<QRgb>(rgb));
  c.setAlphaF(alpha);
  return c;
}

Palette build(Variant variant) {
  Palette p;
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    const Pair& e = kEntries[i];
    p[i] = variant == Variant::LightSurface ? color(e.light, e.light_alpha) : color(e.dark, e.dark_alpha);
  }
  return p;
}

}  // namespace

Variant variant_for(theme::Hsla surface) {
  const theme::Rgba c = theme::to_rgba(surface);
  // Whole weights keep a mid grey at exactly 5000: 0.5 must read as dark.
  const double weighted = 2126.0 * c.r + 7152.0 * c.g + 722.0 * c.b;
  return weighted > 5000.0 ? Variant::LightSurface : Variant::DarkSurface;
}

const Palette& palette(Variant variant) {
  static const std::array<Palette, 2> kPalettes = {build(Variant::LightSurface), build(Variant::DarkSurface)};
  return kPalettes[static_cast<std::size_t>(variant)];
}

}  // namespace orvo::file_icon
