/*
 * Wires a widget's left clicks, its activate action and its activation keys to one handler.
 * bind_button puts the handler in a shared cell, gives clicks to an event filter and leaves the
 * keyboard half to bind_activation; bind_button_key instead looks a behaviour up in a process-wide
 * table when pressed. Each path runs inside an UpdateScope, so effects the handler queues wait
 * until it has returned.
 */
#include "framework/button.h"

#include <map>
#include <memory>

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

#include "framework/dispatch.h"
#include "framework/effects.h"
#include "framework/focus_ring.h"

namespace orvo::ui {
namespace {

// A click is a left press and a left release over the same button.
class ClickFilter : public QObject {
 public:
  ClickFilter(QWidget* button, std::shared_ptr<ButtonHandler> cell) : QObject(button), cell_(std::move(cell)) {}

  bool eventFilter(QObject* obj, QEvent* event) override {
    auto* w = static_cast<QWidget*>(obj);
    if (event->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton) pressed_ = true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton && pressed_) {
        // Cleared before the bounds test: a press released outside, say at x = 90 on a button 80
        // wide, gives no click and leaves nothing armed for a later release.
        pressed_ = false;
        if (w->rect().contains(me->position().toPoint())) {
          // Copied: the handler may destroy the button and with it the cell.
          auto cell = cell_;
          // Declared after `cell`, so it ends first: the effects it flushes run while the handler
          // is still held.
          UpdateScope scope;
          (*cell)(ButtonPress{false, me->position(), w->rect()});
        }
      }
    }
    return false;
  }

 private:
  std::shared_ptr<ButtonHandler> cell_;
  bool pressed_ = false;
};

std::map<std::string, std::function<void()>, std::less<>>& behaviours() {
  // Never deleted, so the table stays usable while other statics are destroyed at exit.
  static auto* table = new std::map<std::string, std::function<void()>, std::less<>>();
  return *table;
}

}  // namespace

void register_button_behaviour(std::string key, std::function<void()> behaviour) {
  behaviours()[std::move(key)] = std::move(behaviour);
}

bool run_button_behaviour(std::string_view key) {
  auto it = behaviours().find(key);
  // An empty function counts as no behaviour, since calling it would throw.
  if (it == behaviours().end() || !it->second) return false;
  auto run = it->second;  // a copy: the behaviour may register again
  run();
  return true;
}

void bind_button_key(QWidget* button, std::type_index activate, std::string key) {
  bind_button(button, activate, [key = std::move(key)](const ButtonPress&) { run_button_behaviour(key); });
}

void bind_activation(QWidget* button, std::type_index activate, std::function<void()> on_activate) {
  set_key_context(button, kButtonContext);
  draw_focus_ring(button);
  auto cell = std::make_shared<std::function<void()>>(std::move(on_activate));
  // Not asking to propagate stops the action here, in the bubble phase.
  on_action(button, activate, [cell](const Action&, ActionContext&) {
    auto keep = cell;
    (*keep)();
  });
  set_activation_keys(button, [cell] {
    auto keep = cell;
    // dispatch_key calls this directly, not through dispatch_action, so no scope is opened for it
    // there.
    UpdateScope scope;
    (*keep)();
  });
}

void bind_button(QWidget* button, std::type_index activate, ButtonHandler handler) {
  auto cell = std::make_shared<ButtonHandler>(std::move(handler));
  button->installEventFilter(new ClickFilter(button, cell));
  bind_activation(button, activate, [cell] {
    auto keep = cell;
    (*keep)(ButtonPress{true, {}, {}});
  });
}

}  // namespace orvo::ui
