#include "framework/button.h"

#include <memory>

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

#include "framework/dispatch.h"
#include "framework/effects.h"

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
        pressed_ = false;
        if (w->rect().contains(me->position().toPoint())) {
          // Copied: the handler may destroy the button and with it the cell.
          auto cell = cell_;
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

}  // namespace

void bind_activation(QWidget* button, std::type_index activate, std::function<void()> on_activate) {
  set_key_context(button, kButtonContext);
  // Not asking to propagate stops the action here, in the bubble phase.
  on_action(button, activate, [fn = std::move(on_activate)](const Action&, ActionContext&) { fn(); });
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
