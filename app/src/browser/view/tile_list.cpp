/*
 * Presents the tile layout to assistive tools as one flat list of tiles, while the kit's list
 * state underneath counts grid rows. The first TileList installs a factory that makes a
 * TileListAccessible for a TileList; that object creates TileAccessible children on demand and
 * keeps them by visible position. Children are numbered from the first tile in view, so one tile's
 * index shifts with scrolling while its position stays. What a tile is and what its actions do
 * comes from the callbacks in TileAccess; no tile data is stored.
 */
#include "browser/view/tile_list.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "framework/effects.h"
#include "framework/list_state.h"

namespace orvo::browser::view {
namespace {

// Tile interfaces kept beyond those in view; past it the others are dropped.
constexpr std::size_t kKeptTiles = 256;

// The visible positions of the tiles in view, [first, last).
std::pair<std::size_t, std::size_t> tiles_in_view(TileList* view) {
  // Laid out afresh: the list may have scrolled since its last paint.
  const auto [first, last] = view->state()->layout(QSizeF(view->width(), view->height()));
  // The state answers in grid rows, so they are scaled to tiles and cut at the end of the list:
  // with 4 columns and 10 tiles, rows [1, 3) become tiles [4, 10). At least one column is assumed,
  // which keeps divisions elsewhere defined.
  const std::size_t c = std::max<std::size_t>(view->tiles().columns(), 1);
  const std::size_t n = view->tiles().count();
  return {std::min(first * c, n), std::min(last * c, n)};
}

// One tile, known only by its visible position, so the same object describes whatever file stands
// there after the list changes. It turns invalid once the view is gone or the list has become too
// short to reach the position.
class TileAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  TileAccessible(TileList* view, std::size_t p) : view_(view), p_(p) {}
  std::size_t position() const { return p_; }

  bool isValid() const override { return view_ && p_ < view_->tiles().count(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name && isValid() ? view_->tiles().name(p_) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    // Called for the layout it does, not for its result: the bounds read next then belong to the
    // present scroll position.
    tiles_in_view(view_);
    const std::size_t c = std::max<std::size_t>(view_->tiles().columns(), 1);
    const auto bounds = view_->state()->bounds_for_item(p_ / c);
    if (!bounds) return {};
    // The cut to the view keeps a tile that is partly scrolled out from claiming screen space
    // beyond the list.
    const QRect local = view_->tiles().rect(p_, *bounds).toAlignedRect().intersected(view_->rect());
    return QRect(view_->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    const TileAccess& t = view_->tiles();
    s.selectable = true;
    s.selected = t.selected(p_);
    s.focusable = true;
    s.focused = view_->hasFocus() && t.current() == p_;
    s.active = s.focused;
    const auto [first, last] = tiles_in_view(view_);
    s.offscreen = p_ < first || p_ >= last || !view_->isVisible();
    s.invisible = s.offscreen;
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override {
    if (!isValid()) return {};
    return {pressAction(), setFocusAction()};
  }
  void doAction(const QString& name) override {
    // An invalid tile offers no action names, so this test also turns away a tile whose view or
    // position is gone.
    if (!actionNames().contains(name)) return;
    // View and position are copied, so the steps below don't read this object's members once the
    // callbacks have begun to run.
    QPointer<TileList> view = view_;
    const std::size_t p = p_;
    ui::UpdateScope scope;
    if (name == pressAction()) {
      view->tiles().activate(p);
      return;
    }
    const std::size_t c = std::max<std::size_t>(view->tiles().columns(), 1);
    tiles_in_view(view);
    view->state()->scroll_to_reveal(p / c);
    view->update();
    // The state was moved directly, so the signal is sent by hand; the browser view listens to it
    // to learn which rows came on screen.
    Q_EMIT view->scrolled();
    view->tiles().select(p);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<TileList> view_;
  std::size_t p_;
};

class TileListAccessible : public QAccessibleWidget {
 public:
  explicit TileListAccessible(TileList* view) : QAccessibleWidget(view, QAccessible::List) {}
  ~TileListAccessible() override {
    for (const auto& [p, id] : tiles_) QAccessible::deleteAccessibleInterface(id);
  }
  TileList* view() const { return static_cast<TileList*>(widget()); }

  // Also takes positions out of view, since the current tile may be scrolled away. Trimming comes
  // before the new entry, which therefore can't be dropped at once.
  QAccessibleInterface* tile(std::size_t p) {
    if (p >= view()->tiles().count()) return nullptr;
    if (auto it = tiles_.find(p); it != tiles_.end()) return QAccessible::accessibleInterface(it->second);
    trim();
    auto* iface = new TileAccessible(view(), p);
    tiles_.emplace(p, QAccessible::registerAccessibleInterface(iface));
    return iface;
  }

  int childCount() const override {
    const auto [first, last] = tiles_in_view(view());
    return static_cast<int>(last - first);
  }
  QAccessibleInterface* child(int index) const override {
    const auto [first, last] = tiles_in_view(view());
    // With tiles [40, 60) in view, index 5 is position 45 and index 20 is refused.
    if (index < 0 || first + static_cast<std::size_t>(index) >= last) return nullptr;
    return self()->tile(first + static_cast<std::size_t>(index));
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto* t = dynamic_cast<const TileAccessible*>(child);
    if (!t || child->parent() != this) return -1;
    const auto [first, last] = tiles_in_view(view());
    return t->position() >= first && t->position() < last ? static_cast<int>(t->position() - first) : -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const auto [first, last] = tiles_in_view(view());
    for (std::size_t p = first; p < last; ++p) {
      QAccessibleInterface* t = self()->tile(p);
      if (t && t->rect().contains(x, y)) return t;
    }
    return nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    const auto p = view()->tiles().current();
    return p && view()->hasFocus() ? self()->tile(*p) : nullptr;
  }

 private:
  // Qt's child queries are const, yet answering them may fill the cache.
  TileListAccessible* self() const { return const_cast<TileListAccessible*>(this); }
  // Drops the interfaces of tiles out of view once too many are kept.
  void trim() {
    const auto [first, last] = tiles_in_view(view());
    // The limit grows with the view: with 30 tiles showing, nothing is dropped until more than 286
    // are kept.
    if (tiles_.size() <= kKeptTiles + (last - first)) return;
    const auto current = view()->tiles().current();
    for (auto it = tiles_.begin(); it != tiles_.end();) {
      const std::size_t p = it->first;
      // The current tile is spared even when out of view. With no cursor the optional equals no
      // position, so only the tiles in view stay.
      if ((p >= first && p < last) || p == current) {
        ++it;
        continue;
      }
      QAccessible::deleteAccessibleInterface(it->second);
      it = tiles_.erase(it);
    }
  }

  std::unordered_map<std::size_t, QAccessible::Id> tiles_;
};

// A null answer leaves objects of other classes to Qt's remaining factories.
QAccessibleInterface* tile_factory(const QString& class_name, QObject* object) {
  if (class_name != QLatin1StringView(TileList::staticMetaObject.className())) return nullptr;
  auto* view = qobject_cast<TileList*>(object);
  return view ? new TileListAccessible(view) : nullptr;
}

}  // namespace

TileList::TileList(std::shared_ptr<ui::ListState> state, TileAccess access, QWidget* parent)
    : ui::ListView(std::move(state), parent), tiles_(std::move(access)) {
  // The static's initialiser runs once per process, so later lists don't install the factory
  // again.
  static const bool installed = (QAccessible::installFactory(tile_factory), true);
  (void)installed;
}

void TileList::announce_current_tile() {
  if (!QAccessible::isActive() || !hasFocus()) return;
  const auto p = tiles_.current();
  if (!p) return;
  auto* list = dynamic_cast<TileListAccessible*>(QAccessible::queryAccessibleInterface(this));
  if (QAccessibleInterface* tile = list ? list->tile(*p) : nullptr) {
    QAccessibleEvent event(tile, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
  }
}

}  // namespace orvo::browser::view
