#pragma once
// Action dispatch over the widget tree. A widget may declare a key context
// and register action listeners. A key press on the focused widget is
// resolved in the keymap against the contexts of the widget and its
// ancestors, and the action bubbles from the focused widget outwards to the
// listeners of its type: the first listener that does not ask to propagate
// stops it. Qt's own shortcuts are not used for this, because nested ones
// cancel each other.

#include <functional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/action.h"
#include "framework/keymap.h"

class QKeyEvent;
class QWidget;

namespace orvo::ui {

void set_key_context(QWidget* widget, std::string_view context);
std::string key_context(const QWidget* widget);
// The contexts from the window down to `focused` (empty entries kept out).
std::vector<std::string> context_stack(const QWidget* focused);

class ActionContext {
 public:
  // Lets the action go on to the next listener and the ancestors.
  void propagate() { propagate_ = true; }
  bool propagating() const { return propagate_; }
  void reset() { propagate_ = false; }

 private:
  bool propagate_ = false;
};

using ActionHandler = std::function<void(const Action&, ActionContext&)>;

// Registers a listener on `widget` for actions of `type` (bubble phase).
void on_action(QWidget* widget, std::type_index type, ActionHandler handler);
template <class A>
void on_action(QWidget* widget, std::function<void(const A&, ActionContext&)> handler) {
  on_action(widget, typeid(A),
            [h = std::move(handler)](const Action& a, ActionContext& cx) { h(static_cast<const A&>(a), cx); });
}
template <class A>
void on_action(QWidget* widget, std::function<void()> handler) {
  on_action(widget, typeid(A), [h = std::move(handler)](const Action&, ActionContext&) { h(); });
}

// Dispatches `action` from `from` outwards; true when a listener took it.
bool dispatch_action(QWidget* from, const Action& action);
// Whether some listener on `from` or an ancestor handles `type`.
bool has_listener(const QWidget* from, std::type_index type);

// A button's own keys: Return, Enter and Space on the focused `widget` run
// `activate` before the keymap is asked, as a focused button is what they
// are pressed for (an enclosing context's "enter" would take them
// otherwise). Auto-repeats are swallowed. The kit's button bindings set it.
void set_activation_keys(QWidget* widget, std::function<void()> activate);
bool has_activation_keys(const QWidget* widget);

// Resolves and dispatches a key press on `focused` (a button's own keys
// first); true when handled.
bool dispatch_key(QWidget* focused, const QKeyEvent& event, const Keymap& keymap = Keymap::global());

// Installs (once) the application-wide key filter that dispatches key
// presses on the focused widget through the global keymap.
void install_key_dispatch();

}  // namespace orvo::ui
