#pragma once
// Draws a file-type icon from shapes and gradients, so it is sharp at any
// size. At 32 px and above (large) it gains depth: a second sheet behind a
// page and a glyph badge on it, papers inside a folder and a soft shadow
// under its front. UI thread only: the shadow images and the badge glyphs
// are cached without a lock.

#include <QPainter>
#include <QRectF>

#include "file_icon/kind.h"
#include "file_icon/palette.h"

namespace orvo::file_icon {

inline constexpr qreal kLargeSize = 32;

// Paints the icon in the square of side `box.width()` at `box.topLeft()`, in
// the painter's coordinates (logical pixels, already scaled by the UI zoom).
// Leaves the painter's state as it found it.
void paint(QPainter& p, const QRectF& box, IconKind kind, Variant variant);

// How many blurred shadow images are kept (one per size, pixel ratio and
// variant).
std::size_t cached_shadows();

}  // namespace orvo::file_icon
