#pragma once
// Layers that hold the keyboard: a modal layer drawn inside a window (a
// dialog over the dimmed content, a wizard, a popup) keeps the keyboard to
// itself for as long as it is shown.
// - Tab and Shift+Tab go round the layer's own stops and never leave it.
// - The focus cannot leave it for the window behind: a widget behind that
//   takes the focus (from code) gives it back to the layer once the event
//   that moved it is over, and a key pressed on it meanwhile only brings
//   the focus back (Escape, which only ever closes, goes on to the layer).
// - Actions resolved from a key inside the layer reach the layer's own
//   listeners; past the layer only the action types it lets out go on (a
//   dialog whose Return and Escape are the enclosing view's bindings lets
//   those two out), so nothing behind acts on a key.
// - When the layer hides or goes, the focus goes back to the control that
//   had it when the layer was held, unless the closing handed it on to a
//   control of its own choice (one outside the layer that is not merely one
//   of the layer's ancestors).
// Layers may stack (a popup over a dialog): the newest shown one of a
// window holds it. A layer held while another one's control had the focus
// hands that control's place on when the older layer goes first.

#include <typeindex>
#include <vector>

class QWidget;

namespace orvo::ui {

// Holds the keyboard for `layer` for its life; `let_out` lists the action
// types that may go on to listeners outside it. The control focused now
// (when outside the layer) gets the focus back when the layer closes. UI
// thread.
void hold_keyboard(QWidget* layer, std::vector<std::type_index> let_out = {});

// The innermost held layer `widget` is inside (or is), or null.
QWidget* holding_layer(const QWidget* widget);
// The shown layer that holds the keyboard of `window` now, or null.
QWidget* keyboard_holder(const QWidget* window);
// Whether an action of `type` dispatched from inside `layer` may reach
// listeners outside it.
bool lets_out(const QWidget* layer, std::type_index type);

// The layer's keyboard stops (enabled, shown, taking Tab focus), in Tab
// order.
std::vector<QWidget*> keyboard_stops(const QWidget* layer);

}  // namespace orvo::ui
