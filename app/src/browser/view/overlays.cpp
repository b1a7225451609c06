/*
 * Shows what floats over the browser view: the toast, the search panel, the name editor, the
 * properties card and the context menu. Each render_panel call compares the browser's state with
 * the widgets that are up, builds, updates or removes them, and ends in place(), which sets their
 * positions and stacking. Taking one down goes through remove(), which passes the keyboard on and
 * saves the two text boxes that live as long as Overlays. Buttons and menu rows don't touch the
 * widgets themselves: they change the browser through a weak handle, and the overlays follow at
 * the next render.
 */
#include "browser/view/overlays.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "browser/menus.h"
#include "browser/operations.h"
#include "browser/view/search_panel.h"
#include "browser/view/style.h"
#include "browser/view/text_label.h"
#include "browser/actions.h"
#include "components/layout.h"
#include "framework/button.h"
#include "framework/focus_ring.h"
#include "framework/overlay.h"
#include "text_input/actions.h"
#include "text_input/text_input_view.h"

namespace orvo::browser {

using view::qc;
using view::qt;

void on_name_edit_confirm_click(operations::NameEditing editing, QWidget* window) {
  operations::apply_name_edit(editing, window);
}

void on_name_edit_cancel_click(NameEditor& editor, BrowserHost& host) { operations::close_name_edit(editor, host); }

namespace menus {

std::vector<MenuRow> menu_rows(const std::optional<ContextMenu>& menu) {
  std::vector<MenuRow> out;
  if (!menu) return out;
  // One copy for all rows: a listing that reloads while the menu is open
  // cannot change what a row acts on.
  auto entries = std::make_shared<const std::vector<Entry>>(menu->entries);
  // Labels and commands are paired by index, so the loop stops at the shorter list. Hints may be
  // fewer; a row without one gets an empty string.
  for (std::size_t i = 0; i < menu->labels.size() && i < menu->commands.size(); ++i) {
    const auto& hints = menu->hints;
    out.push_back({"browser-menu:" + std::to_string(i), menu->labels[i], menu->commands[i], entries,
                   i < hints.size() ? hints[i] : std::string()});
  }
  return out;
}

void on_menu_item_click(Browser& b, controller::Command command, const std::vector<Entry>& entries, QWidget* window) {
  controller::run_from_menu(b, command, entries, window);
}

void on_menu_layer_mouse_down(MenuParts menu) {
  if (menu.context_menu) close_context_menu(menu);
}

void on_properties_close_click(MenuParts menu) { close_properties(menu); }

}  // namespace menus

namespace search {

namespace {

// Rounds to the nearest whole pixel: 12 at scale 1.25 gives 15, and 8 at scale 1.3 gives 10.
int px(float v) { return static_cast<int>(std::lround(v)); }

QLabel* plain(const view::Look& look, const char* id, float size, int weight, theme::Hsla color, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(id);
  l->setTextFormat(Qt::PlainText);
  l->setFont(view::pixel_font(look.layout.text_font, size, weight));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, qc(color));
  l->setPalette(pal);
  return l;
}

void recolor(QLabel* l, theme::Hsla color) {
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, qc(color));
  l->setPalette(pal);
}

// A transparent layer over the whole view that centres its card; presses
// on it go no further than the view.
class CentringLayer : public QWidget {
 public:
  CentringLayer(const char* id, QWidget* host) : QWidget(host) {
    setObjectName(id);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
  }

 protected:
  // Accepting the press keeps Qt from passing it on to the parent widget.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
};

// The browser's card: the kit's card, 420 wide, padding 16, children 12 apart.
QWidget* overlay_card(const view::Look& look, QWidget* layer) {
  const float s = look.layout.ui_scale;
  QWidget* card = components::card(look.theme, s);
  card->setParent(layer);
  card->setFixedWidth(px(420 * s));
  card->layout()->setContentsMargins(px(16 * s), px(16 * s), px(16 * s), px(16 * s));
  card->layout()->setSpacing(px(12 * s));
  // The cast relies on the layer being a CentringLayer, whose constructor installs a QVBoxLayout.
  // The equal stretches above and below the card centre it vertically.
  auto* column = static_cast<QVBoxLayout*>(layer->layout());
  column->addStretch(1);
  column->addWidget(card, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return card;
}

QWidget* button_row(QWidget* card, const view::Look& look) {
  auto* row = new QWidget(card);
  row->setObjectName("card-buttons");
  auto* lay = new QHBoxLayout(row);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(px(8 * look.layout.ui_scale));
  // The leading stretch pushes the buttons added later to the right edge.
  lay->addStretch(1);
  card->layout()->addWidget(row);
  return row;
}

// The menu's backdrop: a left press closes the menu, a right press is
// handed to what lies beneath (which may open another menu), any other
// press ends here.
class MenuLayer : public QWidget {
 public:
  MenuLayer(QWidget* host, std::function<void()> on_left) : QWidget(host), on_left_(std::move(on_left)) {
    setObjectName("browser-menu-layer");
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton) {
      on_left_();
      return;
    }
    if (e->button() != Qt::RightButton) return;
    QWidget* host = parentWidget();
    const QPoint at = mapTo(host, e->position().toPoint());
    // childAt skips widgets that are transparent for the mouse, so for this one lookup the layer
    // steps aside and the widget beneath it is found. The attribute is then restored, or the layer
    // would stop catching presses.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    QWidget* under = host->childAt(at);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    QWidget* target = under ? under : host;
    // The position is mapped into the target's own coordinates, as a press delivered by Qt would
    // have it; the global position stays the same. The call is synchronous and may replace the
    // menu, which this layer survives because remove() defers the deletion.
    QMouseEvent copy(e->type(), target->mapFrom(host, at), e->globalPosition(), e->button(), e->buttons(),
                     e->modifiers());
    QApplication::sendEvent(target, &copy);
  }

 private:
  std::function<void()> on_left_;
};

// The menu's card takes every press that reaches it, so none falls through
// to the backdrop.
class MenuCard : public QObject {
 public:
  using QObject::QObject;
  // Returning true stops the event at the card. Presses on a row don't come through here, as the
  // row accepts them itself.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      event->accept();
      return true;
    }
    return false;
  }
};

// One menu row: 24 high, padding 8, the hover fill under the pointer or
// while it has the focus; a click runs its command, as Return or Space
// does on the focused row.
class MenuRowWidget : public QWidget {
 public:
  MenuRowWidget(const view::Look& look, const menus::MenuRow& row, std::function<void()> on_click, QWidget* parent)
      : QWidget(parent), label_(qt(row.label)), hint_(qt(row.hint)), on_click_(std::move(on_click)) {
    setObjectName(QString::fromStdString(row.id));
    setAccessibleName(label_);
    setAccessibleDescription(hint_);
    // Makes Qt repaint the row when the pointer enters or leaves, which paintEvent needs as it
    // reads underMouse() afresh each time. Focus changes ask for their repaint in the focus
    // handlers below.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    ui::bind_activation(this, typeid(button::ActivateButton), [this] {
      if (on_click_) on_click_();
    });
    ui::set_paints_own_focus(this);
    const float s = look.layout.ui_scale;
    const view::Roles roles(look.theme);
    hover_ = roles.hover;
    text_ = roles.text;
    hint_color_ = look.theme.muted_foreground;
    pad_ = 8 * s;
    radius_ = 4 * s;
    font_ = view::pixel_font(look.layout.text_font, 12 * s);
    setFixedHeight(px(24 * s));
    const QFontMetricsF metrics(font_);
    const float hint_width = hint_.isEmpty() ? 0 : static_cast<float>(metrics.horizontalAdvance(hint_)) + 24 * s;
    // Wide enough for label and hint never to overlap, as both are drawn in the same rectangle
    // from opposite sides. At scale 1 a label of 60 and a hint of 40 need 60 + (40 + 24) + 16 =
    // 140.
    setMinimumWidth(static_cast<int>(std::ceil(metrics.horizontalAdvance(label_) + hint_width + 2 * pad_)));
  }
  const QString& label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || hasFocus()) {
      p.setPen(Qt::NoPen);
      p.setBrush(qc(hover_));
      p.drawRoundedRect(rect(), radius_, radius_);
    }
    p.setFont(font_);
    p.setPen(qc(text_));
    p.drawText(QRectF(pad_, 0, width() - 2 * pad_, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               label_);
    if (!hint_.isEmpty()) {
      p.setPen(qc(hint_color_));
      p.drawText(QRectF(pad_, 0, width() - 2 * pad_, height()),
                 Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, hint_);
    }
  }
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    pressed_ = e->button() == Qt::LeftButton;
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    // A click needs a left press and a left release that both land on this row; sliding off before
    // letting go cancels it. pressed_ is cleared before the command runs, since that may take the
    // menu down.
    const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressed_ = false;
    if (click) on_click_();
  }

 private:
  QString label_;
  QString hint_;
  std::function<void()> on_click_;
  theme::Hsla hover_, text_, hint_color_;
  float pad_ = 8, radius_ = 4;
  QFont font_;
  bool pressed_ = false;
};

// Error leaves the switch and shares the last return, so a value outside the enum would show as an
// error too.
components::ToastKind toast_kind(StatusKind kind) {
  switch (kind) {
    case StatusKind::Info:
      return components::ToastKind::Success;
    case StatusKind::Warning:
      return components::ToastKind::Warning;
    case StatusKind::Error:
      break;
  }
  return components::ToastKind::Error;
}

}  // namespace

// Both text boxes are created once, hidden, as children of the host. The panel and the name card
// only borrow them, so what they hold outlives each rebuild of those widgets. The filters on host
// and content let place() follow their moves and resizes.
Overlays::Overlays(QWidget* host, QWidget* content, ui::Handle<Browser> browser)
    : QObject(host), host_(host), content_(content), browser_(std::move(browser)) {
  search_box_ = new text_input::TextInputView(browser_->search.input, host_);
  search_box_->setObjectName("search-box");
  search_box_->hide();
  name_box_ = new text_input::TextInputView(browser_->name_editor.input, host_);
  name_box_->setObjectName("name-box");
  name_box_->hide();
  host_->installEventFilter(this);
  content_->installEventFilter(this);
}

Overlays::~Overlays() = default;

// Takes an overlay down and clears the caller's pointer, so the next render sees it as absent and
// can build a new one. An empty pointer is left alone, which lets callers remove without checking
// first.
void Overlays::remove(QPointer<QWidget>& w) {
  // The steps below depend on their order: the keyboard is moved while the widget is still visible
  // and the boxes are still inside it, and the boxes are taken out before the deletion is
  // scheduled.
  if (!w) return;
  // The keyboard goes back to the search box while the panel stays, else
  // to the view.
  for (QWidget* f = QApplication::focusWidget(); f; f = f->parentWidget()) {
    if (f != w) continue;
    // When the panel itself goes, panel_ still points at it, so the second test sends the keyboard
    // to the view rather than to a box that is about to be hidden.
    if (panel_ && w != panel_.data()) {
      search_box_->setFocus(Qt::OtherFocusReason);
    } else {
      host_->setFocus(Qt::OtherFocusReason);
    }
    break;
  }
  // Gone widgets must not answer for the kept boxes' focus.
  w->setFocusProxy(nullptr);
  // A box left inside would be deleted along with its parent, leaving search_box_ or name_box_
  // dangling. Reparenting it to the host keeps it for the next panel or card.
  for (QWidget* kept : {search_box_, name_box_}) {
    if (w->isAncestorOf(kept)) {
      kept->hide();
      kept->setParent(host_);
    }
  }
  // Later: the press or click that removes it may still be on its stack.
  // Until then it answers to no id.
  w->setObjectName(QString());
  w->hide();
  w->deleteLater();
  w = nullptr;
}

void Overlays::render_panel(Browser& b) {
  const Style style{b.theme.background, b.layout.ui_scale};
  // The background colour and scale stand for the look the widgets were built with. If either
  // differs, each overlay is rebuilt, as colours, fonts and sizes are fixed when it is made.
  const bool restyle = !(style == style_);
  style_ = style;
  const view::Look look(b);
  render_toast(b.status, look, restyle);
  // The index is complete once the indexer has read the index status.
  render_search(b.search, b.layout.focus, b.indexer && b.indexer->state.status_loaded, restyle);
  render_name_editor(b.name_editor, look, restyle);
  render_properties(b.properties_panel, look, restyle);
  render_menu(b.context_menu, look, restyle);
  // Last, because a widget made above has no final position yet and must be raised into its place
  // in the stack.
  place();
}

void Overlays::render_toast(const Status& status, const view::Look& look, bool restyle) {
  // Both the notice and its message must be present, as the message is dereferenced below.
  if (!status.notice || !status.notice->second) {
    remove(toast_);
    shown_toast_.reset();
    return;
  }
  // An unchanged notice keeps its widget, so ordinary renders neither rebuild the toast nor make
  // it flicker.
  if (toast_ && !restyle && shown_toast_ == status.notice) return;
  remove(toast_);
  const auto& [kind, message] = *status.notice;
  toast_ = components::toast(toast_kind(kind), qt(*message), std::nullopt, look.theme, look.layout.ui_scale);
  toast_->setParent(host_);
  toast_->setObjectName("browser-toast");
  toast_->adjustSize();
  toast_->show();
  shown_toast_ = status.notice;
}

void Overlays::render_search(SearchState& search, FocusTarget focus, bool index_complete, bool restyle) {
  if (!search.mode) {
    // remove() works on a copy of the pointer, and panel_ is cleared only afterwards: remove()
    // compares the two to decide where the keyboard goes.
    QPointer<QWidget> w(panel_.data());
    remove(w);
    panel_ = nullptr;
    return;
  }
  // For a new look the old panel is dropped and the block below builds another in the same call.
  // The search box passes from one to the other.
  if (panel_ && restyle) {
    QPointer<QWidget> w(panel_.data());
    remove(w);
    panel_ = nullptr;
  }
  if (!panel_) {
    panel_ = new SearchPanel(browser_, search_box_, host_);
    search_box_->show();
    panel_->show();
    place();
    // Only a newly built panel takes the keyboard; doing it at each render would pull the focus
    // away from wherever the user has moved it.
    if (focus == FocusTarget::Search) search_box_->setFocus(Qt::OtherFocusReason);
  }
  panel_->refresh(search, index_complete);
}

// The layer is built once per edit and then kept, so typing in the box isn't disturbed by renders.
// Only the title, the message and its colour are brought up to date each time.
void Overlays::render_name_editor(const NameEditor& editor, const view::Look& look, bool restyle) {
  if (!editor.edit || restyle) remove(name_layer_);
  if (!editor.edit) return;
  const view::Roles roles(look.theme);
  const float s = look.layout.ui_scale;
  // Read before the layer is built; it is needed again at the end, where only a new layer may take
  // the keyboard.
  const bool fresh = !name_layer_;
  if (fresh) {
    name_layer_ = new CentringLayer("name-editor-layer", host_);
    // A click anywhere on it leaves the keyboard in the name box.
    name_layer_->setFocusPolicy(Qt::ClickFocus);
    name_layer_->setFocusProxy(name_box_);
    QWidget* card = overlay_card(look, name_layer_);
    card->layout()->addWidget(plain(look, "name-editor-title", 14 * s, 600, roles.text, card));
    // Borrowed from the host; remove() gives it back before the card is deleted.
    name_box_->setParent(card);
    card->layout()->addWidget(name_box_);
    name_box_->show();
    auto* message = plain(look, "name-editor-message", 12 * s, 400, roles.muted, card);
    message->setWordWrap(true);
    card->layout()->addWidget(message);
    QWidget* row = button_row(card, look);
    ui::WeakHandle<Browser> weak(browser_);
    QWidget* host = host_;
    row->layout()->addWidget(text_label(look, "确认", components::Icon::Check, row, [weak, host] {
      weak.update([&](Browser& x) { on_name_edit_confirm_click(operations::NameEditing(x), host->window()); });
    }));
    row->layout()->addWidget(text_label(look, "取消", components::Icon::X, row,
                                        [weak] { weak.update([](Browser& x) { on_name_edit_cancel_click(x.name_editor, x); }); }));
    name_layer_->show();
  }
  const bool new_folder = std::holds_alternative<NameEdit::NewFolder>(editor.edit->target);
  name_layer_->findChild<QLabel*>("name-editor-title")->setText(new_folder ? "新建文件夹" : "重命名");
  auto* message = name_layer_->findChild<QLabel*>("name-editor-message");
  // An error takes precedence over the checking text. With neither, the message is emptied rather
  // than removed, and its colour is reset so that a past error's colour doesn't stay.
  if (editor.error) {
    message->setText(qt(*editor.error));
    recolor(message, look.theme.error);
  } else {
    message->setText(editor.checking ? qt(operations::kChecking) : QString());
    recolor(message, roles.muted);
  }
  if (fresh && look.layout.focus == FocusTarget::NameEditor) name_box_->setFocus(Qt::OtherFocusReason);
}

// Built when a text first appears and kept while there is one; a new text only replaces the
// label's content. The restyle case removes the layer first and falls through to build it again.
void Overlays::render_properties(const PropertiesPanel& panel, const view::Look& look, bool restyle) {
  if (!panel.text || restyle) remove(properties_layer_);
  if (!panel.text) return;
  if (!properties_layer_) {
    const view::Roles roles(look.theme);
    const float s = look.layout.ui_scale;
    properties_layer_ = new CentringLayer("properties-layer", host_);
    QWidget* card = overlay_card(look, properties_layer_);
    card->layout()->addWidget(plain(look, "properties-title", 14 * s, 600, roles.text, card));
    auto* text = plain(look, "properties-text", 12 * s, 400, roles.text, card);
    text->setWordWrap(true);
    // Lets the user mark the text with the mouse, for instance to copy a path.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    card->layout()->addWidget(text);
    QWidget* row = button_row(card, look);
    ui::WeakHandle<Browser> weak(browser_);
    row->layout()->addWidget(text_label(look, "关闭", components::Icon::X, row, [weak] {
      weak.update([](Browser& x) { menus::on_properties_close_click(menus::MenuParts(x)); });
    }));
    properties_layer_->findChild<QLabel*>("properties-title")->setText("属性");
    properties_layer_->show();
  }
  properties_layer_->findChild<QLabel*>("properties-text")->setText(qt(*panel.text));
}

void Overlays::render_menu(const std::optional<ContextMenu>& menu, const view::Look& look, bool restyle) {
  if (!menu) {
    remove(menu_layer_);
    shown_menu_.reset();
    return;
  }
  // The labels, the entries' paths and the position identify the menu on screen. An equal key
  // keeps the widgets, and with them the focused row; opening the menu at another point changes x
  // or y and so builds it anew.
  MenuKey key{menu->labels, {}, menu->x, menu->y};
  key.paths.reserve(menu->entries.size());
  for (const Entry& e : menu->entries) key.paths.push_back(e.path);
  if (menu_layer_ && !restyle && shown_menu_ == key) return;
  remove(menu_layer_);
  // Stored after the old layer is gone; key is moved from here and must not be read below.
  shown_menu_ = std::move(key);

  ui::WeakHandle<Browser> weak(browser_);
  auto* layer = new MenuLayer(
      host_, [weak] { weak.update([](Browser& x) { menus::on_menu_layer_mouse_down(menus::MenuParts(x)); }); });
  menu_layer_ = layer;
  QWidget* card = components::card(look.theme, look.layout.ui_scale);
  card->setParent(layer);
  card->setObjectName("browser-menu");
  // The filter is a child of the card, so it is deleted with it.
  card->installEventFilter(new MenuCard(card));
  QWidget* host = host_;
  for (const menus::MenuRow& row : menus::menu_rows(menu)) {
    // Each row's closure shares the one entry list made by menu_rows, which therefore lives as
    // long as some row still needs it.
    auto click = [weak, host, command = row.command, entries = row.entries] {
      weak.update([&](Browser& x) { menus::on_menu_item_click(x, command, *entries, host->window()); });
    };
    card->layout()->addWidget(new MenuRowWidget(look, row, std::move(click), card));
  }
  card->adjustSize();
  layer->show();
  // The kit gives it the keyboard; Escape stays the browser's, which closes
  // the menu first.
  ui::OverlayHost::of(host_)->show_popup(
      card, layer, [weak] { weak.update([](Browser& x) { menus::on_menu_layer_mouse_down(menus::MenuParts(x)); }); },
      {typeid(orvo::browser::CloseSearch)});
}

// Sets geometry and stacking from the current state; it is safe to repeat and runs after each
// render and whenever host or content moves or resizes. Each raise() puts its widget on top, so
// the order of the blocks is the stacking order: toast, panel, name editor, properties, and the
// menu above all.
void Overlays::place() {
  const QRect all = host_->rect();
  const float s = browser_->layout.ui_scale;
  if (toast_) {
    toast_->adjustSize();
    // Top right corner with a margin of 12: in a view 1000 wide at scale 1, a toast 300 wide
    // starts at x 688.
    toast_->move(all.width() - px(12 * s) - toast_->width(), px(12 * s));
    toast_->raise();
  }
  if (panel_) {
    panel_->setGeometry(content_->geometry());
    panel_->raise();
  }
  // A click on an overlay leaves the keyboard in the search box while the
  // panel is shown; otherwise the view takes it as for any click on it.
  for (QWidget* w : {toast_.data(), properties_layer_.data(), menu_layer_.data()}) {
    if (!w) continue;
    w->setFocusPolicy(panel_ ? Qt::ClickFocus : Qt::NoFocus);
    w->setFocusProxy(panel_ ? search_box_ : nullptr);
  }
  for (QWidget* layer : {name_layer_.data(), properties_layer_.data()}) {
    if (!layer) continue;
    layer->setGeometry(all);
    layer->raise();
  }
  // The layer can outlast the browser's menu until the next render, so the state is checked before
  // its position is read.
  if (menu_layer_ && browser_->context_menu) {
    menu_layer_->setGeometry(all);
    menu_layer_->raise();
    if (auto* card = menu_layer_->findChild<QWidget*>("browser-menu")) {
      const auto& menu = *browser_->context_menu;
      // The menu's position is in window coordinates, while the card is placed in a layer that
      // covers the host from its origin.
      QPoint at = host_->mapFrom(host_->window(), QPoint(px(menu.x), px(menu.y)));
      // Kept inside the view, so that every row can be reached.
      at.setX(std::max(0, std::min(at.x(), all.width() - card->width())));
      at.setY(std::max(0, std::min(at.y(), all.height() - card->height())));
      card->move(at);
    }
  }
}

// Does nothing when the panel or the name editor isn't up, as its box is then hidden; once built,
// each takes the keyboard itself if the browser's focus target names it.
void Overlays::focus(FocusTarget target) {
  if (target == FocusTarget::Search && panel_) search_box_->setFocus(Qt::OtherFocusReason);
  if (target == FocusTarget::NameEditor && name_layer_) name_box_->setFocus(Qt::OtherFocusReason);
}

bool Overlays::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == host_ || watched == content_) && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
    place();
  }
  // The event is only observed; the base class returns false, so host and content still handle it
  // themselves.
  return QObject::eventFilter(watched, event);
}

}  // namespace search
}  // namespace orvo::browser
