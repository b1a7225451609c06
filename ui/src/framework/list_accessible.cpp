/*
 * Presents a ListView to assistive technology as a list whose children are the rows in view and as
 * a one-column table that spans every row. ListAccessible stands for the view; it makes a
 * ListRowAccessible when a row is asked for, keeps it under its index and drops those long unused.
 * Both read text, selection and actions through the view's callbacks at each call, so they hold no
 * copy of row data. The factory must be installed before Qt first asks for a view's interface, and
 * the send functions report changes already made in the view.
 */
#include "framework/list_accessible.h"

#include <algorithm>
#include <list>
#include <unordered_map>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include "framework/effects.h"
#include "framework/list_view.h"

namespace orvo::ui {
namespace {

// Rows kept beyond those in view; past it the oldest others are dropped.
constexpr std::size_t kKeptRows = 256;

// The range is half open: 10 and 15 mean rows 10 to 14. Some callers drop the result and call this
// just to refresh the layout before they read bounds or scroll.
std::pair<std::size_t, std::size_t> rows_in_view(ListView* view) {
  // Laid out afresh: the list may have scrolled since its last paint.
  return view->state()->layout(QSizeF(view->width(), view->height()));
}

std::optional<std::size_t> current_row(const ListView* view) {
  const auto& current = view->row_access().current;
  return current ? current() : std::nullopt;
}

// One row, known by its index alone. When items are inserted or removed, the same object describes
// whatever row then has that index, and it turns invalid once the index is past the end or the
// view is gone.
class ListRowAccessible : public QAccessibleInterface,
                          public QAccessibleActionInterface,
                          public QAccessibleTableCellInterface {
 public:
  ListRowAccessible(ListView* view, std::size_t ix) : view_(view), ix_(ix) {}

  bool isValid() const override { return view_ && ix_ < view_->state()->item_count(); }
  // A row has no QObject behind it, so Qt knows it by the id it is registered under.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name || !isValid() || !view_->row_text()) return {};
    return view_->row_text()(ix_);
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override {
    if (!isValid()) return {};
    rows_in_view(view_);
    const auto bounds = view_->state()->bounds_for_item(ix_);
    if (!bounds) return {};
    // Clipped to the view: a row 30 pixels high whose top is 10 above the edge reports 20 pixels
    // from the top.
    const QRect local = bounds->toAlignedRect().intersected(view_->rect());
    return QRect(view_->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    const auto& access = view_->row_access();
    s.selectable = static_cast<bool>(access.select);
    s.selected = isSelected();
    s.focusable = view_->focusPolicy() != Qt::NoFocus;
    // Qt's focus stays on the view, so a row counts as focused when it is the current one of a
    // focused view. With no current row the optional is empty and equals no index.
    s.focused = s.focusable && view_->hasFocus() && current_row(view_) == ix_;
    s.active = s.focused;
    const auto [first, last] = rows_in_view(view_);
    s.offscreen = ix_ < first || ix_ >= last || !view_->isVisible();
    s.invisible = s.offscreen;
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters: with several bases, the untyped pointer must point at the part that was
    // asked for.
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    if (type == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
  }

  // --- actions ---

  QStringList actionNames() const override {
    QStringList names;
    if (!isValid()) return names;
    const auto& access = view_->row_access();
    if (access.activate) names << pressAction();
    if (access.select) names << setFocusAction();
    if (access.show_menu) names << showMenuAction();
    return names;
  }
  void doAction(const QString& name) override {
    // actionNames lists just the actions whose callback is set on a valid row, so this one test
    // covers the missing view, the stale index and the empty callback.
    if (!actionNames().contains(name)) return;
    // reveal emits a signal and the callbacks run code of the view's user; either may lead to this
    // row being dropped from the cache. What follows them therefore uses these copies and not the
    // members.
    QPointer<ListView> view = view_;
    const std::size_t ix = ix_;
    UpdateScope scope;
    const auto& access = view->row_access();
    if (name == pressAction()) {
      access.activate(ix);
    } else if (name == setFocusAction()) {
      reveal();
      if (view->focusPolicy() != Qt::NoFocus) view->setFocus(Qt::OtherFocusReason);
      access.select(ix);
    } else {
      reveal();
      // Read after reveal, so the bounds match the new scroll position. The menu opens at the
      // middle of the row's visible part, in the view's coordinates, or at its origin when the row
      // has no bounds.
      const auto bounds = view->state()->bounds_for_item(ix);
      const QPoint at = bounds ? bounds->toAlignedRect().intersected(view->rect()).center() : QPoint();
      access.show_menu(ix, at);
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  // --- table cell ---

  bool isSelected() const override {
    const auto& selected = view_ ? view_->row_access().selected : nullptr;
    return isValid() && selected && selected(ix_);
  }
  QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return 0; }
  int rowIndex() const override { return static_cast<int>(ix_); }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

 private:
  // Lays out on both sides of the scroll: before it, so the scroll works from the present layout,
  // and after it, so bounds read next are those of the new position. The signal goes out even when
  // the row was already in view.
  void reveal() const {
    rows_in_view(view_);
    view_->state()->scroll_to_reveal(ix_);
    rows_in_view(view_);
    view_->update();
    Q_EMIT view_->scrolled();
  }

  QPointer<ListView> view_;
  std::size_t ix_;
};

class ListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit ListAccessible(ListView* view) : QAccessibleWidget(view, QAccessible::List) {}

  ~ListAccessible() override {
    // The rows are registered with Qt apart from the view; deleting them by id frees both the
    // object and its registration.
    for (const auto& [ix, kept] : rows_) QAccessible::deleteAccessibleInterface(kept.id);
  }

  ListView* view() const { return static_cast<ListView*>(widget()); }

  // The row's interface, made when missing. Besides the rows in view and
  // the current one, the kKeptRows used last are kept.
  QAccessibleInterface* row(std::size_t ix) {
    if (ix >= view()->state()->item_count()) return nullptr;
    if (auto it = rows_.find(ix); it != rows_.end()) {
      // splice moves the node to the recently used end without invalidating the iterator stored in
      // rows_.
      order_.splice(order_.end(), order_, it->second.use);
      return QAccessible::accessibleInterface(it->second.id);
    }
    auto* iface = new ListRowAccessible(view(), ix);
    const QAccessible::Id id = QAccessible::registerAccessibleInterface(iface);
    rows_.emplace(ix, Kept{id, order_.insert(order_.end(), ix)});
    // The new index is passed along so that trimming cannot delete the interface about to be
    // returned.
    trim(ix);
    return iface;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // --- children: the rows in view ---

  int childCount() const override {
    const auto [first, last] = rows_in_view(view());
    return static_cast<int>(last - first);
  }
  // Children are numbered from the first row in view: with rows 10 to 14 shown, child 0 is row 10,
  // child 4 is row 14 and child 5 is null. The same row gets another number after a scroll.
  QAccessibleInterface* child(int index) const override {
    const auto [first, last] = rows_in_view(view());
    if (index < 0 || first + static_cast<std::size_t>(index) >= last) return nullptr;
    return self()->row(first + static_cast<std::size_t>(index));
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto* row = child ? const_cast<QAccessibleInterface*>(child)->tableCellInterface() : nullptr;
    // A row of another list could carry the same index, so the parent is compared as well.
    if (!row || child->parent() != this) return -1;
    const auto ix = static_cast<std::size_t>(row->rowIndex());
    const auto [first, last] = rows_in_view(view());
    return ix >= first && ix < last ? static_cast<int>(ix - first) : -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // Qt passes screen coordinates here, while row_at is given the view's own.
    const auto ix = view()->row_at(view()->mapFromGlobal(QPoint(x, y)));
    return ix ? self()->row(*ix) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    const auto ix = current_row(view());
    return ix && view()->hasFocus() ? self()->row(*ix) : nullptr;
  }

  // --- scrolling: a page at a time ---

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    names << scrollUpAction() << scrollDownAction();
    return names;
  }
  void doAction(const QString& name) override {
    const float page = static_cast<float>(view()->height());
    if (name == scrollUpAction() || name == scrollDownAction()) {
      rows_in_view(view());
      // When scroll_by reports false, there is neither a repaint nor a signal.
      if (view()->state()->scroll_by(name == scrollUpAction() ? -page : page)) {
        view()->update();
        Q_EMIT view()->scrolled();
      }
      return;
    }
    QAccessibleWidget::doAction(name);
  }

  // --- table: one column, every row ---

  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override {
    if (row < 0 || column != 0) return nullptr;
    // Unlike child, this also reaches rows out of view. A row past the end comes back null from
    // row(), so only the lower bound and the column are tested here.
    return self()->row(static_cast<std::size_t>(row));
  }
  int selectedCellCount() const override { return selectedRowCount(); }
  // Bounded like the rows kept: a selection of every row makes no
  // interface for each.
  QList<QAccessibleInterface*> selectedCells() const override {
    QList<QAccessibleInterface*> cells;
    for (int ix : selectedRows()) {
      if (static_cast<std::size_t>(cells.size()) == kKeptRows) break;
      cells << self()->row(static_cast<std::size_t>(ix));
    }
    return cells;
  }
  QString columnDescription(int) const override { return {}; }
  QString rowDescription(int) const override { return {}; }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
  int columnCount() const override { return 1; }
  int rowCount() const override { return static_cast<int>(view()->state()->item_count()); }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override {
    QList<int> rows;
    const auto& selected = view()->row_access().selected;
    if (!selected) return rows;
    const std::size_t n = view()->state()->item_count();
    // Asks the callback about every item, so the cost grows with the list, also for the callers
    // that need just the count.
    for (std::size_t ix = 0; ix < n; ++ix) {
      if (selected(ix)) rows << static_cast<int>(ix);
    }
    return rows;
  }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int row) const override {
    const auto& selected = view()->row_access().selected;
    // The bounds are tested first, so the callback is not asked about a row that does not exist.
    return row >= 0 && static_cast<std::size_t>(row) < view()->state()->item_count() && selected &&
           selected(static_cast<std::size_t>(row));
  }
  bool selectRow(int row) override {
    if (row < 0 || static_cast<std::size_t>(row) >= view()->state()->item_count() || !view()->row_access().select)
      return false;
    UpdateScope scope;
    view()->row_access().select(static_cast<std::size_t>(row));
    // True says that the callback ran; the resulting selection is not read back.
    return true;
  }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  void modelChange(QAccessibleTableModelChangeEvent*) override {}

 private:
  // Qt's query methods are const, yet answering them may create and trim rows. Those are a cache,
  // so the constness is cast away in this one place.
  ListAccessible* self() const { return const_cast<ListAccessible*>(this); }

  void trim(std::size_t keep) {
    const auto [first, last] = rows_in_view(view());
    // Pinned rows are those in view plus at most two more, the current one and `keep`. With 20
    // rows in view, up to 278 entries return at once; at 279 at least 257 are unpinned, so one or
    // more must go.
    if (rows_.size() <= kKeptRows + (last - first) + 2) return;
    const auto current = current_row(view());
    auto pinned = [&](std::size_t ix) { return ix == keep || (ix >= first && ix < last) || ix == current; };
    std::size_t unpinned = 0;
    // Adds 1 for each entry that may be dropped; the loop below lowers the count until kKeptRows
    // are left.
    for (std::size_t ix : order_) unpinned += !pinned(ix);
    // Least recently used first; pinned rows stay.
    for (auto it = order_.begin(); it != order_.end() && unpinned > kKeptRows;) {
      if (pinned(*it)) {
        ++it;
        continue;
      }
      // The order counts: the id comes from the map entry, the map entry is found by the value in
      // the list node, so the node goes last. Pointers to this row's interface are dead from here
      // on.
      QAccessible::deleteAccessibleInterface(rows_.at(*it).id);
      rows_.erase(*it);
      it = order_.erase(it);
      --unpinned;
    }
  }

  struct Kept {
    QAccessible::Id id;
    // The row's node in order_. rows_ and order_ hold the same indexes and must change together.
    std::list<std::size_t>::iterator use;
  };
  std::unordered_map<std::size_t, Kept> rows_;
  std::list<std::size_t> order_;  // least recently used first
};

QAccessibleInterface* list_factory(const QString& class_name, QObject* object) {
  // Qt tries the class names from the object's own up through its bases, so a subclass of ListView
  // arrives here as well.
  if (class_name != QLatin1StringView(ListView::staticMetaObject.className())) return nullptr;
  auto* view = qobject_cast<ListView*>(object);
  return view ? new ListAccessible(view) : nullptr;
}

ListAccessible* list_interface(ListView* view) {
  // Null when Qt has no interface for the view or one of another type, which the callers take as
  // no rows.
  return dynamic_cast<ListAccessible*>(QAccessible::queryAccessibleInterface(view));
}

}  // namespace

void install_list_accessibility() {
  // The static's initializer runs once, so repeated calls do not install the factory again.
  static const bool installed = (QAccessible::installFactory(list_factory), true);
  (void)installed;
}

QAccessibleInterface* accessible_row(ListView* view, std::size_t ix) {
  ListAccessible* list = list_interface(view);
  return list ? list->row(ix) : nullptr;
}

void send_current_row_event(ListView* view) {
  // As Qt's item views: only a list that holds the focus moves it.
  if (!QAccessible::isActive()) return;
  const auto ix = current_row(view);
  if (!ix || !view->hasFocus()) return;
  if (QAccessibleInterface* row = accessible_row(view, *ix)) {
    QAccessibleEvent event(row, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
  }
}

void send_selection_event(ListView* view, std::optional<std::size_t> ix) {
  // With no assistive client listening, no row interface is made just to announce it.
  if (!QAccessible::isActive()) return;
  if (ix) {
    if (QAccessibleInterface* row = accessible_row(view, *ix)) {
      // Read back from the view, so the selection must have changed before this function is
      // called. Without an index, just the general event at the end goes out.
      const bool selected = row->tableCellInterface()->isSelected();
      QAccessibleEvent event(row, selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
      QAccessible::updateAccessibility(&event);
      QAccessible::State changed;
      // Marks which state changed, not its new value; a client reads that from the row.
      changed.selected = true;
      QAccessibleStateChangeEvent state(row, changed);
      QAccessible::updateAccessibility(&state);
    }
  }
  QAccessibleEvent within(view, QAccessible::SelectionWithin);
  QAccessible::updateAccessibility(&within);
}

void send_rows_in_view_event(ListView* view) {
  // Scrolling renumbers the children, so clients need to ask for them again.
  QAccessibleEvent event(view, QAccessible::VisibleDataChanged);
  QAccessible::updateAccessibility(&event);
}

}  // namespace orvo::ui
