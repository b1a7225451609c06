/*
 * Renders the label shown under the pointer during a drag, and supplies the default actions for
 * running a drag and moving the window, each kept in a static function object that callers can
 * replace through the returned reference.
 */
#include "browser/view/drag.h"

#include <QApplication>
#include <QDrag>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <cmath>

#include "browser/view/style.h"
#include "theme/theme.h"

namespace orvo::browser::view {

QPixmap DragLabel::render(const theme::Theme& theme) const {
  const QString t = qt(text ? *text : std::string());
  QFont font = pixel_font(QStringLiteral("WenQuanYi Micro Hei"), 12);
  const QFontMetricsF m(font);
  const QSizeF box(std::ceil(m.horizontalAdvance(t)) + 16, std::ceil(m.height()) + 16);
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  // The pixmap is sized in device pixels while the drawing uses logical ones: a box of 117 x 31 at
  // ratio 2 gets 234 x 62 pixels.
  QPixmap pixmap((box * dpr).toSize());
  pixmap.setDevicePixelRatio(dpr);
  // A new pixmap's contents are undefined, so it is cleared for the corners outside the rounded
  // box.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(qc(theme::blend(theme.hover_tint, theme.background)));
  p.drawRoundedRect(QRectF(QPointF(0, 0), box), 6, 6);
  p.setFont(font);
  p.setPen(qc(theme.foreground));
  p.drawText(QRectF(8, 8, box.width() - 16, box.height() - 16), Qt::AlignCenter | Qt::TextSingleLine, t);
  return pixmap;
}

DragRunner& drag_runner() {
  static DragRunner runner = [](QWidget* source, QMimeData* mime, const QPixmap& label) {
    auto* drag = new QDrag(source);
    drag->setMimeData(mime);
    drag->setPixmap(label);
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
  };
  return runner;
}

WindowMover& window_mover() {
  static WindowMover mover = [](QWidget* window) {
    // The window handle is null until the native window exists; the call then does nothing.
    if (window && window->windowHandle()) window->windowHandle()->startSystemMove();
  };
  return mover;
}

}  // namespace orvo::browser::view
