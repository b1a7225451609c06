#pragma once
// The overlay host of a window: toasts, popups and panels drawn above the
// window's content. Overlays are child widgets of the window, kept on top
// and placed again when the window resizes.
// - Toasts stack at the bottom centre and close themselves after their
//   duration (timers from ui::timers(), so tests control them).
// - A popup opens at an anchor point, kept inside the window; a press
//   outside it or Escape closes it, then its on_dismiss runs. A popup may
//   also be built and placed by its view, over a backdrop of its own that
//   takes the pointer; the host then leaves the pointer to that backdrop
//   and the widgets to the view, and forgets the popup when the view hides
//   it.
// - Every popup holds the keyboard while open (framework/keyboard_hold.h):
//   it takes the focus itself, Up and Down (Home and End) move it through
//   the popup's rows (its keyboard stops, wrapping round), Return or Space
//   chooses the focused row (rows are the kit's buttons), and Escape goes
//   to the keymap when a binding takes it from there, else closes the
//   popup. Closing gives the focus back to the control that opened it.
// - A panel is docked to one edge with a given extent.
// The host owns each overlay widget until it is closed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <typeindex>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "framework/timers.h"

class QKeyEvent;

namespace orvo::ui {

using OverlayId = std::uint64_t;

class OverlayHost : public QObject {
  Q_OBJECT
 public:
  enum class Kind { Toast, Popup, Panel };

  // The host of `window` (created on first use); `widget` may be any widget
  // inside the window.
  static OverlayHost* of(QWidget* widget);

  OverlayId show_toast(QWidget* toast, std::chrono::milliseconds duration);
  OverlayId show_popup(QWidget* popup, QPoint anchor, std::function<void()> on_dismiss = {});
  // A popup its view built and placed inside `layer` (its backdrop, which
  // may be `popup` itself), both shown; `let_out` lists the action types
  // that keys in it may still send past the layer (framework/keyboard_hold.h).
  OverlayId show_popup(QWidget* popup, QWidget* layer, std::function<void()> on_dismiss,
                       std::vector<std::type_index> let_out = {});
  OverlayId show_panel(QWidget* panel, Qt::Edge edge, int extent);
  void close(OverlayId id);
  void close_all(Kind kind);
  bool is_open(OverlayId id) const;
  std::size_t count(Kind kind) const;

  static constexpr int kMargin = 12;
  static constexpr int kToastGap = 8;

 protected:
  bool eventFilter(QObject* obj, QEvent* event) override;

 private:
  explicit OverlayHost(QWidget* window);
  struct Overlay {
    OverlayId id;
    Kind kind;
    QPointer<QWidget> widget;
    QPoint anchor;
    Qt::Edge edge = Qt::TopEdge;
    int extent = 0;
    std::function<void()> on_dismiss;
    TimerHandle timer;
    QPointer<QWidget> layer;  // a popup placed by its view: its backdrop
  };
  OverlayId add(Overlay overlay);
  void relayout();
  void dismiss_popups(bool placed_here_only = false);
  const Overlay* popup_holding(const QWidget* widget) const;
  void give_keyboard(QWidget* popup, QWidget* layer, std::vector<std::type_index> let_out);
  bool popup_key(QWidget* focus, QKeyEvent* event);

  QWidget* window_;
  quint64 last_press_time_ = 0;
  QPointF last_press_pos_;
  QPointer<QWidget> last_target_;
  OverlayId next_id_ = 1;
  std::vector<Overlay> overlays_;
};

}  // namespace orvo::ui
