/*
 * Tells assistive tools what the kit's self-painted widgets are, through one interface factory
 * registered with Qt. The factory looks first for a role that a view attached to the widget, then
 * at the class name it was asked about, and wraps the widget in a matching QAccessibleWidget
 * subclass. Attached roles are functions kept in per-role maps keyed by the widget, and the
 * interfaces look them up again at each question, so answers follow the current state. Presses go
 * the other way: doAction checks that the action applies, then runs the stored function, the
 * widget's own press or the activate action. Alerts are the exception, marked by a dynamic
 * property and announced by an event filter.
 */
#include "components/accessible.h"

#include <unordered_map>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>

#include "components/button.h"
#include "components/fitted_text.h"
#include "components/icon_widgets.h"
#include "components/tooltip.h"
#include "framework/button.h"
#include "framework/dispatch.h"
#include "framework/effects.h"
#include "text_input/actions.h"

namespace orvo::components {
namespace {

// Set by set_alert_role and read by components_factory, so both must use this one key.
const char* const kAlertProperty = "orvo_accessible_alert";

struct ProgressRole {
  // Must hold a callable: currentValue calls it untested, and an empty std::function would throw.
  std::function<double()> percent;
  // May be empty; the value text then comes from QAccessibleWidget.
  std::function<QString()> value_text;
};

struct ButtonRole {
  std::function<bool()> pressable;
  std::function<void()> press;
};

// Kept beside the widgets, dropped with them.
template <class Role>
std::unordered_map<const QObject*, Role>& roles() {
  // Allocated once per role type and never deleted, so a widget destroyed during program exit can
  // still erase its entry. A plain static map might already be gone by then.
  static auto* map = new std::unordered_map<const QObject*, Role>();
  return *map;
}

template <class Role>
void keep_role(QWidget* widget, Role role) {
  // A second role of the same type replaces the first. The destroyed connection is made only for a
  // new entry, so repeated calls don't pile up connections.
  auto [it, inserted] = roles<Role>().insert_or_assign(widget, std::move(role));
  if (inserted) QObject::connect(widget, &QObject::destroyed, [widget] { roles<Role>().erase(widget); });
}

// The pointer goes into the map: it stays good while other widgets are added, but not once this
// widget's entry is erased. Use it at once and don't store it.
template <class Role>
const Role* role_of(const QObject* object) {
  auto it = roles<Role>().find(object);
  return it == roles<Role>().end() ? nullptr : &it->second;
}

class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProgressAccessible(QWidget* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters because the result is a void pointer: the value interface is the second
    // base and sits at another address than `this`, which Qt could not correct for.
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    const ProgressRole* r = role_of<ProgressRole>(widget());
    if (t == QAccessible::Value && r && r->value_text) return r->value_text();
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override {
    const ProgressRole* r = role_of<ProgressRole>(widget());
    // Answers 0 when the widget has no role entry.
    return r ? r->percent() : 0.0;
  }
  // The bar is read-only to assistive tools, so a value they send is dropped.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 100.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.0; }
};

// Role and actions are worked out at each question. The same interface object therefore turns from
// client to button and back as `pressable` changes its answer.
class RoleButtonAccessible : public QAccessibleWidget {
 public:
  explicit RoleButtonAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Client) {}
  bool pressable() const {
    const ButtonRole* r = role_of<ButtonRole>(widget());
    return r && r->pressable && r->pressable();
  }
  QAccessible::Role role() const override { return pressable() ? QAccessible::Button : QAccessible::Client; }
  QStringList actionNames() const override {
    QStringList names;
    if (pressable() && widget()->isEnabled()) names << pressAction();
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name != pressAction()) {
      QAccessibleWidget::doAction(name);
      return;
    }
    // The press is checked again when it is asked for, since the widget may have been disabled
    // after the tool read the list. Passing this check also means that a role entry exists, so `r`
    // below is not null.
    if (!actionNames().contains(name)) return;
    const ButtonRole* r = role_of<ButtonRole>(widget());
    // Deleting the widget erases its map entry, and with it the function that would still be
    // running.
    auto run = r->press;  // a copy: the press may delete the widget
    ui::UpdateScope scope;
    run();
  }
};

class IconButtonAccessible : public QAccessibleWidget {
 public:
  explicit IconButtonAccessible(IconButtonWidget* button) : QAccessibleWidget(button, QAccessible::Button) {}

  IconButtonWidget* button() const { return static_cast<IconButtonWidget*>(widget()); }

  QString text(QAccessible::Text t) const override {
    // Name and description fall back to the label separately: giving the button an accessible name
    // leaves the description reading the label.
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return button()->label();
    if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty()) return button()->label();
    return QAccessibleWidget::text(t);
  }

  QStringList actionNames() const override {
    QStringList names;
    if (button()->pressable() && widget()->isEnabled()) names << pressAction();
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      // A press that is not offered just now ends here and is not handed to the base class.
      if (!actionNames().contains(name)) return;
      ui::UpdateScope scope;
      button()->press();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

// The kit's buttons, switch and picker: a push button named by its label (a
// check box for the switch, checkable and checked while on); disabled, it is
// not focusable and offers nothing to do.
class ButtonAccessible : public QAccessibleWidget {
 public:
  explicit ButtonAccessible(Button* button)
      : QAccessibleWidget(button, qobject_cast<Switch*>(button) ? QAccessible::CheckBox : QAccessible::Button) {}

  Button* button() const { return static_cast<Button*>(widget()); }
  Switch* as_switch() const { return qobject_cast<Switch*>(widget()); }
  // A button without a handler is never usable, even while enabled, so it offers no press.
  bool usable() const { return button()->pressable() && widget()->isEnabled(); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return button()->label();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (!widget()->isEnabled()) {
      s.disabled = true;
      s.focusable = false;
    }
    if (Switch* sw = as_switch()) {
      s.checkable = true;
      s.checked = sw->checked();
    }
    return s;
  }
  QStringList actionNames() const override {
    QStringList names;
    if (usable()) names << (as_switch() ? toggleAction() : pressAction());
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    // A switch lists only Toggle but accepts Press as well. Toggle on a plain button goes to the
    // base class.
    if (name == pressAction() || (name == toggleAction() && as_switch())) {
      // No UpdateScope here, because Button::press opens its own.
      if (usable()) button()->press();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

class FittedTextAccessible : public QAccessibleWidget {
 public:
  explicit FittedTextAccessible(text_fit::FittedText* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      const std::string& full = static_cast<text_fit::FittedText*>(widget())->text();
      // The byte length is passed along, so the text is not cut at an embedded zero byte.
      return QString::fromUtf8(full.data(), static_cast<qsizetype>(full.size()));
    }
    return QAccessibleWidget::text(t);
  }
};

// A plain widget that ui::bind_button made a button: pressed as its
// activate action presses it.
class BoundButtonAccessible : public QAccessibleWidget {
 public:
  explicit BoundButtonAccessible(QWidget* button) : QAccessibleWidget(button, QAccessible::Button) {}

  // Press comes first, ahead of what the base class offers.
  QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      ui::UpdateScope scope;
      ui::dispatch_action(widget(), button::ActivateButton{});
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

class TooltipAccessible : public QAccessibleWidget {
 public:
  explicit TooltipAccessible(Tooltip* tip) : QAccessibleWidget(tip, QAccessible::ToolTip) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return static_cast<Tooltip*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

// Announces its alert each time it shows.
class AlertAnnouncer : public QObject {
 public:
  // Being a child of the alert, the announcer is deleted with it and needs no other owner.
  explicit AlertAnnouncer(QWidget* alert) : QObject(alert) { alert->installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && QAccessible::isActive()) {
      QAccessibleEvent alert(watched, QAccessible::Alert);
      QAccessible::updateAccessibility(&alert);
    }
    // False lets the Show event go on to the widget; the filter only listens.
    return false;
  }
};

template <class W>
bool is(const QString& class_name) {
  // For a class with its own Q_OBJECT, className() includes the namespaces, so a class of the same
  // short name elsewhere doesn't match.
  return class_name == QLatin1StringView(W::staticMetaObject.className());
}

// Qt asks with the object's own class name first and then with those of its base classes, so a
// subclass of Button without an entry here is still served when "Button" comes up.
QAccessibleInterface* components_factory(const QString& class_name, QObject* object) {
  if (object->isWidgetType()) {
    auto* w = static_cast<QWidget*>(object);
    // Attached roles come before the class checks: a kit Button given a progress role is read as a
    // progress bar.
    if (role_of<ProgressRole>(object)) return new ProgressAccessible(w);
    if (role_of<ButtonRole>(object)) return new RoleButtonAccessible(w);
  }
  if (is<Button>(class_name) || is<Switch>(class_name) || is<PickerButton>(class_name)) {
    if (auto* b = qobject_cast<Button*>(object)) return new ButtonAccessible(b);
  } else if (is<IconButtonWidget>(class_name)) {
    if (auto* b = qobject_cast<IconButtonWidget*>(object)) return new IconButtonAccessible(b);
  } else if (is<text_fit::FittedText>(class_name)) {
    if (auto* f = qobject_cast<text_fit::FittedText*>(object)) return new FittedTextAccessible(f);
  } else if (is<Tooltip>(class_name)) {
    if (auto* t = qobject_cast<Tooltip*>(object)) return new TooltipAccessible(t);
  } else if (class_name == QLatin1StringView("QWidget") && object->property(kAlertProperty).toBool()) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
  } else if ((class_name == QLatin1StringView("QWidget") || class_name == QLatin1StringView("QLabel")) &&
             object->isWidgetType() && ui::key_context(static_cast<QWidget*>(object)) == ui::kButtonContext) {
    return new BoundButtonAccessible(static_cast<QWidget*>(object));
  }
  // Null declines this class name and leaves Qt to try other factories and the base class names.
  return nullptr;
}

}  // namespace

void install_components_accessibility() {
  // The static initialiser runs once however often this is called; the comma expression only gives
  // it a value to store.
  static const bool installed = (QAccessible::installFactory(components_factory), true);
  (void)installed;
}

void set_progress_role(QWidget* widget, std::function<double()> percent, std::function<QString()> value_text) {
  install_components_accessibility();
  // Calling this again swaps the functions, and an interface already made uses the new ones from
  // its next question on.
  keep_role(widget, ProgressRole{std::move(percent), std::move(value_text)});
}

void set_button_role(QWidget* widget, std::function<bool()> pressable, std::function<void()> press) {
  install_components_accessibility();
  keep_role(widget, ButtonRole{std::move(pressable), std::move(press)});
}

void set_alert_role(QWidget* widget) {
  install_components_accessibility();
  widget->setProperty(kAlertProperty, true);
  // Call this once per widget: each call adds an announcer, and each announcer sends its own
  // alert.
  new AlertAnnouncer(widget);
}

}  // namespace orvo::components
