/*
 * Keeps a window's overlays in a list ordered by opening, and places, stacks and closes them from
 * it. The host filters events of its window for resizes, and those of the whole application once a
 * popup has been shown, to catch presses, keys and hiding. Overlays with a layer are only tracked:
 * their geometry, stacking and removal stay with their view. Closing takes the record off the list
 * before anything else runs, so callbacks may open or close overlays themselves.
 */
#include "framework/overlay.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "framework/dispatch.h"
#include "framework/keyboard_hold.h"

namespace orvo::ui {

// Finds the host by the object name its constructor sets, among the window's direct children only,
// so each window gets its own. The window is the parent of a new host and deletes it.
OverlayHost* OverlayHost::of(QWidget* widget) {
  auto* window = widget->window();
  if (auto* host = window->findChild<OverlayHost*>("overlay-host", Qt::FindDirectChildrenOnly)) return host;
  return new OverlayHost(window);
}

OverlayHost::OverlayHost(QWidget* window) : QObject(window), window_(window) {
  setObjectName("overlay-host");
  window_->installEventFilter(this);
}

OverlayId OverlayHost::add(Overlay overlay) {
  overlay.id = next_id_++;
  auto* w = overlay.widget.data();
  w->setParent(window_);
  // setParent() hides a widget, so showing it has to come after.
  w->show();
  w->raise();
  overlays_.push_back(std::move(overlay));
  relayout();
  return overlays_.back().id;
}

OverlayId OverlayHost::show_toast(QWidget* toast, std::chrono::milliseconds duration) {
  Overlay o{0, Kind::Toast, toast, {}, Qt::TopEdge, 0, {}, {}, {}};
  const OverlayId id = add(std::move(o));
  // The timer can fire after the window and its host are gone, so the callback holds a guarded
  // pointer.
  QPointer<OverlayHost> self(this);
  overlays_.back().timer = timers().start(duration, [self, id] {
    if (self) self->close(id);
    return false;
  });
  return id;
}

OverlayId OverlayHost::show_popup(QWidget* popup, QPoint anchor, std::function<void()> on_dismiss) {
  // Presses anywhere in the application may dismiss it.
  qApp->installEventFilter(this);
  const OverlayId id = add(Overlay{0, Kind::Popup, popup, anchor, Qt::TopEdge, 0, std::move(on_dismiss), {}, {}});
  give_keyboard(popup, popup, {});
  return id;
}

OverlayId OverlayHost::show_popup(QWidget* popup, QWidget* layer, std::function<void()> on_dismiss,
                                  std::vector<std::type_index> let_out) {
  // Its keys and its hiding pass through the host.
  qApp->installEventFilter(this);
  // Unlike add(), this neither reparents nor lays out the widget. The non-null layer marks the
  // popup as its view's in relayout(), close() and eventFilter().
  Overlay o{next_id_++, Kind::Popup, popup, {}, Qt::TopEdge, 0, std::move(on_dismiss), {}, layer};
  overlays_.push_back(std::move(o));
  const OverlayId id = overlays_.back().id;
  give_keyboard(popup, layer, std::move(let_out));
  return id;
}

void OverlayHost::give_keyboard(QWidget* popup, QWidget* layer, std::vector<std::type_index> let_out) {
  hold_keyboard(layer, std::move(let_out));
  // The popup itself takes the focus, no row yet: a pointer that opened it
  // finds nothing marked, a key goes on from there.
  if (popup->focusPolicy() == Qt::NoFocus) popup->setFocusPolicy(Qt::ClickFocus);
  popup->setFocus(Qt::PopupFocusReason);
}

// Searches from the newest, so the popup opened last wins when several contain the widget. A press
// on the layer counts as inside. The pointer returned is valid only until overlays_ changes.
const OverlayHost::Overlay* OverlayHost::popup_holding(const QWidget* widget) const {
  if (!widget) return nullptr;
  for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it) {
    if (it->kind != Kind::Popup || !it->widget) continue;
    QWidget* root = it->layer ? it->layer.data() : it->widget.data();
    if (widget == root || root->isAncestorOf(widget)) return &*it;
  }
  return nullptr;
}

bool OverlayHost::popup_key(QWidget* focus, QKeyEvent* event) {
  const Overlay* open = popup_holding(focus);
  if (!open) return false;
  // Arrow keys can carry the keypad modifier on some platforms, which must not make them count as
  // modified.
  const auto mods = event->modifiers() & ~Qt::KeypadModifier;
  const int key = event->key();
  if (key == Qt::Key_Escape) {
    // Only a plain Escape is offered to the keymap. With modifiers, or when no binding takes it,
    // every open popup closes.
    if (mods == Qt::NoModifier && dispatch_key(focus, *event)) return true;
    dismiss_popups();
    return true;
  }
  if (mods != Qt::NoModifier) return false;
  if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home && key != Qt::Key_End) return false;
  const std::vector<QWidget*> rows = keyboard_stops(open->widget);
  // The key is still consumed when there are no rows, so it does not act on anything behind the
  // popup.
  if (rows.empty()) return true;
  const auto at = std::find(rows.begin(), rows.end(), focus);
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(rows.size());
  std::ptrdiff_t next = 0;
  if (key == Qt::Key_Home) {
    next = 0;
  } else if (key == Qt::Key_End) {
    next = n - 1;
  } else if (at == rows.end()) {
    // The focus is on no row, as right after opening: Down enters at the first row and Up at the
    // last.
    next = key == Qt::Key_Down ? 0 : n - 1;
  } else {
    const std::ptrdiff_t i = at - rows.begin();
    // Adding n - 1 instead of subtracting 1 keeps the remainder from going negative: with four
    // rows, Up from 0 gives 3 and Down from 3 gives 0.
    next = key == Qt::Key_Down ? (i + 1) % n : (i + n - 1) % n;
  }
  rows[static_cast<std::size_t>(next)]->setFocus(key == Qt::Key_Up ? Qt::BacktabFocusReason : Qt::TabFocusReason);
  return true;
}

OverlayId OverlayHost::show_panel(QWidget* panel, Qt::Edge edge, int extent) {
  return add(Overlay{0, Kind::Panel, panel, {}, edge, extent, {}, {}, {}});
}

void OverlayHost::close(OverlayId id) {
  auto it = std::find_if(overlays_.begin(), overlays_.end(), [id](const Overlay& o) { return o.id == id; });
  if (it == overlays_.end()) return;
  // Taken out first, so a second close of the same id during the steps below finds nothing.
  // on_dismiss runs last, when the list and layout are already settled.
  Overlay o = std::move(*it);
  overlays_.erase(it);
  // A popup its view placed is the view's to remove.
  if (o.widget && !o.layer) {
    o.widget->hide();
    o.widget->deleteLater();
  }
  relayout();
  if (o.on_dismiss) o.on_dismiss();
}

void OverlayHost::close_all(Kind kind) {
  // Ids are gathered first because close() erases from the list, and its callback may change it
  // further. An id already gone by then is ignored.
  std::vector<OverlayId> ids;
  for (auto& o : overlays_) {
    if (o.kind == kind) ids.push_back(o.id);
  }
  for (auto id : ids) close(id);
}

bool OverlayHost::is_open(OverlayId id) const {
  return std::any_of(overlays_.begin(), overlays_.end(), [id](const Overlay& o) { return o.id == id; });
}

std::size_t OverlayHost::count(Kind kind) const {
  return static_cast<std::size_t>(
      std::count_if(overlays_.begin(), overlays_.end(), [kind](const Overlay& o) { return o.kind == kind; }));
}

void OverlayHost::relayout() {
  // Drops overlays whose widget was deleted elsewhere, without running on_dismiss. The loops below
  // rely on the remaining pointers being non-null.
  std::erase_if(overlays_, [](const Overlay& o) { return !o.widget; });
  const QRect area = window_->rect();
  int toast_bottom = area.bottom() - kMargin;
  // Newest toast at the bottom, older ones above it.
  for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it) {
    if (it->kind != Kind::Toast) continue;
    auto* w = it->widget.data();
    const QSize s = w->sizeHint().boundedTo(area.size());
    w->setGeometry(area.center().x() - s.width() / 2, toast_bottom - s.height() + 1, s.width(), s.height());
    // QRect::bottom() is the last pixel inside. In a window 600 high the newest toast ends at 587;
    // if it is 40 high it covers 548 to 587, and the next one ends at 539, leaving 8 free.
    toast_bottom -= s.height() + kToastGap;
  }
  for (auto& o : overlays_) {
    auto* w = o.widget.data();
    if (o.layer) continue;
    if (o.kind == Kind::Popup) {
      const QSize s = w->sizeHint().boundedTo(area.size());
      // Shifts the popup left when it would stick out: a width of 200 at anchor 700 in a window
      // 800 wide lands at 600.
      const int x = std::clamp(o.anchor.x(), area.left(), std::max(area.left(), area.right() - s.width() + 1));
      const int y = std::clamp(o.anchor.y(), area.top(), std::max(area.top(), area.bottom() - s.height() + 1));
      w->setGeometry(x, y, s.width(), s.height());
    } else if (o.kind == Kind::Panel) {
      const int e = std::min(o.extent, (o.edge == Qt::LeftEdge || o.edge == Qt::RightEdge) ? area.width() : area.height());
      switch (o.edge) {
        case Qt::LeftEdge: w->setGeometry(area.left(), area.top(), e, area.height()); break;
        case Qt::RightEdge: w->setGeometry(area.right() - e + 1, area.top(), e, area.height()); break;
        case Qt::TopEdge: w->setGeometry(area.left(), area.top(), area.width(), e); break;
        case Qt::BottomEdge: w->setGeometry(area.left(), area.bottom() - e + 1, area.width(), e); break;
      }
    }
    // Raising in list order keeps later overlays above earlier ones.
    w->raise();
  }
}

void OverlayHost::dismiss_popups(bool placed_here_only) {
  std::vector<OverlayId> ids;
  for (auto& o : overlays_) {
    if (o.kind == Kind::Popup && !(placed_here_only && o.layer)) ids.push_back(o.id);
  }
  for (auto id : ids) close(id);
}

bool OverlayHost::eventFilter(QObject* obj, QEvent* event) {
  if (obj == window_ && event->type() == QEvent::Resize) {
    relayout();
    return false;
  }
  // The application-wide filter stays installed after popups close, so this is the quick way out
  // for all other events.
  if (count(Kind::Popup) == 0) return false;
  if (event->type() == QEvent::Hide) {
    // A view hiding the popup it placed has closed it.
    for (auto& o : overlays_) {
      if (o.kind == Kind::Popup && o.layer && (obj == o.widget || obj == o.layer)) {
        const OverlayId id = o.id;
        // Only the record goes: on_dismiss does not run and the widgets are left alone. The loop
        // must stop here, since erasing invalidates its iterators.
        std::erase_if(overlays_, [id](const Overlay& x) { return x.id == id; });
        break;
      }
    }
    return false;
  }
  if (event->type() == QEvent::MouseButtonPress && obj->isWidgetType()) {
    auto* target = static_cast<QWidget*>(obj);
    // Only the first receiver counts: Qt hands an ignored press on to the
    // parents, which are outside the popup.
    // (Each parent gets a copy with the same time stamp and screen position.)
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->timestamp() == last_press_time_ && me->globalPosition() == last_press_pos_ && last_target_ &&
        target->isAncestorOf(last_target_)) {
      return false;
    }
    last_press_time_ = me->timestamp();
    last_press_pos_ = me->globalPosition();
    last_target_ = target;
    if (target->window() != window_) return false;
    // Presses on a view's own backdrop are the view's.
    if (popup_holding(target)) return false;
    // Popups with a layer stay open, as their backdrop handles the pointer. Returning false lets
    // the press still reach the widget under it.
    dismiss_popups(true);
    return false;
  }
  if (event->type() == QEvent::KeyPress && obj->isWidgetType() && static_cast<QWidget*>(obj)->window() == window_) {
    auto* ke = static_cast<QKeyEvent*>(event);
    QWidget* focus = QApplication::focusWidget();
    // Only the first receiver: Qt hands an ignored key on to the parents.
    if (focus && obj == focus && popup_key(focus, ke)) return true;
    // Reached when popup_key() did not take the key, for instance with the focus outside every
    // popup; Escape then closes them all.
    if (ke->key() == Qt::Key_Escape) {
      dismiss_popups();
      return true;
    }
  }
  return false;
}

}  // namespace orvo::ui
