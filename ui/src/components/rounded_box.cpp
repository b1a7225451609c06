#include "components/rounded_box.h"

#include <QPainter>
#include <QPainterPath>

namespace orvo::components {

void RoundedBox::set_fill(theme::Hsla fill, qreal radius) {
  fill_ = fill;
  radius_ = radius;
  update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), radius_, radius_);
  p.fillPath(path, fill_.to_qcolor());
}

}  // namespace orvo::components
