#pragma once
// The shared button binding: any widget becomes a button whose one handler
// runs on a left click and on the kit's activate action. The widget declares
// the key context "Button"; the handler and what it captures live in one
// shared cell that both listeners hold, so it lives as long as the widget.
// A click is not stopped (it goes on as Qt delivers it); the activate action
// is taken in the bubble phase and goes no further out. Return, Enter and
// Space on the focused button run the activate half too, and the focused
// button draws the kit's focus ring (framework/focus_ring.h) unless it
// draws its focus itself.

#include <functional>
#include <string>
#include <string_view>
#include <typeindex>

#include <QPointF>
#include <QRect>

class QWidget;

namespace orvo::ui {

// How the button was worked: a click (its position in the button and the
// button's bounds) or the activate action, which has no pointer and empty
// bounds.
struct ButtonPress {
  bool from_keyboard = false;
  QPointF position;
  QRect bounds;
};

using ButtonHandler = std::function<void(const ButtonPress&)>;

inline constexpr const char* kButtonContext = "Button";

// The activate half alone, for a button that handles its clicks itself:
// declares "Button" and runs `on_activate` for the action, stopping it.
void bind_activation(QWidget* button, std::type_index activate, std::function<void()> on_activate);

// Binds `handler` to `button` for left clicks and for actions of type
// `activate` (the kit's button::ActivateButton) dispatched to it.
void bind_button(QWidget* button, std::type_index activate, ButtonHandler handler);
template <class Activate>
void bind_button(QWidget* button, ButtonHandler handler) {
  bind_button(button, typeid(Activate), std::move(handler));
}

// Buttons with a behaviour of their own, found by key: whichever view draws
// a button carrying the key gets the behaviour registered under it. The
// look-up happens at each press, so a behaviour registered later still
// reaches buttons drawn earlier; a key with none does nothing. UI thread.
void register_button_behaviour(std::string key, std::function<void()> behaviour);
void bind_button_key(QWidget* button, std::type_index activate, std::string key);
template <class Activate>
void bind_button_key(QWidget* button, std::string key) {
  bind_button_key(button, typeid(Activate), std::move(key));
}
// Runs the behaviour registered under `key`; false when there is none.
bool run_button_behaviour(std::string_view key);

}  // namespace orvo::ui
