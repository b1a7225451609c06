/*
 * Paints a folder or a page into a square box, with its measures taken as fractions of the box's
 * width so that one set of shapes serves all sizes. paint() picks the branch and decides by width
 * whether to add the detail of large icons: papers and a shadow for a folder, a rear sheet and
 * usually a badge for a page. Shapes are laid from back to front. The folder's shadow is blurred
 * pixel by pixel, so it is kept in a cache shared by all icons, keyed by size, pixel ratio and
 * variant.
 */
#include "file_icon/paint.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include <QImage>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainterPath>

#include "icons/icon.h"
#include "icons/icon_renderer.h"

namespace orvo::file_icon {

namespace {

// A rectangle whose corners are quadratic curves with their control point at
// the corner; `top` and `bottom` are the radii of the top and bottom pairs.
// A `cut` replaces the top-right corner by a straight diagonal from
// (right − cut, top) to (right, top + cut).
QPainterPath outline(const QRectF& r, qreal top, qreal bottom, qreal cut = 0) {
  const qreal x = r.left(), y = r.top(), right = r.right(), b = r.bottom();
  QPainterPath path;
  path.moveTo(x + top, y);
  if (cut > 0) {
    path.lineTo(right - cut, y);
    path.lineTo(right, y + cut);
  } else {
    path.lineTo(right - top, y);
    path.quadTo(right, y, right, y + top);
  }
  path.lineTo(right, b - bottom);
  path.quadTo(right, b, right - bottom, b);
  path.lineTo(x + bottom, b);
  path.quadTo(x, b, x, b - bottom);
  path.lineTo(x, y + top);
  path.quadTo(x, y, x + top, y);
  path.closeSubpath();
  return path;
}

QRectF frac(const QRectF& box, qreal left, qreal top, qreal width, qreal height) {
  // Tops and heights are scaled by the width as well, so the box is taken to be square.
  const qreal s = box.width();
  return {box.left() + left * s, box.top() + top * s, width * s, height * s};
}

QLinearGradient vertical(const QRectF& r, QColor top, QColor bottom) {
  QLinearGradient g(0, r.top(), 0, r.bottom());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  return g;
}

// Gaussian blur of an alpha mask along one axis, in place.
void blur_pass(std::vector<float>& a, int w, int h, const std::vector<float>& kernel, bool rows) {
  const int radius = static_cast<int>(kernel.size() / 2);
  const int n = rows ? w : h;
  // A copy of the line being blurred: at() writes into the mask itself, and the sums need the
  // values from before the pass.
  std::vector<float> line(static_cast<std::size_t>(n));
  for (int k = 0; k < (rows ? h : w); ++k) {
    auto at = [&](int i) -> float& {
      return a[static_cast<std::size_t>(rows ? k * w + i : i * w + k)];
    };
    for (int i = 0; i < n; ++i) line[static_cast<std::size_t>(i)] = at(i);
    for (int i = 0; i < n; ++i) {
      float sum = 0;
      for (int j = -radius; j <= radius; ++j) {
        const int src = i + j;
        // Pixels beyond the edge count as transparent. The kernel needs an odd length so that its
        // middle falls on i.
        if (src >= 0 && src < n) sum += line[static_cast<std::size_t>(src)] * kernel[static_cast<std::size_t>(j + radius)];
      }
      at(i) = sum;
    }
  }
}

struct Shadow {
  QImage image;
  QPointF origin;  // where the image's top-left goes, relative to the box, in logical pixels
};

// The folder front's shadow: its rounded rectangle moved 0.03 s down,
// blurred with a radius of 0.08 s (a Gaussian of half that deviation).
Shadow make_shadow(qreal s, qreal dpr, const QColor& color) {
  // Worked in device pixels. For s = 48 at ratio 2, sigma is 3.84 and pad is 12; x = 5.76 splits
  // into a whole 5 and 0.76 carried inside the image, and the origin's x comes out at (5 - 12) / 2
  // = -3.5 logical pixels.
  const qreal sigma = 0.04 * s * dpr;
  const int pad = static_cast<int>(std::ceil(3 * sigma));
  // The image starts on a whole device pixel and carries the shape's
  // fraction of a pixel inside, so a box on whole pixels gets its shadow
  // exactly where it belongs.
  const qreal x = 0.06 * s * dpr, y = 0.37 * s * dpr;
  const qreal whole_x = std::floor(x), whole_y = std::floor(y);
  const QRectF front(pad + x - whole_x, pad + y - whole_y, 0.88 * s * dpr, 0.50 * s * dpr);
  const int w = static_cast<int>(std::ceil(front.right())) + pad;
  const int h = static_cast<int>(std::ceil(front.bottom())) + pad;
  QImage mask(w, h, QImage::Format_Alpha8);
  mask.fill(0);
  {
    // The block ends the painter before the mask's pixels are read below.
    QPainter mp(&mask);
    mp.setRenderHint(QPainter::Antialiasing);
    mp.fillPath(outline(front, 0.09 * s * dpr, 0.09 * s * dpr), Qt::black);
  }
  std::vector<float> alpha(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    // Fetched row by row, as QImage pads its rows to four bytes and w may be less than that
    // stride.
    const uchar* line = mask.constScanLine(y);
    for (int x = 0; x < w; ++x) alpha[static_cast<std::size_t>(y * w + x)] = line[x] / 255.0f;
  }
  if (pad > 0) {
    std::vector<float> kernel(static_cast<std::size_t>(2 * pad + 1));
    float total = 0;
    for (int i = -pad; i <= pad; ++i) {
      const float v = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
      kernel[static_cast<std::size_t>(i + pad)] = v;
      total += v;
    }
    for (float& v : kernel) v /= total;
    blur_pass(alpha, w, h, kernel, true);
    blur_pass(alpha, w, h, kernel, false);
  }
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  const float ca = static_cast<float>(color.alphaF());
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const float a = std::clamp(alpha[static_cast<std::size_t>(y * w + x)] * ca, 0.0f, 1.0f);
      // The format is premultiplied, so each channel carries the alpha: 255 at a = 0.25 is stored
      // as 64.
      const auto ch = [a](int c) { return static_cast<int>(std::lround(c * a)); };
      line[x] = qRgba(ch(color.red()), ch(color.green()), ch(color.blue()), static_cast<int>(std::lround(255 * a)));
    }
  }
  image.setDevicePixelRatio(dpr);
  return {std::move(image), QPointF((whole_x - pad) / dpr, (whole_y - pad) / dpr)};
}

constexpr std::size_t kShadowCacheLimit = 64;

// Size and ratio in 1/64 steps, and the variant.
using ShadowKey = std::tuple<long, long, Variant>;

std::map<ShadowKey, Shadow>& shadow_cache() {
  static std::map<ShadowKey, Shadow> cache;
  return cache;
}

const Shadow& shadow(qreal s, qreal dpr, Variant variant) {
  // Rounded so that tiny differences in size share an entry; a size of 48 gives 3072 and a ratio
  // of 1.25 gives 80.
  const ShadowKey key{std::lround(s * 64), std::lround(dpr * 64), variant};
  auto& cache = shadow_cache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // Emptying the map ends the life of every reference handed out before, so a caller must finish
  // with one shadow before asking for the next.
  if (cache.size() >= kShadowCacheLimit) cache.clear();
  return cache.emplace(key, make_shadow(s, dpr, palette(variant)[kFolderShadow])).first->second;
}

qreal device_ratio(const QPainter& p) {
  const QPaintDevice* device = p.device();
  return device != nullptr ? device->devicePixelRatioF() : 1.0;
}

void paint_folder(QPainter& p, const QRectF& box, Variant variant, bool large) {
  const Palette& colors = palette(variant);
  const qreal s = box.width();
  p.fillPath(outline(frac(box, 0.06, 0.12, 0.36, 0.14), 0.07 * s, 0), colors[kFolderTab]);
  p.fillPath(outline(frac(box, 0.06, 0.18, 0.88, 0.62), 0.09 * s, 0.09 * s), colors[kFolderTab]);
  if (large) {
    p.fillPath(outline(frac(box, 0.15, 0.22, 0.70, 0.40), 0.04 * s, 0.04 * s), colors[kRearPaper]);
    p.fillPath(outline(frac(box, 0.20, 0.27, 0.66, 0.40), 0.04 * s, 0.04 * s), colors[kFrontPaper]);
    // Drawn after the papers and before the front, so that it falls on the papers and the front
    // goes over its middle.
    const Shadow& sh = shadow(s, device_ratio(p), variant);
    p.drawImage(box.topLeft() + sh.origin, sh.image);
  }
  const QRectF front = frac(box, 0.06, 0.34, 0.88, 0.50);
  p.fillPath(outline(front, 0.09 * s, 0.09 * s), vertical(front, colors[kFolderTop], colors[kFolderBottom]));
}

components::Icon glyph(IconKind kind) {
  switch (kind) {
    case IconKind::Image:
      return components::Icon::Image;
    case IconKind::Archive:
      return components::Icon::Archive;
    case IconKind::Document:
      return components::Icon::FileText;
    case IconKind::Video:
      return components::Icon::Film;
    case IconKind::Audio:
      return components::Icon::Music;
    // Of the kinds that get a badge only Code ends here; paint_page() skips the badge for File,
    // and paint() sends folders elsewhere.
    default:
      return components::Icon::Code;
  }
}

void paint_page(QPainter& p, const QRectF& box, IconKind kind, Variant variant, bool large) {
  const Palette& colors = palette(variant);
  const qreal s = box.width();
  // The large page is narrower and ends at 0.77 of the box, which leaves room for the rear sheet
  // reaching to 0.86.
  const QRectF page = large ? frac(box, 0.17, 0.10, 0.60, 0.78) : frac(box, 0.16, 0.06, 0.68, 0.88);
  const qreal radius = 0.08 * s;
  const qreal fold = 0.2 * s;
  // The palette has to keep each kind's bottom colour in the slot right after its top colour.
  const QColor& top = colors[static_cast<std::size_t>(page_top(kind))];
  const QColor& bottom = colors[static_cast<std::size_t>(page_top(kind) + 1)];
  if (large) {
    const QRectF rear = page.translated(0.09 * s, -0.02 * s);
    QColor faint_top = top, faint_bottom = bottom;
    faint_top.setAlphaF(top.alphaF() * 0.4f);
    faint_bottom.setAlphaF(bottom.alphaF() * 0.4f);
    p.fillPath(outline(rear, radius, radius, fold), vertical(rear, faint_top, faint_bottom));
  }
  p.fillPath(outline(page, radius, radius, fold), vertical(page, top, bottom));

  const qreal y = page.top(), right = page.right();
  QPainterPath flap;
  // Fills the corner behind the cut: with s = 100 the flap goes straight down for 14 of its 20 px,
  // then curves round the inner corner.
  flap.moveTo(right - fold, y);
  flap.lineTo(right - fold, y + 0.7 * fold);
  flap.quadTo(right - fold, y + fold, right - 0.7 * fold, y + fold);
  flap.lineTo(right, y + fold);
  flap.closeSubpath();
  p.fillPath(flap, colors[kPageFold]);

  if (large && kind != IconKind::File) {
    const QRectF badge = frac(box, 0.24, 0.55, 0.26, 0.26);
    p.fillPath(outline(badge, 0.07 * s, 0.07 * s), colors[kBadge]);
    const qreal size = 0.15 * s;
    const QPixmap pm = icons::tinted(components::icon_path(glyph(kind)), static_cast<float>(size), colors[kGlyph],
                                     device_ratio(p));
    // The source is in the pixmap's own pixels and the target in logical ones, so the glyph keeps
    // its size at any pixel ratio.
    p.drawPixmap(QRectF(badge.center().x() - size / 2, badge.center().y() - size / 2, size, size), pm,
                 QRectF(pm.rect()));
  }
}

}  // namespace

void paint(QPainter& p, const QRectF& box, IconKind kind, Variant variant) {
  const bool large = box.width() >= kLargeSize;
  // The caller gets its own pen and render hints back afterwards, as one painter may go on to draw
  // other things.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  if (kind == IconKind::Folder) {
    paint_folder(p, box, variant, large);
  } else {
    paint_page(p, box, kind, variant, large);
  }
  p.restore();
}

// Only large folders add entries, so drawing other icons leaves this count unchanged.
std::size_t cached_shadows() { return shadow_cache().size(); }

}  // namespace orvo::file_icon
