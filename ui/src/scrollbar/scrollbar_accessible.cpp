/*
 * Presents a ScrollbarStrip to Qt's accessibility layer as a scroll bar with a value. The factory,
 * installed by the first strip, wraps a strip in ScrollbarAccessible, which reads its numbers from
 * the list's state on each query and sends new values back through scroll_list_to. In the other
 * direction, the strip's painting calls send_scrollbar_value_event when the offset has changed.
 */
#include "scrollbar/scrollbar_accessible.h"

#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>

#include "scrollbar/list_scrollbar.h"

namespace orvo::scrollbar {
namespace {

class ScrollbarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ScrollbarAccessible(ScrollbarStrip* strip) : QAccessibleWidget(strip, QAccessible::ScrollBar) {}

  // The cast relies on scrollbar_factory, which creates this object only for a ScrollbarStrip.
  ui::ListState& list() const { return static_cast<ScrollbarStrip*>(widget())->list_state(); }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The explicit cast matters because the result is a void pointer: the value interface is a
    // second base, and a plain "this" could give the wrong address.
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QVariant currentValue() const override { return static_cast<double>(list().scroll_offset()); }
  void setCurrentValue(const QVariant& value) override {
    bool ok = false;
    const double v = value.toDouble(&ok);
    // Text that is not a number, NaN and infinities are dropped here, before they can become a
    // scroll offset.
    if (!ok || !std::isfinite(v)) return;
    static_cast<ScrollbarStrip*>(widget())->scroll_list_to(static_cast<float>(v));
  }
  QVariant maximumValue() const override { return static_cast<double>(list().max_scroll_offset()); }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return static_cast<double>(list().default_item_height()); }
};

// Qt offers objects of other classes here too; returning null leaves them to other factories.
QAccessibleInterface* scrollbar_factory(const QString& class_name, QObject* object) {
  if (class_name != QLatin1StringView(ScrollbarStrip::staticMetaObject.className())) return nullptr;
  auto* strip = qobject_cast<ScrollbarStrip*>(object);
  return strip ? new ScrollbarAccessible(strip) : nullptr;
}

}  // namespace

void install_scrollbar_accessibility() {
  // The static's initialiser runs once, so later strips do not install the factory again.
  static const bool installed = (QAccessible::installFactory(scrollbar_factory), true);
  (void)installed;
}

void send_scrollbar_value_event(ScrollbarStrip* strip) {
  QAccessibleValueChangeEvent event(strip, static_cast<double>(strip->list_state().scroll_offset()));
  QAccessible::updateAccessibility(&event);
}

}  // namespace orvo::scrollbar
