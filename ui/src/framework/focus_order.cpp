#include "framework/focus_order.h"

#include <algorithm>
#include <set>

#include <QApplication>
#include <QWidget>

namespace orvo::ui {
namespace {

constexpr const char* kPlace = "orvo_reading_place";

bool is_stop(const QWidget* w) {
  return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisible() && w->isEnabled() && !w->focusProxy();
}

}  // namespace

QRect reading_rect(QWidget* stop, const QWidget* frame) {
  QWidget* place = stop;
  if (auto* p = stop->property(kPlace).value<QObject*>()) {
    if (auto* pw = qobject_cast<QWidget*>(p); pw && pw->isVisible()) place = pw;
  }
  return QRect(place->mapTo(frame, QPoint(0, 0)), place->size());
}

namespace {

// Shown, or to be shown with its ancestors: none of them hidden on purpose
// up to one that shows.
bool shown_or_coming(const QWidget* w) {
  for (; w && !w->isVisible(); w = w->parentWidget()) {
    if (w->isWindow() || (w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->isHidden())) return false;
  }
  return w != nullptr;
}

// The stop among `order` that is or holds `w`.
std::ptrdiff_t index_in(const std::vector<QWidget*>& order, QWidget* w) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == w) return static_cast<std::ptrdiff_t>(i);
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (w && order[i]->isAncestorOf(w)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

}  // namespace

void set_reading_place(QWidget* stop, QWidget* place) {
  stop->setProperty(kPlace, QVariant::fromValue<QObject*>(place));
}

std::vector<QWidget*> tab_stops(QWidget* root) {
  std::vector<QWidget*> out;
  if (!root) return out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isWindow() && is_stop(w)) out.push_back(w);
  }
  return out;
}

namespace {

struct Placed {
  QWidget* w;
  QRect r;
  bool self = false;  // a stop that holds stops, read at its own place
};

// In rows, top to bottom; a row holds what starts above the middle of its
// first entry (or whose middle lies within it), read left to right.
void sort_rows(std::vector<Placed>& placed) {
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.r.top() != b.r.top() ? a.r.top() < b.r.top() : a.r.left() < b.r.left();
  });
  std::size_t start = 0;
  while (start < placed.size()) {
    const QRect first = placed[start].r;
    std::size_t end = start + 1;
    while (end < placed.size()) {
      const int mid = placed[end].r.center().y();
      if (mid > first.bottom() && first.center().y() < placed[end].r.top()) break;
      ++end;
    }
    std::stable_sort(placed.begin() + static_cast<std::ptrdiff_t>(start),
                     placed.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const Placed& a, const Placed& b) { return a.r.left() < b.r.left(); });
    start = end;
  }
}

// Reads `w`'s children as boxes in rows, each box whole before the next,
// so cards side by side are read one after the other.
struct Reader {
  const QWidget* frame;
  std::set<QWidget*> stops;
  std::set<QWidget*> holding;  // widgets with a stop inside
  std::vector<QWidget*> out;

  void visit(QWidget* w, bool self) {
    std::vector<Placed> entries;
    if (self) entries.push_back({w, reading_rect(w, frame), true});
    for (QObject* o : w->children()) {
      auto* c = qobject_cast<QWidget*>(o);
      if (!c || c->isWindow() || (!stops.count(c) && !holding.count(c))) continue;
      entries.push_back({c, QRect(c->mapTo(frame, QPoint(0, 0)), c->size()), false});
    }
    sort_rows(entries);
    for (const Placed& e : entries) {
      if (e.self) {
        out.push_back(e.w);
      } else if (stops.count(e.w) && !holding.count(e.w)) {
        out.push_back(e.w);
      } else {
        visit(e.w, stops.count(e.w) > 0);
      }
    }
  }
};

}  // namespace

void sort_reading_order(std::vector<QWidget*>& stops, const QWidget* frame) {
  std::vector<Placed> placed;
  placed.reserve(stops.size());
  for (QWidget* w : stops) placed.push_back({w, reading_rect(w, frame)});
  sort_rows(placed);
  stops.clear();
  for (const Placed& p : placed) stops.push_back(p.w);
}

std::vector<QWidget*> reading_order(QWidget* root, const std::vector<QWidget*>& stops) {
  Reader r{root, {}, {}, {}};
  for (QWidget* s : stops) {
    if (s == root || !root->isAncestorOf(s)) continue;
    r.stops.insert(s);
    for (QWidget* p = s->parentWidget(); p && p != root; p = p->parentWidget()) r.holding.insert(p);
  }
  r.visit(root, false);
  return r.out;
}

std::vector<QWidget*> window_reading_order(QWidget* root, int band, QWidget* side) {
  std::vector<QWidget*> top, column, rest;
  for (QWidget* s : tab_stops(root)) {
    if (reading_rect(s, root).center().y() < band) {
      top.push_back(s);
    } else if (side && side->isAncestorOf(s)) {
      column.push_back(s);
    } else {
      rest.push_back(s);
    }
  }
  sort_reading_order(top, root);
  std::vector<QWidget*> order = top;
  for (QWidget* part : {side, root}) {
    if (!part) continue;
    const auto read = reading_order(part, part == root ? rest : column);
    order.insert(order.end(), read.begin(), read.end());
  }
  if (is_stop(root)) order.push_back(root);
  return order;
}

bool step_focus(const std::vector<QWidget*>& order, bool next) {
  if (order.empty()) return false;
  const auto n = static_cast<std::ptrdiff_t>(order.size());
  const std::ptrdiff_t at = index_in(order, QApplication::focusWidget());
  if (at < 0) return false;
  const std::ptrdiff_t to = ((at + (next ? 1 : -1)) % n + n) % n;
  order[static_cast<std::size_t>(to)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

FocusKeeper::FocusKeeper(QWidget* root) : root_(root) {
  QWidget* focused = QApplication::focusWidget();
  if (!root || !focused || (focused != root && !root->isAncestorOf(focused))) return;
  noted_ = true;
  had_ = focused;
  const std::vector<QWidget*> stops = reading_order(root, tab_stops(root));
  const std::ptrdiff_t at = index_in(stops, focused);
  if (at < 0) {
    names_.push_back(focused->objectName());
    return;
  }
  for (QWidget* s : stops) names_.push_back(s->objectName());
  index_ = static_cast<std::size_t>(at);
}

void FocusKeeper::restore() {
  if (!noted_ || !root_) return;
  noted_ = false;
  // Still there: it holds the focus, or the focus was moved on purpose;
  // one whose focus went to nothing takes it again.
  if (had_ && (had_ == root_ || root_->isAncestorOf(had_)) && shown_or_coming(had_)) {
    QWidget* now = QApplication::focusWidget();
    if (!had_->hasFocus() && (!now || now == had_->window())) focus_when_shown(had_);
    return;
  }
  // A control made in the rebuild may be shown only once the event loop
  // turns (a layout shows new children so): it counts, unless hidden on
  // purpose.
  std::vector<QWidget*> stops;
  for (QWidget* w : root_->findChildren<QWidget*>()) {
    if (w == had_ || w->isWindow() || w->focusProxy() || !w->isEnabled()) continue;
    if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) continue;
    if (shown_or_coming(w)) stops.push_back(w);
  }
  auto find = [&](const QString& name) -> QWidget* {
    if (name.isEmpty()) return nullptr;
    for (QWidget* s : stops) {
      if (s->objectName() == name) return s;
    }
    return nullptr;
  };
  // The same control first, then its neighbours, the later one first.
  QWidget* target = find(names_.empty() ? QString() : names_[index_]);
  for (std::size_t d = 1; !target && d < names_.size(); ++d) {
    if (index_ + d < names_.size()) target = find(names_[index_ + d]);
    if (!target && index_ >= d) target = find(names_[index_ - d]);
  }
  if (target) focus_when_shown(target);
}

void focus_when_shown(QWidget* w) {
  if (w->isVisible()) {
    w->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Queued after the layout's own call that shows it.
  QPointer<QWidget> later(w);
  QMetaObject::invokeMethod(
      w,
      [later] {
        if (later && later->isVisible()) later->setFocus(Qt::OtherFocusReason);
      },
      Qt::QueuedConnection);
}

}  // namespace orvo::ui
