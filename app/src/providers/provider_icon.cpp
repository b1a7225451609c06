/*
 * Builds and paints a fixed-size badge for an avatar. The constructor decides once what is shown:
 * a preset's logo, its short label, or the avatar's own letter when no preset has its key.
 * Painting then only looks at whether a logo path was set, and takes its colours from the avatar
 * each time.
 */
#include "providers/provider_icon.h"

#include <cmath>

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include "icons/icon_renderer.h"

namespace orvo::providers {

namespace {

QColor rgb(std::uint32_t v) { return QColor::fromRgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }

QString qstring(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Counts what a reader sees as characters, so an emoji made of several code points is one.
int grapheme_count(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int n = 0;
  while (finder.toNextBoundary() > 0) ++n;
  return n;
}

// A two- or three-grapheme label shrinks so it still fits the square.
float label_scale(const QString& label) {
  const int n = grapheme_count(label);
  if (n <= 1) return 1.0f;
  if (n == 2) return 0.8f;
  return 0.62f;
}

}  // namespace

ProviderIcon::ProviderIcon(Avatar avatar, float size, float radius, float text_size, QWidget* parent)
    : QWidget(parent), avatar_(std::move(avatar)), size_(size), radius_(radius), font_size_(text_size) {
  setObjectName("provider-icon");
  const int edge = std::max(1, static_cast<int>(std::lround(size)));
  setFixedSize(edge, edge);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (const ProviderPreset* p = preset(avatar_.key)) {
    if (p->logo) {
      logo_ = qstring("providers/" + std::string(*p->logo) + ".svg");
    } else {
      text_ = qstring(p->badge);
      // With a text size of 20, a two-character label gets 16 and a three-character one 12.4,
      // painted as 12. The letter below keeps the full size.
      font_size_ = text_size * label_scale(text_);
    }
    setAccessibleName(qstring(p->name));
  } else {
    text_ = qstring(avatar_.letter);
    setAccessibleName(text_);
  }
}

void ProviderIcon::paintEvent(QPaintEvent*) {
  const QColor background = rgb(badge_color(avatar_));
  const QColor ink = rgb(contrast_color(badge_color(avatar_)));
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, width(), height());
  QPainterPath shape;
  shape.addRoundedRect(box, radius_, radius_);
  p.fillPath(shape, background);
  // Keeps the logo or text inside the rounded corners.
  p.setClipPath(shape);
  if (!logo_.isEmpty()) {
    const float edge = 0.6f * size_;
    const QPixmap pm = icons::tinted(logo_, edge, ink, devicePixelRatioF());
    // The pixmap is rendered for the screen's pixel ratio, so it is centred by its logical size;
    // its raw size would shift it on a scaled display.
    const QSizeF logical = pm.deviceIndependentSize();
    p.drawPixmap(QPointF((box.width() - logical.width()) / 2, (box.height() - logical.height()) / 2), pm);
    return;
  }
  QFont font = p.font();
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(font_size_))));
  font.setWeight(QFont::Bold);
  p.setFont(font);
  p.setPen(ink);
  p.drawText(box, Qt::AlignCenter, text_);
}

ProviderIcon* provider_icon(const Avatar& avatar, float size, float radius, float text_size, QWidget* parent) {
  return new ProviderIcon(avatar, size, radius, text_size, parent);
}

}  // namespace orvo::providers
