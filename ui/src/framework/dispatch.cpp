/*
 * Routes keys from the focused widget to the listeners on it and its ancestors. An
 * application-wide filter claims the keys it can use during ShortcutOverride, then hands the key
 * press to dispatch_key, which tries the widget's own activation first and the keymap second; a
 * resolved action goes on to dispatch_action. Listeners and activations sit in two tables keyed by
 * widget address, and a widget's entries are erased when it is destroyed.
 */
#include "framework/dispatch.h"

#include <algorithm>
#include <unordered_map>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "framework/effects.h"
#include "framework/keyboard_hold.h"

namespace orvo::ui {
namespace {

constexpr const char* kContextProperty = "orvo_key_context";

struct Listener {
  std::type_index type;
  ActionHandler handler;
};

std::unordered_map<const QWidget*, std::vector<Listener>>& listeners() {
  static std::unordered_map<const QWidget*, std::vector<Listener>> map;
  return map;
}

std::unordered_map<const QWidget*, std::function<void()>>& activations() {
  static std::unordered_map<const QWidget*, std::function<void()>> map;
  return map;
}

bool activation_key(const QKeyEvent& e) {
  // Keypad Enter carries the keypad modifier, so that one is masked out; Shift+Enter keeps its
  // modifier, fails the test and is left to the keymap.
  const auto mods = e.modifiers() & ~Qt::KeypadModifier;
  if (mods != Qt::NoModifier) return false;
  return e.key() == Qt::Key_Return || e.key() == Qt::Key_Enter || e.key() == Qt::Key_Space;
}

class KeyDispatcher : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* obj, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    // An application filter sees events for objects of other kinds too, and the cast below holds
    // only for widgets.
    if (!obj->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(obj);
    // Qt hands an ignored key event on to the parents: act only on the first
    // receiver, the focused widget (or the window when nothing has focus).
    auto* focus = QApplication::focusWidget();
    if (focus ? w != focus : !w->isWindow()) return false;
    auto* ke = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
      if (activation_key(*ke) && activations().contains(w)) {
        // Accepting the override makes Qt skip its shortcut matching and deliver the key as a
        // KeyPress, which comes back through this filter.
        ke->accept();
        return true;
      }
      // Keys the keymap will handle must arrive as key presses.
      auto ks = Keystroke::from_event(*ke);
      if (ks.key.empty()) return false;
      auto* b = Keymap::global().resolve(ks, context_stack(w));
      // A binding nobody within reach listens for is not claimed, so Qt's own shortcuts can still
      // use the key.
      if (b && has_listener(w, b->action->type())) {
        ke->accept();
        return true;
      }
      return false;
    }
    // True ends the event here; false lets the widget receive the key as usual.
    return dispatch_key(w, *ke);
  }
};

}  // namespace

void set_key_context(QWidget* widget, std::string_view context) {
  widget->setProperty(kContextProperty, QString::fromUtf8(context.data(), static_cast<qsizetype>(context.size())));
}

std::string key_context(const QWidget* widget) {
  return widget->property(kContextProperty).toString().toStdString();
}

std::vector<std::string> context_stack(const QWidget* focused) {
  std::vector<std::string> stack;
  for (auto* w = focused; w; w = w->parentWidget()) {
    auto c = key_context(w);
    if (!c.empty()) stack.push_back(std::move(c));
    // A dialog can have a parent widget in another window; stopping after the window's own context
    // keeps that parent's contexts out.
    if (w->isWindow()) break;
  }
  std::reverse(stack.begin(), stack.end());
  return stack;
}

void on_action(QWidget* widget, std::type_index type, ActionHandler handler) {
  auto& map = listeners();
  auto [it, inserted] = map.try_emplace(widget);
  // Connected once per widget, as one erase drops its whole list. Without it a new widget at the
  // same address would inherit stale listeners.
  if (inserted) {
    QObject::connect(widget, &QObject::destroyed, [widget] { listeners().erase(widget); });
  }
  it->second.push_back(Listener{type, std::move(handler)});
}

void set_activation_keys(QWidget* widget, std::function<void()> activate) {
  auto [it, inserted] = activations().insert_or_assign(widget, std::move(activate));
  if (inserted) {
    QObject::connect(widget, &QObject::destroyed, [widget] { activations().erase(widget); });
  }
}

bool has_activation_keys(const QWidget* widget) { return activations().contains(widget); }

// The widgets an action of `type` from `from` may reach, innermost first:
// past a layer that holds the keyboard only the types it lets out go on.
template <class F>
void for_each_reached(const QWidget* from, std::type_index type, F each) {
  for (auto* w = from; w; w = w->parentWidget()) {
    if (!each(w)) return;
    if (w->isWindow()) return;
    // Checked after `each`, so a holding layer's own listeners are still reached; only its
    // ancestors are cut off.
    if (holding_layer(w) == w && !lets_out(w, type)) return;
  }
}

bool has_listener(const QWidget* from, std::type_index type) {
  auto& map = listeners();
  bool found = false;
  for_each_reached(from, type, [&](const QWidget* w) {
    if (auto it = map.find(w); it != map.end()) {
      for (auto& l : it->second) {
        if (l.type == type) found = true;
      }
    }
    return !found;
  });
  return found;
}

bool dispatch_action(QWidget* from, const Action& action) {
  const auto type = action.type();
  // Collected first: a handler may destroy widgets on the way.
  std::vector<ActionHandler> chain;
  for_each_reached(from, type, [&](const QWidget* w) {
    if (auto it = listeners().find(w); it != listeners().end()) {
      for (auto& l : it->second) {
        if (l.type == type) chain.push_back(l.handler);
      }
    }
    return true;
  });
  UpdateScope scope;
  for (auto& h : chain) {
    // Fresh for each handler, so one that asks to propagate does not decide for the next: if the
    // first propagates and the second does not, the action stops at the second.
    ActionContext cx;
    h(action, cx);
    if (!cx.propagating()) return true;
  }
  // Also the result when listeners ran but each asked to propagate, so false does not mean that
  // nothing happened.
  return false;
}

bool dispatch_key(QWidget* focused, const QKeyEvent& event, const Keymap& keymap) {
  if (activation_key(event)) {
    if (auto it = activations().find(focused); it != activations().end()) {
      if (!event.isAutoRepeat()) {
        auto run = it->second;  // a copy: the press may delete the button
        run();
      }
      // Repeats end here too: holding Enter runs the button once, and the later events do not fall
      // through to the keymap.
      return true;
    }
  }
  auto ks = Keystroke::from_event(event);
  if (ks.key.empty()) return false;
  auto* b = keymap.resolve(ks, context_stack(focused));
  if (!b) return false;
  return dispatch_action(focused, *b->action);
}

void install_key_dispatch() {
  static KeyDispatcher* dispatcher = nullptr;
  // Without an application the pointer stays null, so a later call can still install the filter.
  if (dispatcher || !qApp) return;
  dispatcher = new KeyDispatcher(qApp);
  qApp->installEventFilter(dispatcher);
}

}  // namespace orvo::ui
