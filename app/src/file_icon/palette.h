#pragma once
// The icons' colours: 23 entries in one variant for light surfaces and one
// for dark surfaces, built once and then only read.

#include <array>
#include <cstdint>

#include <QColor>

#include "file_icon/kind.h"
#include "theme/color.h"

namespace orvo::file_icon {

enum class Variant : std::uint8_t { LightSurface, DarkSurface };

// The entries by role; a page kind's two gradient colours are
// `page_top(kind)` and the entry after it.
enum Entry : std::uint8_t {
  kFolderTop = 0,
  kFolderBottom = 1,
  kFolderTab = 2,
  kFrontPaper = 3,
  kRearPaper = 4,
  kFolderShadow = 5,
  kPageFold = 20,
  kBadge = 21,
  kGlyph = 22,
};

using Palette = std::array<QColor, 23>;

// Light when the surface's luminance (0.2126 R + 0.7152 G + 0.0722 B on its
// sRGB channels, no gamma expansion) is above 0.5; exactly 0.5 is dark.
Variant variant_for(theme::Hsla surface);

// Thread-safe; the tables are built on first use.
const Palette& palette(Variant variant);

// The first of the two page colours of a kind other than `Folder`.
inline int page_top(IconKind kind) { return 6 + 2 * (static_cast<int>(kind) - 1); }

}  // namespace orvo::file_icon
