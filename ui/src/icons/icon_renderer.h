#pragma once

// Draws embedded SVG assets as single-colour pictures. Results are cached per
// path, edge length, colour and device pixel ratio; the cache is emptied as a
// whole when it passes its limit. UI thread only.

#include <cstddef>

#include <QColor>
#include <QPixmap>
#include <QString>

namespace orvo::icons {

inline constexpr std::size_t kPixmapCacheLimit = 512;

// A square pixmap of `size` logical pixels at `dpr`, the picture's shape filled
// with `color`. A path the asset source does not know gives a null pixmap.
QPixmap tinted(const QString& path, float size, const QColor& color, qreal dpr);

std::size_t cached_pixmaps();

}  // namespace orvo::icons
