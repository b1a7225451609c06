/*
 * Places visible items left to right and starts a new line when the next one would not fit.
 * setGeometry() and heightForWidth() both run arrange(), the latter without moving anything, so
 * the reported height matches the real line breaks.
 */
#include "components/flow_layout.h"

#include <algorithm>

#include <QWidget>

namespace orvo::components {

FlowLayout::FlowLayout(QWidget* parent, int hgap, int vgap) : QLayout(parent), hgap_(hgap), vgap_(vgap) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int i) { return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr; }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size;
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
  int x = rect.x();
  int y = rect.y();
  int line = 0;
  for (QLayoutItem* item : items_) {
    if (item->widget() && item->widget()->isHidden()) continue;
    const QSize hint = item->sizeHint();
    // The first item of a line never wraps, however wide, so no empty line arises. QRect::right()
    // is one less than the true edge: in width 100 with gap 10, two items of 45 end at exactly 100
    // and share a line.
    if (x > rect.x() && x + hint.width() > rect.right() + 1) {
      x = rect.x();
      y += line + vgap_;
      line = 0;
    }
    if (place) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + hgap_;
    line = std::max(line, hint.height());
  }
  return y + line - rect.y();
}

}  // namespace orvo::components
