/*
 * Keeps the whole ring state in dynamic properties on the widget, shared by the free functions and
 * the event filter. draw_focus_ring marks the widget and installs the filter, which notes at
 * FocusIn whether the mouse brought the focus, asks for a repaint on either focus change, and
 * strokes the ring after the widget's own paint. The setters may run before or after it, since
 * colour and radius are read at each paint.
 */
#include "framework/focus_ring.h"

#include <algorithm>

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QWidget>

#include "theme/theme.h"

namespace orvo::ui {
namespace {

constexpr const char* kOwn = "orvo_paints_own_focus";
constexpr const char* kColor = "orvo_focus_ring_color";
constexpr const char* kRadius = "orvo_focus_ring_radius";
constexpr const char* kByPointer = "orvo_focus_by_pointer";
constexpr const char* kRinged = "orvo_focus_ring";

bool wants_ring(const QWidget* w) {
  return w->hasFocus() && w->isEnabled() && !w->property(kOwn).toBool() && !w->property(kByPointer).toBool();
}

class Ring : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* obj, QEvent* event) override {
    auto* w = static_cast<QWidget*>(obj);
    switch (event->type()) {
      case QEvent::FocusIn:
        w->setProperty(kByPointer, static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason);
        w->update();
        return false;
      case QEvent::FocusOut:
        w->update();
        return false;
      case QEvent::Paint: {
        if (!wants_ring(w)) return false;
        // The widget paints first; the ring goes over it.
        static_cast<QObject*>(w)->event(event);
        QPainter p(w);
        p.setRenderHint(QPainter::Antialiasing);
        const QVariant c = w->property(kColor);
        const QColor color = c.isValid() ? c.value<QColor>() : theme::current_theme().accent.to_qcolor();
        // Half of the 2-pixel pen falls outside the path, so an inset of 1 keeps the stroke within
        // the edge. A 100 by 20 widget gives a 98 by 18 path, which caps the radius at 9.
        const QRectF ring = QRectF(w->rect()).adjusted(1, 1, -1, -1);
        const QVariant r = w->property(kRadius);
        const qreal radius = std::min<qreal>(r.isValid() ? r.toReal() : 4, std::min(ring.width(), ring.height()) / 2);
        p.setPen(QPen(color, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(ring, radius, radius);
        // The widget has already handled this paint; letting the event go on would paint it again,
        // over the ring.
        return true;
      }
      default:
        return false;
    }
  }
};

}  // namespace

void draw_focus_ring(QWidget* widget) {
  if (!widget || widget->property(kRinged).toBool()) return;
  widget->setProperty(kRinged, true);
  // The widget is the filter's parent and deletes it with itself.
  widget->installEventFilter(new Ring(widget));
}

void set_focus_ring_color(QWidget* widget, QColor color) {
  widget->setProperty(kColor, color);
  widget->update();
}

void set_focus_ring_radius(QWidget* widget, qreal radius) {
  widget->setProperty(kRadius, radius);
  widget->update();
}

void set_paints_own_focus(QWidget* widget, bool own) {
  widget->setProperty(kOwn, own);
  widget->update();
}

bool shows_focus_ring(const QWidget* widget) { return widget->property(kRinged).toBool() && wants_ring(widget); }

}  // namespace orvo::ui
