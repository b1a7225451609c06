/*
 * Wraps the icon painter in a widget of fixed size, with the palette variant chosen once from the
 * surface colour.
 */
#include "file_icon/icon.h"

#include <cmath>

#include <QPainter>

#include "file_icon/paint.h"

namespace orvo::file_icon {

FileIcon::FileIcon(IconKind kind, float size, Variant variant, QWidget* parent)
    : QWidget(parent), kind_(kind), size_(size), variant_(variant) {
  setObjectName(QStringLiteral("file-icon"));
  // A size of 24.5 gives a 25 px widget, while painting still uses 24.5.
  const int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FileIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(0, 0, size_, size_), kind_, variant_);
}

FileIcon* icon(IconKind kind, float size, theme::Hsla surface) {
  return new FileIcon(kind, size, variant_for(surface));
}

}  // namespace orvo::file_icon
