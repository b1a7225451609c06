/*
 * Rasterises an embedded SVG at device resolution, recolours it and keeps the result in one map
 * shared by all calls. On a miss, tinted loads the bytes through assets::load, renders them, tints
 * the shape and stores the pixmap. Failures return a null pixmap and are not stored, so the next
 * call tries again.
 */
#include "icons/icon_renderer.h"

#include <cmath>
#include <unordered_map>

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "icons/assets.h"

namespace orvo::icons {

namespace {

// Both px and dpr are needed: size 16 at ratio 2 and size 32 at ratio 1 each give 32 px, yet the
// pixmaps carry different ratios.
struct Key {
  QString path;
  int px = 0;
  QRgb rgba = 0;
  qreal dpr = 1;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const {
    return qHashMulti(0, k.path, k.px, k.rgba, k.dpr);
  }
};

std::unordered_map<Key, QPixmap, KeyHash>& cache() {
  static std::unordered_map<Key, QPixmap, KeyHash> c;
  return c;
}

}  // namespace

QPixmap tinted(const QString& path, float size, const QColor& color, qreal dpr) {
  // Size 16 at ratio 1.5 gives 24 px. The floor of 1 keeps a tiny size from making a null image.
  const int px = std::max(1, static_cast<int>(std::lround(size * dpr)));
  Key key{path, px, color.rgba(), dpr};
  auto& c = cache();
  if (auto it = c.find(key); it != c.end()) return it->second;
  // Clearing before the insert caps the map at 512 entries. Pixmaps already handed out survive, as
  // QPixmap shares its data by reference count.
  if (c.size() >= kPixmapCacheLimit) c.clear();

  const QByteArray utf8 = path.toUtf8();
  const auto bytes = assets::load(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  if (!bytes) return {};
  // fromRawData does not copy, so the bytes must outlive the renderer; the static asset data does.
  QSvgRenderer renderer(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<qsizetype>(bytes->size())));
  if (!renderer.isValid()) return {};
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, px, px));
    // Keep only the shape's coverage and paint it in the tint.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
  }
  image.setDevicePixelRatio(dpr);
  QPixmap pixmap = QPixmap::fromImage(std::move(image));
  c.emplace(std::move(key), pixmap);
  return pixmap;
}

std::size_t cached_pixmaps() { return cache().size(); }

}  // namespace orvo::icons
