/*
 * Builds the browser's frame of widgets once and then brings it in step with the Browser model in
 * render(), which runs on model notifications, palette switches and relayouts. Input flows the
 * other way: actions, typed keys and clicks become controller calls that change the model. Files
 * are painted rather than being widgets, so hit() and element_rect() translate between points and
 * items through the list state's bounds. The built, announced and applied fields record what
 * earlier draws did, which lets render() rebuild, announce or move the focus only on a difference.
 */
#include "browser/view/view.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "browser/navigation.h"
#include "browser/preview_hooks.h"
#include "browser/view/labels.h"
#include "browser/view/overlays.h"
#include "browser/view/rows.h"
#include "browser/view/style.h"
#include "browser/view/tile_list.h"
#include "components/fitted_label.h"
#include "components/input_style.h"
#include "components/tooltip.h"
#include "framework/dispatch.h"
#include "framework/focus_order.h"
#include "framework/list_state.h"
#include "framework/list_view.h"
#include "scrollbar/list_scrollbar.h"
#include "text_input/text_input_view.h"
#include "theme/theme.h"
#include "transfers/panel.h"

namespace orvo::browser::view {

namespace {

// The input of the focused text box, if a text box has the focus.
const text_input::TextInput* focused_input() {
  // The focus may sit on a child of the text box, so the parents are searched too.
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
    if (auto* view = qobject_cast<text_input::TextInputView*>(w)) return view->input().get();
  }
  return nullptr;
}

}  // namespace

// Makes the parts that last as long as the view. The list, its scroll strip and the transfers
// panel are left to render(), so list_ is null until the first draw at the end of this
// constructor, and code that can run earlier has to test for it.
BrowserView::BrowserView(ui::Handle<Browser> browser, QWidget* parent) : QWidget(parent), browser_(std::move(browser)) {
  setObjectName("browser");
  ui::set_key_context(this, "Browser");
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(0, 0);
  // paintEvent fills the whole background itself.
  setAutoFillBackground(false);
  list_input_ = std::make_unique<ListInput>(browser_, this, [this](QPointF pos) { return hit(pos); });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The filter box's view moves into each new toolbar row.
  filter_view_ = new text_input::TextInputView(browser_->filter_input);
  filter_view_->setObjectName("browser-filter");
  // Tab stops read out by what they show: the filter by its placeholder, the
  // list by its connection.
  filter_view_->setAccessibleName(qt(kFilterPlaceholder));
  if (browser_->connection_name) setAccessibleName(qt(*browser_->connection_name));
  ui::WeakHandle<Browser> weak(browser_);
  toolbar_ = new Toolbar(weak, filter_view_, this);
  column->addWidget(toolbar_);
  crumb_bar_ = new CrumbBar(weak, this);
  column->addWidget(crumb_bar_);

  auto* content = new QWidget(this);
  content->setObjectName("content-row");
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  file_space_ = new QWidget(content);
  file_space_->setObjectName("file-space");
  file_space_->installEventFilter(this);
  auto* space = new QVBoxLayout(file_space_);
  space->setContentsMargins(0, 0, 0, 0);
  space->setSpacing(0);
  header_ = new SortHeader(weak, file_space_);
  space->addWidget(header_);
  list_box_ = new QWidget(file_space_);
  list_box_->setObjectName("file-list-box");
  list_box_->installEventFilter(this);
  space->addWidget(list_box_, 1);
  // The view's own focus is the file list's: Tab reads it where the list is.
  ui::set_reading_place(this, list_box_);
  row->addWidget(file_space_, 1);
  divider_ = new Divider(weak, content);
  row->addWidget(divider_);
  pane_ = new QWidget(content);
  pane_->setObjectName("preview-pane");
  pane_->setFocusPolicy(Qt::StrongFocus);
  auto* pane_column = new QVBoxLayout(pane_);
  pane_column->setContentsMargins(0, 0, 0, 0);
  // Without a hook the pane stays empty, and render() skips drawing its panel.
  if (auto& make = preview_hooks().make_panel) preview_panel_ = make(browser_, pane_);
  if (preview_panel_) pane_column->addWidget(preview_panel_);
  row->addWidget(pane_);
  column->addWidget(content, 1);

  transfers_ = new Band("transfers-strip", true, this);
  transfers_->setFixedHeight(static_cast<int>(kTransfersHeight));
  new QVBoxLayout(transfers_);
  transfers_->layout()->setContentsMargins(0, 1, 0, 0);
  column->addWidget(transfers_);
  status_bar_ = new StatusBar(this);
  column->addWidget(status_bar_);

  overlays_ = new search::Overlays(this, content, browser_);

  attach_listeners();
  // The preview follows the selection first, so each draw shows where it went.
  followed_ = controller::follow_selection(browser_);
  // The observer tests a QPointer, so a notification that arrives after the view is gone does
  // nothing.
  QPointer<BrowserView> self(this);
  observed_ = browser_->observe([self] {
    if (self) self->render();
  });
  render();
}

BrowserView::~BrowserView() = default;

// Ties each keymap command to the controller. The input context is read from the live widgets
// before the browser is updated, so the command sees the focus as it was when the key came. If the
// browser no longer exists, the update reports false and the handler stops there.
void BrowserView::attach_listeners() {
  ui::WeakHandle<Browser> weak(browser_);
  for (const controller::ActionCommand& bound : controller::keymap_commands()) {
    ui::on_action(this, bound.action, [this, weak, command = bound.command](const ui::Action&, ui::ActionContext& cx) {
      const controller::InputContext input = input_context();
      controller::Outcome outcome = controller::Outcome::Done;
      if (!weak.update([&](Browser& b) { outcome = controller::run(b, command, input); })) return;
      if (outcome == controller::Outcome::Propagate) cx.propagate();
      if (outcome == controller::Outcome::FocusFilter) {
        // Recorded as applied, so a next draw that finds the filter as the model's focus doesn't
        // set it a second time.
        applied_focus_ = FocusTarget::Filter;
        filter_view_->setFocus(Qt::ShortcutFocusReason);
      }
    });
  }
}

controller::InputContext BrowserView::input_context() const {
  controller::InputContext cx;
  cx.window = window();
  cx.list_focused = QApplication::focusWidget() == this;
  cx.focused_input = focused_input();
  // Focus on any widget inside the preview pane counts as focus on the pane, hence the walk
  // through the parents.
  for (QWidget* f = QApplication::focusWidget(); f; f = f->parentWidget()) {
    if (f == pane_) cx.pane_focused = true;
  }
  // A page is as many items as the list shows whole.
  const ViewLayout& layout = browser_->layout;
  if (list_) {
    const float row = (layout.mode == ViewMode::List ? kRowHeight : kTileRowHeight) * layout.ui_scale;
    // Rounded down to whole lines, but at least one, so paging still moves in a very low list. A
    // 400 px list with 30 px rows gives 13; in tiles, 3 grid rows of 5 columns give a page of 15.
    const auto lines = static_cast<std::size_t>(std::max(1.0f, std::floor(list_->height() / row)));
    cx.page = layout.mode == ViewMode::List ? lines : lines * layout_.columns;
  }
  return cx;
}

// The controller first decides whether the key is its to take, given the text, the modifiers and
// whether the view itself has the focus. A refused key goes to QWidget, which leaves it for the
// parents; an accepted one stops here and is typed into the model.
void BrowserView::keyPressEvent(QKeyEvent* event) {
  const std::string text = event->text().toStdString();
  const auto mods = event->modifiers();
  if (!controller::takes_key(controller::Controls(*browser_), QApplication::focusWidget() == this, text,
                             mods & Qt::ControlModifier, mods & Qt::AltModifier, mods & Qt::MetaModifier)) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  ui::update(*browser_, [&](Browser& x) {
    controller::type_key(controller::Controls(x), text, std::chrono::steady_clock::now());
  });
}

void BrowserView::bind_window() {
  // The operations ask their questions over the window the browser shows in.
  ViewLayout& layout = browser_->layout;
  // An unparented widget is its own window, so a view not yet shown would bind the wrong one. Both
  // showEvent and render() call this, which also catches a later move to another window.
  if (isVisible() && layout.window != window()) {
    layout.window = window();
    layout.window_bound = true;
  }
}

void BrowserView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  bind_window();
}

void BrowserView::paintEvent(QPaintEvent*) {
  // The window redraws after a palette switch without telling the browser:
  // take the new colours on the next turn.
  if (theme::light_theme() != rendered_light_) {
    // Noted before the draw is queued, so further paints in the meantime don't queue more. The
    // draw has to wait for the event loop because it may delete and rebuild child widgets, which
    // must not happen in the middle of a paint.
    rendered_light_ = theme::light_theme();
    QMetaObject::invokeMethod(
        this, [this] { render(); }, Qt::QueuedConnection);
  }
  QPainter p(this);
  p.fillRect(rect(), qc(browser_->theme.background));
}

// Takes the current palette into the model, with the background colour as the sign of a new one,
// as in render()'s restyle test. The text inputs keep their own colours and are therefore set
// separately; some of them may not exist yet.
void BrowserView::apply_theme() {
  Browser& b = *browser_;
  theme::Theme now = theme::current_theme();
  if (!(now.background == b.theme.background)) {
    const float s = b.layout.ui_scale;
    text_input::TextInputStyle style = components::filter_style(now);
    style.font_size = 12 * s;
    style.line_height = 16 * s;
    for (auto* input : {b.filter_input.get(), b.search.input.get(), b.name_editor.input.get()}) {
      if (input) input->set_colors(style);
    }
  }
  b.theme = std::move(now);
}

// Replaces the list, its state and the scroll strip together. It relies on layout_ being computed
// already, since the item count comes from there. Callbacks that only read go through this view,
// the list's ancestor; those that change the browser go through a weak handle and do nothing once
// it is gone.
void BrowserView::build_list() {
  const view::Look look(*browser_);
  const float s = look.layout.ui_scale;
  // A new palette or scale keeps the place in the same layout.
  std::optional<ui::ListScrollTop> place;
  // An item is a file in one layout and a grid row in the other, so a scroll place means nothing
  // across a change of mode.
  if (list_state_ && built_mode_ == look.layout.mode) place = list_state_->scroll_top();
  // The keys stay with the browser when the focused list goes.
  const bool had_focus = list_ && list_->hasFocus();
  // Both are null on the first build, where delete has no effect.
  delete list_;
  delete scrollbar_;
  const float height = (look.layout.mode == ViewMode::List ? kRowHeight : kTileRowHeight) * s;
  list_state_ = std::make_shared<ui::ListState>(layout_.items, height);
  if (place) list_state_->set_scroll_top(*place);
  ui::WeakHandle<Browser> weak(browser_);
  if (look.layout.mode == ViewMode::Tiles) {
    TileAccess tiles;
    tiles.count = [this] { return browser_->folder_model.visible ? browser_->folder_model.visible->size() : 0; };
    tiles.columns = [this] { return layout_.columns; };
    tiles.name = [this](std::size_t p) {
      const Row* row = browser_->visible_row(p);
      return row ? qt(row->name()) : QString();
    };
    tiles.rect = [this](std::size_t p, const QRectF& bounds) {
      return rows::tile_rect(Look(*browser_), layout_, p % std::max<std::size_t>(layout_.columns, 1), bounds);
    };
    tiles.selected = [this](std::size_t p) {
      // The selection holds row indexes, not positions, so the position is looked up first: with
      // visible rows 7, 2, 5, position 1 asks whether row 2 is selected. Testing visible_row
      // beforehand keeps a stale position from reading past the end.
      return browser_->visible_row(p) && browser_->selection_model.rows.contains((*browser_->folder_model.visible)[p]);
    };
    tiles.current = [this] { return browser_->selection_model.cursor; };
    tiles.select = [this, weak](std::size_t p) {
      setFocus(Qt::OtherFocusReason);
      weak.update([&](Browser& x) { select_index(Navigator(x), p, false, false); });
    };
    tiles.activate = [weak](std::size_t p) { weak.update([&](Browser& x) { open_row(Navigator(x), p); }); };
    list_ = new TileList(list_state_, std::move(tiles), list_box_);
  } else {
    list_ = new ui::ListView(list_state_, list_box_);
  }
  list_->setObjectName("file-list");
  connect(list_, &ui::ListView::scrolled, this, [this, weak] {
    // The rows the scroll brought on screen, laid out before they paint.
    const auto [first, end] = list_state_->layout(QSizeF(list_->size()));
    weak.update([&](Browser& x) { x.filler.scrolled(x, first, end); });
  });
  list_->setMouseTracking(true);
  list_->setAcceptDrops(true);
  list_->installEventFilter(this);
  list_->set_row_painter([this](QPainter& p, std::size_t ix, const QRectF& bounds) {
    rows::render_items(rows::ItemSource(*browser_), p, ix, bounds,
                       rows::ItemContext{layout_, list_input_->hover(), &names_});
  });
  list_->set_row_text([this](std::size_t ix) {
    const Browser& x = *browser_;
    // A grid row goes by the name of its first tile: with 4 columns, item 2 reads position 8.
    const std::size_t p = x.layout.mode == ViewMode::List ? ix : ix * layout_.columns;
    const Row* row = x.visible_row(p);
    return row ? qt(row->name()) : QString();
  });
  ui::ListView::RowAccess access;
  access.selected = [this](std::size_t ix) {
    const Row* row = browser_->visible_row(ix);
    return row && browser_->selection_model.rows.contains((*browser_->folder_model.visible)[ix]);
  };
  access.current = [this] { return browser_->selection_model.cursor; };
  // A click made from the keyboard selects the item alone.
  access.select = [this, weak](std::size_t ix) {
    setFocus(Qt::OtherFocusReason);
    weak.update([&](Browser& x) { select_index(Navigator(x), ix, false, false); });
  };
  access.activate = [weak](std::size_t ix) { weak.update([&](Browser& x) { open_row(Navigator(x), ix); }); };
  list_->set_row_access(std::move(access));
  components::set_hover_tooltip(list_, [this]() -> components::Tooltip* {
    const Browser& x = *browser_;
    const auto& hover = list_input_->hover();
    // The hover is a row index into all rows, not a visible position, and may be left over from a
    // longer list, hence the range test.
    if (x.layout.mode != ViewMode::List || !hover || *hover >= x.folder_model.rows->size()) return nullptr;
    const Row& row = (*x.folder_model.rows)[*hover];
    // Only over the name cell of a name that had to be shortened.
    const QPoint pos = list_->mapFromGlobal(QCursor::pos());
    const auto ix = list_->row_at(pos);
    const auto bounds = ix ? list_state_->bounds_for_item(*ix) : std::nullopt;
    if (!bounds || !rows::name_cell(Look(x), *bounds).contains(pos)) return nullptr;
    auto it = names_.fitted.names.find(row.name());
    // The cache maps a full name to its fitted text. A name that is absent or stored unchanged has
    // nothing cut off to show.
    if (it == names_.fitted.names.end() || it->second == row.name()) return nullptr;
    return components::tooltip_view_for_text(row.name(), std::make_shared<bool>(true), x.theme)();
  });
  auto sb_state = std::make_shared<scrollbar::ListScrollbarState>();
  scrollbar_ = scrollbar::scrollable_list(sb_state, list_, look.theme.faint_foreground, list_box_);
  list_->show();
  scrollbar_->show();
  // The view itself takes the focus, as it holds the keyboard on the list's behalf.
  if (had_focus) setFocus(Qt::OtherFocusReason);
  // Set last, because the old value decides above whether the scroll place is kept.
  built_mode_ = look.layout.mode;
}

// Brings the widgets in line with the model, in an order that matters: the palette and layout
// numbers come first because the builders read them, the list gets its size before any scroll
// request is served, and the focus moves last, when the widgets it may go to have been shown or
// hidden.
void BrowserView::render() {
  Browser& b = *browser_;
  rendered_light_ = theme::light_theme();
  bind_window();
  apply_theme();
  const std::size_t rows = b.folder_model.visible ? b.folder_model.visible->size() : 0;
  // The clamped width is stored back in the model, so the layout numbers and the pane's fixed
  // width below agree on it.
  if (b.layout.inspector_open) b.preview.width = preview_model::clamp_width(b.preview.width, b.layout.width);
  layout_ = layout_numbers(b.layout.width, b.layout.inspector_open, b.preview.width, b.layout.ui_scale, b.layout.mode, rows);

  // The remembered scale starts at 0 and the inset at -1, so the first draw differs from them and
  // builds everything.
  const bool restyle = !(b.theme.background == built_background_) || b.layout.ui_scale != built_scale_;
  if (restyle || b.layout.toolbar_inset != built_inset_) {
    // A focused toolbar button gives the focus to its new self; the filter,
    // moved into the new row, keeps it.
    const bool filter_focused = filter_view_->hasFocus();
    ui::FocusKeeper keeper(toolbar_);
    toolbar_->build(Look(b));
    keeper.restore();
    if (filter_focused && !filter_view_->hasFocus()) ui::focus_when_shown(filter_view_);
  }
  if (restyle) crumb_bar_->forget();
  crumb_bar_->build(Look(b), b.connection_name ? *b.connection_name : std::string(), b.folder);
  if (restyle || !header_->layout()) header_->build(Look(b));
  // Anything short of a new palette, scale or mode keeps the existing list and its scroll
  // position.
  if (!list_ || restyle || built_mode_ != b.layout.mode) build_list();
  built_background_ = b.theme.background;
  built_scale_ = b.layout.ui_scale;
  built_inset_ = b.layout.toolbar_inset;

  header_->setVisible(b.layout.mode == ViewMode::List);
  // Only a change in the number of items resets the state. If the files change but their number
  // doesn't, the repaint below is enough.
  if (list_state_->item_count() != layout_.items) list_state_->reset(layout_.items);
  list_->setGeometry(list_box_->rect());
  // The thin strip lies over the rows' right padding.
  scrollbar_->setGeometry(list_box_->width() - scrollbar::kTrackWidth, 0, scrollbar::kTrackWidth, list_box_->height());
  scrollbar_->raise();
  if (b.layout.list_scroll) {
    // A scroll request is served once: it is cleared here, so later draws leave the user's
    // scrolling alone. It names a visible position, so with 4 columns position 9 reveals grid row
    // 2. A position beyond the last item is dropped.
    const std::size_t p = *b.layout.list_scroll;
    b.layout.list_scroll.reset();
    const std::size_t ix = b.layout.mode == ViewMode::List ? p : p / layout_.columns;
    if (ix < layout_.items) {
      // The list may have been resized just above, so it is laid out at its present size before
      // the reveal.
      list_state_->layout(QSizeF(list_->size()));
      list_state_->scroll_to_reveal(ix);
    }
  }
  list_->update();
  // Assistive tools hear of a new selection or cursor row.
  if (b.selection_model.revision != announced_selection_) {
    announced_selection_ = b.selection_model.revision;
    list_->announce_selection();
  }
  if (b.selection_model.cursor != announced_cursor_) {
    announced_cursor_ = b.selection_model.cursor;
    // In tiles the cursor is announced as a tile, since its grid row would stand for several
    // files.
    if (auto* tiles = qobject_cast<TileList*>(list_)) {
      tiles->announce_current_tile();
    } else {
      list_->announce_current_row();
    }
  }

  const Roles roles(b.theme);
  divider_->line = roles.border;
  // A closing pane hands the keyboard focus back to the list, wherever it
  // was (the web view lies outside the pane).
  if (!b.layout.inspector_open && pane_->isVisible()) {
    // Done before the pane is hidden, as Qt would otherwise pick the next focus widget itself. The
    // pane still being visible shows that this is the closing draw. If the model asks for some
    // other focus, the comparison at the end still applies it.
    applied_focus_ = FocusTarget::List;
    setFocus(Qt::OtherFocusReason);
  }
  divider_->setVisible(b.layout.inspector_open);
  pane_->setVisible(b.layout.inspector_open);
  pane_->setFixedWidth(static_cast<int>(std::lround(b.preview.width)));
  if (b.layout.inspector_open && preview_panel_) {
    if (auto& draw = preview_hooks().render_panel) draw(preview_panel_);
  }

  transfers_->border = roles.border;
  // The panel is made when the strip first opens and afterwards only shown or hidden with it.
  if (b.layout.transfers_open && !transfers_panel_) {
    auto* panel = new transfers::TransferPanel(b.transfers);
    transfers_panel_ = panel;
    transfers_->layout()->addWidget(panel);
  }
  // The panel redraws when its list changes; a new palette is ours to pass on.
  if (restyle) {
    if (auto* panel = qobject_cast<transfers::TransferPanel*>(transfers_panel_.data())) panel->render_panel();
  }
  transfers_->setVisible(b.layout.transfers_open);
  status_bar_->show_status(b);
  overlays_->render_panel(b);

  // The focus moves only when the model's target differs from the one last applied, so ordinary
  // redraws don't pull it away from where the user has put it.
  if (b.layout.focus != applied_focus_) {
    applied_focus_ = b.layout.focus;
    if (b.layout.focus == FocusTarget::List) setFocus(Qt::OtherFocusReason);
    if (b.layout.focus == FocusTarget::Filter) filter_view_->setFocus(Qt::OtherFocusReason);
    overlays_->focus(b.layout.focus);
  }
  update();
}

// Finds the file under a point given in the list's coordinates and returns both its visible
// position and its row index. In tiles the grid row is found first and then the column: row 2,
// column 1 of 4 columns is position 9. Points between tiles or past the last file give nothing.
std::optional<BrowserView::Hit> BrowserView::hit(QPointF pos) const {
  const FolderModel& model = browser_->folder_model;
  const view::Look look(*browser_);
  if (!list_) return std::nullopt;
  const auto ix = list_->row_at(pos);
  if (!ix) return std::nullopt;
  const auto bounds = list_state_->bounds_for_item(*ix);
  if (!bounds || !bounds->contains(pos)) return std::nullopt;
  std::size_t p = *ix;
  if (look.layout.mode == ViewMode::Tiles) {
    std::optional<std::size_t> column;
    for (std::size_t c = 0; c < layout_.columns; ++c) {
      if (rows::tile_rect(look, layout_, c, *bounds).contains(pos)) column = c;
    }
    if (!column) return std::nullopt;
    p = *ix * layout_.columns + *column;
  }
  // Stale positions (a shorter list since) are no item.
  if (model.visible_row(p) == nullptr) return std::nullopt;
  return Hit{p, (*model.visible)[p]};
}

std::optional<QRect> BrowserView::element_rect(std::string_view id) const {
  const FolderModel& model = browser_->folder_model;
  const view::Look look(*browser_);
  const auto colon = id.find(':');
  if (colon == std::string_view::npos || !model.visible) return std::nullopt;
  const std::string_view kind = id.substr(0, colon);
  const std::string_view number = id.substr(colon + 1);
  std::uint32_t r = 0;
  // Missing digits and numbers too large for 32 bits both end here.
  if (std::from_chars(number.data(), number.data() + number.size(), r).ec != std::errc()) return std::nullopt;
  // The id carries a row index while the geometry needs a position: with visible rows 7, 5, 9,
  // "file:5" is position 1. A row that isn't among the visible ones has no rectangle.
  const auto it = std::find(model.visible->begin(), model.visible->end(), r);
  if (it == model.visible->end()) return std::nullopt;
  const auto p = static_cast<std::size_t>(it - model.visible->begin());
  if (model.visible_row(p) == nullptr) return std::nullopt;
  if (look.layout.mode == ViewMode::List) {
    const auto bounds = list_state_->bounds_for_item(p);
    if (!bounds) return std::nullopt;
    if (kind == "file") return bounds->toAlignedRect();
    if (kind == "name") return rows::name_cell(look, *bounds).toAlignedRect();
    return std::nullopt;
  }
  // Position 9 with 4 columns lies in grid row 2, column 1. Tiles answer to "file" ids only.
  const auto bounds = list_state_->bounds_for_item(p / layout_.columns);
  if (!bounds || kind != "file") return std::nullopt;
  return rows::tile_rect(look, layout_, p % layout_.columns, *bounds).toAlignedRect();
}

// Returning true ends an event here. The list's events are left to ListInput's verdict.
bool BrowserView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_) return list_input_->handle(list_, event);
  if (watched == list_box_ && event->type() == QEvent::Resize && list_) {
    // The list and the scroll strip sit in no layout, so they are fitted to their box by hand,
    // with the same geometry as in render(). The box still gets its own resize event.
    list_->setGeometry(list_box_->rect());
    scrollbar_->setGeometry(list_box_->width() - scrollbar::kTrackWidth, 0, scrollbar::kTrackWidth,
                            list_box_->height());
    return false;
  }
  if (watched == file_space_ && event->type() == QEvent::MouseButtonPress) {
    auto* e = static_cast<QMouseEvent*>(event);
    if (e->button() != Qt::RightButton) return false;
    // The press is reported with no item and in window coordinates. Other buttons pass through
    // untouched.
    const QPoint at = file_space_->mapTo(window(), e->position().toPoint());
    ui::update(*browser_, [&](Browser& b) { controller::context_press(controller::Controls(b), std::nullopt, at); });
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// The base class is initialised first, so it copies the handle before the view takes it by move.
ViewPane::ViewPane(ui::Handle<Browser> browser) : ModelPane(browser), view_(new BrowserView(std::move(browser))) {}

// The view may already have been deleted by a Qt parent; the QPointer is then null and nothing is
// deleted twice.
ViewPane::~ViewPane() { delete view_.data(); }

void ViewPane::focus() {
  ModelPane::focus();
  if (view_) view_->setFocus(Qt::OtherFocusReason);
}

// The width and inset belong to the model, where render() reads them, so they are written there
// before the draw. The direct call shows the new size without waiting for a notification.
void ViewPane::relayout() {
  ui::update(*browser(), [&](Browser& b) {
    b.layout.width = available_width;
    b.layout.toolbar_inset = title_inset;
  });
  if (view_) view_->render();
}

}  // namespace orvo::browser::view
