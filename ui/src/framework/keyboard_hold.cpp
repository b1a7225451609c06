/*
 * Keeps a window's focus inside its newest visible held layer and hands it back when that layer
 * hides. hold_keyboard gives the layer a Hold, a child object that enters itself in a shared list,
 * and sets up one application-wide Guard. The Guard sees keys before their widgets do and watches
 * focus changes; it asks top_hold which Hold rules the window, then lets the key pass, wraps Tab,
 * or pulls the focus back through that Hold.
 */
#include "framework/keyboard_hold.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

namespace orvo::ui {
namespace {

class Hold;

// In order of creation, so a walk from the back meets the newest layer first. The list owns
// nothing: a Hold enters itself when built and leaves in its destructor.
std::vector<Hold*>& holds() {
  static std::vector<Hold*> list;
  return list;
}

bool inside(const QWidget* layer, const QWidget* w) { return w && (w == layer || layer->isAncestorOf(w)); }

// Visibility is judged against the window, so a window not yet shown does not rule its widgets
// out. A widget with a focus proxy is no stop, since the proxy takes the focus in its place.
bool takes_tab(const QWidget* w) {
  return w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() &&
         w->isVisibleTo(w->window());
}

// The stop Qt's Tab would move to from `from`, anywhere in its window.
QWidget* next_stop(QWidget* from, bool forward) {
  // The focus chain is a circle, so coming back to `from` means the window has no other stop.
  for (QWidget* w = forward ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
       w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) {
    if (w->window() == from->window() && takes_tab(w)) return w;
  }
  return nullptr;
}

void focus_and_show(QWidget* w, Qt::FocusReason reason) {
  w->setFocus(reason);
  // Scroll areas may nest, so each one on the way up is asked to bring the widget into view.
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(w);
  }
}

class Hold : public QObject {
 public:
  Hold(QWidget* layer, std::vector<std::type_index> let_out)
      : QObject(layer), layer_(layer), let_out_(std::move(let_out)) {
    QWidget* f = QApplication::focusWidget();
    if (f && !inside(layer, f)) opener_ = f;
    holds().push_back(this);
    layer->installEventFilter(this);
  }
  ~Hold() override { std::erase(holds(), this); }

  QWidget* layer() const { return layer_; }
  bool active() const { return layer_->isVisible(); }
  bool lets_out(std::type_index type) const {
    return std::find(let_out_.begin(), let_out_.end(), type) != let_out_.end();
  }
  QPointer<QWidget>& opener() { return opener_; }

  void seen_focus(QWidget* w) { last_inside_ = w; }

  // The focus back inside: where it last was, else the first stop.
  void take_focus(Qt::FocusReason reason) {
    // The remembered control may have been moved out, hidden or disabled since it had the focus,
    // so each condition is tested again.
    if (last_inside_ && inside(layer_, last_inside_) && last_inside_->isVisible() && last_inside_->isEnabled() &&
        last_inside_->focusPolicy() != Qt::NoFocus) {
      focus_and_show(last_inside_, reason);
      return;
    }
    const auto stops = keyboard_stops(layer_);
    if (!stops.empty()) {
      focus_and_show(stops.front(), reason);
    } else if (layer_->focusPolicy() != Qt::NoFocus) {
      layer_->setFocus(reason);
    }
  }

  // Once the current event is over, the focus inside if it is not.
  void take_focus_later() {
    QPointer<Hold> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
          // By the time the queued call runs, the layer may be deleted, hidden or covered by a
          // newer one; it must not pull the focus then.
          if (!self || !self->active() || keyboard_holder(self->layer_->window()) != self->layer_) return;
          if (!inside(self->layer_, QApplication::focusWidget())) self->take_focus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != layer_) return false;
    if (event->type() == QEvent::Show) {
      QWidget* f = QApplication::focusWidget();
      // A layer held while nothing had the focus learns its opener here; one already known is
      // kept.
      if (!opener_ && f && !inside(layer_, f)) opener_ = f;
      take_focus_later();
    } else if (event->type() == QEvent::Hide) {
      closed();
    }
    return false;
  }

 private:
  void closed() {
    QWidget* f = QApplication::focusWidget();
    // A layer held from one of this one's controls takes its place.
    for (Hold* other : holds()) {
      if (other == this || !other->opener_ || !inside(layer_, other->opener_)) continue;
      // Say button x opened layer A and a button in A opened layer B. When A hides first, B's
      // opener becomes x, so closing B does not aim at a button in a hidden layer.
      other->opener_ = opener_;
      if (other->active() && (!f || inside(layer_, f))) other->take_focus(Qt::OtherFocusReason);
      return;
    }
    // A window of its own (a prompt the closing opened) hands nothing on:
    // the opener is what this window focuses again when it comes back.
    const bool handed_on =
        f && f->window() == layer_->window() && !inside(layer_, f) && !f->isAncestorOf(layer_);
    if (handed_on || !opener_) return;
    if (opener_->isVisible() && opener_->isEnabled() && opener_->focusPolicy() != Qt::NoFocus) {
      focus_and_show(opener_, Qt::OtherFocusReason);
    }
  }

  QWidget* layer_;
  std::vector<std::type_index> let_out_;
  // Null once the control is deleted, which the closing code takes as nothing to return to.
  QPointer<QWidget> opener_;
  QPointer<QWidget> last_inside_;
};

Hold* hold_of(const QWidget* layer) {
  for (Hold* h : holds()) {
    if (h->layer() == layer) return h;
  }
  return nullptr;
}

Hold* top_hold(const QWidget* window) {
  if (!window) return nullptr;
  auto& list = holds();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // Only layers of this very window count: a separate dialog window is not ruled by a layer in
    // its parent window.
    if ((*it)->active() && (*it)->layer()->window() == window) return *it;
  }
  return nullptr;
}

bool is_tab(const QKeyEvent& e) {
  // Ctrl+Tab and the like are not moves between stops. Shift is let through, as it only turns the
  // direction.
  if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  return e.key() == Qt::Key_Tab || e.key() == Qt::Key_Backtab;
}

// Tab inside the held layer, keys that land behind it, and the focus that
// wanders off.
class Guard : public QObject {
 public:
  explicit Guard(QObject* parent) : QObject(parent) {
    connect(qApp, &QApplication::focusChanged, this, [](QWidget*, QWidget* now) {
      if (!now) return;
      Hold* h = top_hold(now->window());
      if (!h) return;
      if (inside(h->layer(), now)) {
        h->seen_focus(now);
      } else {
        // Queued, because moving the focus from inside focusChanged would nest one focus change in
        // another.
        h->take_focus_later();
      }
    });
  }

  bool eventFilter(QObject* obj, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    if (!obj->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(obj);
    QWidget* focus = QApplication::focusWidget();
    // Only the first receiver: Qt hands an ignored key on to the parents.
    if (focus ? w != focus : !w->isWindow()) return false;
    Hold* h = top_hold(w->window());
    if (!h) return false;
    auto* ke = static_cast<QKeyEvent*>(event);
    if (!inside(h->layer(), w)) {
      // A key behind the layer is not for the window behind: the focus
      // goes back in and the key is dropped, but for Escape, which only
      // ever closes, and goes to the layer.
      ke->accept();
      // Qt sends ShortcutOverride ahead of the key press. Accepting it keeps shortcuts from
      // firing, and the key then comes as a KeyPress, which moves the focus below.
      if (type == QEvent::ShortcutOverride) return true;
      h->take_focus(Qt::OtherFocusReason);
      QWidget* now = QApplication::focusWidget();
      if (ke->key() == Qt::Key_Escape && now && inside(h->layer(), now)) {
        QKeyEvent copy(ke->type(), ke->key(), ke->modifiers(), ke->nativeScanCode(), ke->nativeVirtualKey(),
                       ke->nativeModifiers(), ke->text(), ke->isAutoRepeat(), static_cast<quint16>(ke->count()));
        // The copy passes through this filter too, but its receiver now has the focus inside the
        // layer, so it goes on as an ordinary key.
        QCoreApplication::sendEvent(now, &copy);
      }
      return true;
    }
    if (!is_tab(*ke)) return false;
    if (type == QEvent::ShortcutOverride) return false;
    const bool forward = ke->key() == Qt::Key_Tab && !(ke->modifiers() & Qt::ShiftModifier);
    QWidget* next = next_stop(w, forward);
    if (next && inside(h->layer(), next)) return false;  // Qt moves it, within the layer
    // Qt's next stop lies outside the layer or does not exist, so the move wraps: with stops a, b,
    // c, Tab on c goes to a and Shift+Tab on a goes to c.
    const auto stops = keyboard_stops(h->layer());
    if (!stops.empty()) {
      focus_and_show(forward ? stops.front() : stops.back(), forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }
    // Eaten even when the layer has no stops, or Qt could carry the focus out.
    return true;
  }
};

void install_guard() {
  static Guard* guard = nullptr;
  // Before the application object exists nothing is installed, and a later call tries again.
  if (guard || !qApp) return;
  guard = new Guard(qApp);
  qApp->installEventFilter(guard);
}

}  // namespace

void hold_keyboard(QWidget* layer, std::vector<std::type_index> let_out) {
  if (!layer || hold_of(layer)) return;
  install_guard();
  new Hold(layer, std::move(let_out));
}

QWidget* holding_layer(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (hold_of(w)) return const_cast<QWidget*>(w);
    if (w->isWindow()) break;
  }
  return nullptr;
}

QWidget* keyboard_holder(const QWidget* window) {
  Hold* h = top_hold(window);
  return h ? h->layer() : nullptr;
}

bool lets_out(const QWidget* layer, std::type_index type) {
  Hold* h = hold_of(layer);
  // A layer that is not held restricts nothing.
  return !h || h->lets_out(type);
}

std::vector<QWidget*> keyboard_stops(const QWidget* layer) {
  std::vector<QWidget*> out;
  if (!layer) return out;
  QWidget* window = layer->window();
  QWidget* w = window;
  // Starting at the window gives the window's own Tab order, wherever the layer sits in the chain.
  // The layer itself is left out even if it takes Tab.
  do {
    if (w != layer && layer->isAncestorOf(w) && takes_tab(w) && w->isVisible()) out.push_back(w);
    w = w->nextInFocusChain();
  } while (w && w != window);
  return out;
}

}  // namespace orvo::ui
