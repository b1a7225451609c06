/*
 * Keeps the widgets of the workspace window in step with the Workspace model, one full render pass
 * at a time. build() makes the fixed frame once; render() then reads the model, writes derived
 * values such as theme and content width back into it, and updates the parts that vary. Many of
 * those come from view_pieces() functions, which receive the current widget and return it to keep
 * it, another to replace it, or null. Input goes the other way: the free functions at the end
 * change the model, and its notification reaches the observer that renders again.
 */
#include "shell/view.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "components/icon_widgets.h"
#include "components/layout.h"
#include "format/format.h"
#include "framework/button.h"
#include "framework/dispatch.h"
#include "framework/focus_order.h"
#include "framework/focus_ring.h"
#include "framework/overlay.h"
#include "menus/connection_menu.h"
#include "text_input/actions.h"
#include "text_input/text_input_view.h"
#include "titlebar/caption_buttons.h"
#include "titlebar/frame_color.h"
#include "titlebar/frame_edges.h"
#include "shell/bindings.h"
#include "shell/render_state.h"
#include "workspace_model/actions.h"
#include "workspace_model/workspace.h"
#include "components/input_style.h"

namespace orvo::shell {

using namespace workspace_model;  // the model the shell draws and binds
namespace {

constexpr const char* kToggleTooltip = "切换侧栏 Ctrl+Alt+S";

// One switch for all views. While true, next_theme() asks for the theme anew on each render; while
// false it reuses the last one for the same light or dark setting.
bool g_parse_every_render = true;

// Rounds to the nearest whole pixel instead of cutting off: a 24 px row at zoom 1.1 is 26.4 and
// becomes 26, at zoom 1.2 it is 28.8 and becomes 29.
int px(float v) { return static_cast<int>(std::lround(v)); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Out of the tree at once, deleted once the event that dropped it is over
// (it may be the widget whose click caused the render).
void drop_later(QWidget* w) {
  // Null is accepted, so callers can pass a slot that is still empty. A widget without a parent
  // counts as a window of its own, which is why it is hidden before it is detached.
  if (!w) return;
  w->hide();
  w->setParent(nullptr);
  w->deleteLater();
}

// Puts `made` where `slot` stood in the layout, or at its end the first time.
void swap_into(QBoxLayout* layout, QPointer<components::IconButtonWidget>& slot, components::IconButtonWidget* made) {
  // Replacing in place keeps the order of the title box, which appending would change.
  // replaceWidget hands back the old layout item, which the caller owns; deleting it leaves the
  // old widget alive for drop_later.
  if (slot) {
    delete layout->replaceWidget(slot, made);
    drop_later(slot);
  } else {
    layout->addWidget(made);
  }
  slot = made;
}

void set_text_color(QWidget* w, theme::Hsla color) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, color.to_qcolor());
  w->setPalette(pal);
}

void set_font_px(QWidget* w, float size) {
  QFont f = w->font();
  // Qt refuses a pixel size of zero or less, so a very small zoom still yields 1.
  f.setPixelSize(std::max(1, px(size)));
  w->setFont(f);
}

// A plain element that paints a fill and 1-pixel lines on its top or bottom.
class Panel : public QWidget {
 public:
  explicit Panel(const char* id, QWidget* parent) : QWidget(parent) { setObjectName(id); }
  // Plain fields with no setter: whoever changes one has to call update() on the panel, as the
  // render methods do. An unset field paints nothing, so what lies beneath shows through.
  std::optional<theme::Hsla> fill;
  std::optional<theme::Hsla> top_line;
  std::optional<theme::Hsla> bottom_line;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!fill && !top_line && !bottom_line) return;
    QPainter p(this);
    // The fill goes first so that the lines stay visible on top of it.
    if (fill) p.fillRect(rect(), fill->to_qcolor());
    if (top_line) p.fillRect(QRect(0, 0, width(), 1), top_line->to_qcolor());
    if (bottom_line) p.fillRect(QRect(0, height() - 1, width(), 1), bottom_line->to_qcolor());
  }
};

// The full-window layer behind an open popup: it takes every press, so
// nothing under it sees one; a left press outside the card closes the popup.
class PopupLayer : public QWidget {
 public:
  PopupLayer(ui::WeakHandle<Workspace> workspace, QWidget* parent)
      : QWidget(parent), workspace_(std::move(workspace)) {
    setObjectName("popup-layer");
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Qt passes an ignored mouse event on to the parent widget, so all buttons are accepted here,
    // though just the left one closes the popup.
    event->accept();
    if (event->button() == Qt::LeftButton) on_popup_backdrop_press(workspace_);
  }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }

 private:
  ui::WeakHandle<Workspace> workspace_;
};

// Left presses inside the card stop there instead of reaching the layer.
class CardPressStop : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      // True ends the event at the card. Other buttons give false, travel up to the layer and are
      // swallowed there without closing anything.
      return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    }
    return false;
  }
};

// One item of the popup: a mark, then the label; a left click runs it, as
// Return or Space does while it has the focus, which it shows as the
// pointer's hover.
class PopupRow : public QWidget {
 public:
  PopupRow(int index, QString text, const theme::Theme& theme, float z, std::function<void()> run, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), hover_(theme.hover_tint), radius_(4 * z), pad_(px(6 * z)),
        run_(std::move(run)) {
    setObjectName(QStringLiteral("popup:%1").arg(index));
    // Trimming removes the blanks that stand in for the mark on an unticked item, so "    Name" is
    // announced as "Name". A ticked item keeps its mark in the name.
    setAccessibleName(text_.trimmed());
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    ui::bind_activation(this, typeid(button::ActivateButton), [this] {
      if (run_) run_();
    });
    // The row draws its focus itself, with the same tint as the hover in paintEvent.
    ui::set_paints_own_focus(this);
    set_text_color(this, theme.foreground);
    setFixedHeight(px(24 * z));
    // The padding counts on both sides: a label 80 px wide at zoom 1 asks for 80 + 2 * 6 = 92 px,
    // so the card grows to its widest item.
    setMinimumWidth(fontMetrics().horizontalAdvance(text_) + 2 * pad_);
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (underMouse() || hasFocus()) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(hover_.to_qcolor());
      p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect().adjusted(pad_, 0, -pad_, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    pressed_ = event->button() == Qt::LeftButton;
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // A click needs both press and release on the row; dragging off before letting go cancels it.
    // pressed_ is cleared before run_, because run_ may change the model and so lead to this popup
    // being dropped.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click && run_) run_();
  }

 private:
  QString text_;
  theme::Hsla hover_;
  qreal radius_;
  int pad_;
  std::function<void()> run_;
  bool pressed_ = false;
};

// Joins what the popup's look and place depend on into one string, so render_popup can keep an
// open popup, with its focus and hover, when nothing changed. A tick that flips turns the item
// line "0Name" into "1Name", which is enough to build it again. The theme is represented by the
// lightness of its background alone, so a new input to the drawing has to be added here.
std::string popup_key(const workspace_model::Popup& popup, const theme::Theme& t, float z) {
  std::string key = std::to_string(popup.request.kind) + "/" + std::to_string(popup.request.sub_kind) + "/" +
                    std::to_string(popup.request.connection_id) + "/" + std::to_string(popup.x) + "/" +
                    std::to_string(popup.y) + "/" + std::to_string(t.background.l) + "/" + std::to_string(z);
  for (const auto& item : popup.items) key += "\n" + std::string(item.ticked ? "1" : "0") + item.label;
  return key;
}

text_input::TextInputStyle sized(text_input::TextInputStyle style, float font, float line) {
  style.font_size = font;
  style.line_height = line;
  return style;
}

}  // namespace

void WorkspaceView::set_parse_theme_every_render(bool on) { g_parse_every_render = on; }

WorkspaceView::WorkspaceView(ui::Handle<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
  setObjectName("workspace");
  setFocusPolicy(Qt::StrongFocus);
  ui::set_key_context(this, "Workspace");
  // The model keeps this pointer as its focus target, so it refers to the view from here on.
  workspace_->windows.focus_handle = this;
  attach_listeners(this, ui::WeakHandle<Workspace>(workspace_));
  // The widgets have to exist before the observer is registered and before the first render, since
  // render() uses them without checking for null.
  build();
  observer_ = workspace_->observe([this] { render(); });
  render();
}

WorkspaceView::~WorkspaceView() {
  // The window can outlive this view and would otherwise go on holding it as an event filter.
  if (watched_window_) watched_window_->removeEventFilter(this);
  // A browser's widget belongs to its pane, not to this view.
  if (body_ && !body_owned_) {
    // Detached before the QWidget destructor runs, because that deletes all remaining children and
    // would take the pane's widget with them.
    body_->hide();
    body_->setParent(nullptr);
  }
}

void WorkspaceView::build() {
  column_ = new QWidget(this);
  column_->setObjectName("content-column");
  auto* column_layout = new QVBoxLayout(column_);
  column_layout->setContentsMargins(0, 0, 0, 0);
  column_layout->setSpacing(0);

  auto* top = new Panel("top-bar", column_);
  top_bar_ = top;
  top_layout_ = new QHBoxLayout(top_bar_);
  top_layout_->setSpacing(0);
  tabs_ = new QWidget(top_bar_);
  tabs_->setObjectName("dashboard-tabs");
  // No minimum of its own, so a row of tabs does not keep the column from getting narrower;
  // fit_tabs decides what is shown.
  tabs_->setMinimumWidth(0);
  tabs_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  tabs_layout_ = new QHBoxLayout(tabs_);
  tabs_layout_->setContentsMargins(0, 0, 0, 0);
  tabs_layout_->setSpacing(0);
  overflow_box_ = new QWidget(tabs_);
  overflow_box_->setObjectName("dashboard-overflow-box");
  auto* overflow_layout = new QHBoxLayout(overflow_box_);
  overflow_layout->setSpacing(0);
  tabs_layout_->addWidget(overflow_box_);
  // The stretch of 1 gives the drag area the room left over by the tabs. render_tabs inserts tabs
  // from index 0, so the overflow box and this area stay behind them.
  tabs_layout_->addWidget(new titlebar::DragArea("dashboard-drag", tabs_), 1);
  top_layout_->addWidget(tabs_, 1);
  title_ = new QLabel(top_bar_);
  title_->setObjectName("content-title");
  title_->setTextFormat(Qt::PlainText);
  top_layout_->addWidget(title_);
  content_drag_ = new titlebar::DragArea("content-drag", top_bar_);
  // Shown together with the title and hidden on the dashboard, where the tab row brings its own
  // drag area.
  top_layout_->addWidget(content_drag_, 1);
  column_layout->addWidget(top_bar_);

  body_host_ = new QWidget(column_);
  body_host_->setObjectName("content-body");
  body_host_->setMinimumWidth(0);
  body_layout_ = new QVBoxLayout(body_host_);
  body_layout_->setContentsMargins(0, 0, 0, 0);
  column_layout->addWidget(body_host_, 1);

  auto* status = new Panel("status-bar", column_);
  status_bar_ = status;
  auto* status_layout = new QHBoxLayout(status_bar_);
  status_ = new QLabel(status_bar_);
  status_->setObjectName("status-text");
  status_->setTextFormat(Qt::PlainText);
  status_layout->addWidget(status_, 1);
  column_layout->addWidget(status_bar_);

  divider_ = new Panel("sidebar-divider", this);

  title_box_ = new Panel("title-bar", this);
  title_layout_ = new QHBoxLayout(title_box_);
  // Added first and stretched, so the buttons that swap_into appends later sit at the right end:
  // back, forward, then the sidebar toggle.
  title_layout_->addWidget(new titlebar::DragArea("title-drag", title_box_), 1);

  captions_ = new titlebar::CaptionButtons(this);

  frame_ = std::make_unique<titlebar::ResizeFrame>(this);
}

theme::Theme WorkspaceView::next_theme() {
  Workspace& w = *workspace_;
  // The setting must be passed on before current_theme() is called, here and in the cached branch,
  // or the result would belong to the previous one.
  theme::set_light_theme(w.state.light_theme);
  if (g_parse_every_render) return theme::current_theme();
  static std::optional<std::pair<bool, theme::Theme>> cached;
  // Holds a single entry, shared by all views. Switching from light to dark and back fetches the
  // theme twice, as each change overwrites the entry.
  if (!cached || cached->first != w.state.light_theme) cached.emplace(w.state.light_theme, theme::current_theme());
  return cached->second;
}

void WorkspaceView::recolor_inputs(const theme::Theme& t) {
  Workspace& w = *workspace_;
  const auto style = components::input_style(t);
  // The input exists just while the sidebar has a filter, hence the check. Font and line height
  // are scaled here: at zoom 1.5 they are 18 and 24.
  if (w.sidebar.filter_input) w.sidebar.filter_input->set_colors(sized(style, 12 * w.zoom, 16 * w.zoom));
  // The dialog's and the migration pages' inputs join here with their views.
}

// One pass from model to widgets. The order matters: theme and sidebar width come first because
// the later steps read them, the parts are made next, and place() runs once they exist to set
// geometry and stacking.
void WorkspaceView::render() {
  ++renders_;
  Workspace& w = *workspace_;
  ui::UpdateScope scope;  // effects raised below run after the pass
  // A control made again in this pass (a tab, a title-bar button, a page's
  // switch) keeps the focus. A dialog or wizard sees to its own.
  std::optional<ui::FocusKeeper> keeper;
  {
    QWidget* focused = QApplication::focusWidget();
    const bool in_layer = focused && ((dialog_ && dialog_->isAncestorOf(focused)) ||
                                      (wizard_ && wizard_->isAncestorOf(focused)) ||
                                      (popup_layer_ && popup_layer_->isAncestorOf(focused)));
    // Focus inside a dialog, wizard or popup is left alone. Otherwise the keeper notes it now,
    // before any control is replaced, and restore() runs after place(), when the new controls are
    // in position.
    if (!in_layer) keeper.emplace(this);
  }

  // Derived state, in order.
  const theme::Theme t = next_theme();
  // Compares with the theme of the previous pass, so it has to come before w.theme is overwritten.
  if (t.background != w.theme.background) recolor_inputs(t);
  w.theme = t;
  if (auto& load = neighbours().spawn_dashboard_load) load(w, false);
  titlebar::set_frame_color(w.windows.main_window ? w.windows.main_window.data() : window(), t.background);
  // Read once and handed to all steps below. During an animation a second reading could differ,
  // and the column, divider and title box would no longer line up.
  const float sidebar = sidebar_width(w, this);
  // True while the animation has not reached its target width. paintEvent then asks for the next
  // render, and the sequence ends when both widths are equal.
  frame_pending_ = w.sidebar.animation && sidebar != w.sidebar.animation->to;
  sidebar_width_ = sidebar;
  // Set before render_content, which passes it to the browser and to fit_tabs.
  w.content_width = static_cast<float>(width()) - sidebar;
  const float inset = title_inset(sidebar, w.zoom);

  QFont f = text_input::default_input_font(QApplication::font(), std::nullopt, 12 * w.zoom);
  // Compared first because setting a font sends change events to the widget and to the children
  // that inherit it, which is wasted work on a pass where the zoom is unchanged.
  if (font() != f) setFont(f);
  set_text_color(this, t.foreground);

  render_sidebar(sidebar);
  render_content(t, inset);
  render_title_box(t, sidebar);
  const int caption_height = px(kTopBarHeight * w.zoom);
  const QWidget* win = window();
  captions_->set_state(t, caption_height, win && win->isMaximized());
  render_overlays(t);
  place(sidebar);
  if (keeper) keeper->restore();
  update();
}

void WorkspaceView::render_sidebar(float width) {
  auto& piece = view_pieces().sidebar;
  // The piece gets the current widget and normally returns it. A different result, null included,
  // retires the old one; a missing piece counts as null.
  QWidget* next = piece ? piece(*workspace_, sidebar_.data(), width) : nullptr;
  if (next != sidebar_.data()) {
    drop_later(sidebar_);
    sidebar_ = next;
    if (next) {
      next->setParent(this);
      next->show();
    }
  }
}

void WorkspaceView::set_body(QWidget* next, bool owned) {
  // Returns before looking at `owned`, so a body set again keeps the ownership it was first given.
  if (next == body_.data()) return;
  if (body_) {
    body_layout_->removeWidget(body_);
    if (body_owned_) {
      drop_later(body_);
    } else {
      // The pane still owns this widget and may show it again, so it is taken out of the layout
      // and hidden, never deleted.
      body_->hide();
    }
  }
  body_ = next;
  body_owned_ = owned;
  if (next) {
    body_layout_->addWidget(next);
    next->show();
  }
}

void WorkspaceView::render_content(const theme::Theme& t, float inset) {
  Workspace& w = *workspace_;
  const float z = w.zoom;
  // Browser must mean that selected_browser returns a pane, because the branch below uses it at
  // once.
  const Content content = content_kind(w);

  if (content == Content::Browser) {
    auto browser = selected_browser(w);
    // A width change of up to half a pixel is ignored to spare a relayout. The comparison is with
    // the width last handed over, so small steps add up: from 800.0, a move to 800.4 is skipped
    // and a further one to 800.6 is applied. The inset has no such tolerance.
    if (std::fabs(browser->available_width - w.content_width) > 0.5f || browser->title_inset != inset) {
      browser->available_width = w.content_width;
      browser->title_inset = inset;
      browser->relayout();
    }
    set_body(browser->view(), false);
    top_bar_->hide();
    status_bar_->hide();
    // The bars belong to the other kinds of content; they come back at the end of this method when
    // one of those is shown.
    return;
  }

  // A browser's widget is never offered for reuse, since a piece could otherwise keep a widget
  // this view does not own.
  QWidget* current = body_owned_ ? body_.data() : nullptr;
  QWidget* next = nullptr;
  if (content == Content::Migration) {
    auto& piece = view_pieces().migration_page;
    // The placeholder is withheld from the piece. The body of another page or the empty filler can
    // still arrive as `current`, so a piece has to recognise its own widget before returning it.
    next = piece ? piece(w, current && current->objectName() != "placeholder" ? current : nullptr) : nullptr;
  } else if (content == Content::Dashboard) {
    auto& piece = view_pieces().dashboard_body;
    next = piece ? piece(w, current && current->objectName() != "placeholder" ? current : nullptr) : nullptr;
  } else {
    if (current && current->objectName() == "placeholder") {
      next = current;
    } else {
      next = new QWidget(body_host_);
      next->setObjectName("placeholder");
      auto* l = new QVBoxLayout(next);
      placeholder_label_ = new QLabel(next);
      placeholder_label_->setObjectName("placeholder-text");
      placeholder_label_->setTextFormat(Qt::PlainText);
      // A connection's failure is read whole, on as many lines as it takes.
      placeholder_label_->setWordWrap(true);
      placeholder_label_->setAlignment(Qt::AlignCenter);
      placeholder_label_->setMaximumWidth(px(480 * z));
      // Centred by stretches, not by alignment: an aligned label wrapping
      // its text shrinks to a narrow column.
      auto* row = new QHBoxLayout;
      row->addStretch(1);
      row->addWidget(placeholder_label_, 4);
      row->addStretch(1);
      l->addStretch(1);
      l->addLayout(row);
      l->addStretch(1);
    }
    // Set on each pass, also for a reused placeholder, because the text changes while a connection
    // is being made.
    placeholder_label_->setText(qs(placeholder_text(w)));
  }
  // A slot left empty still takes the column's height.
  if (!next) {
    if (current && current->objectName() == "content-empty") {
      next = current;
    } else {
      next = new QWidget(body_host_);
      next->setObjectName("content-empty");
    }
  }
  set_body(next, true);

  // Top bar.
  auto* top = static_cast<Panel*>(top_bar_);
  top->bottom_line = t.border;
  top_bar_->setFixedHeight(px(kTopBarHeight * z));
  // The left margin clears the part of the title box that reaches past the sidebar, the right one
  // the caption buttons. Those do not scale, so kCaptionRowWidth is added after zooming: 12 + 138
  // = 150 at zoom 1, 18 + 138 = 156 at zoom 1.5.
  top_layout_->setContentsMargins(px(12 * z + inset), 0, px(12 * z) + static_cast<int>(kCaptionRowWidth), 0);
  const bool dashboard = content == Content::Dashboard;
  tabs_->setVisible(dashboard);
  title_->setVisible(!dashboard);
  content_drag_->setVisible(!dashboard);
  if (dashboard) {
    render_tabs(t, inset);
  } else {
    title_->setText(qs(title_label(w)));
  }
  top_bar_->show();
  top_bar_->update();

  // Status bar.
  auto* status = static_cast<Panel*>(status_bar_);
  status->top_line = t.border;
  status_bar_->setFixedHeight(px(kStatusBarHeight * z));
  status_bar_->layout()->setContentsMargins(px(10 * z), 0, px(10 * z), 0);
  set_font_px(status_, 11 * z);
  set_text_color(status_, t.muted_foreground);
  status_->setText(qs(status_text(w, format::now_unix())));
  status_bar_->show();
  status_bar_->update();
}

void WorkspaceView::render_tabs(const theme::Theme& t, float inset) {
  Workspace& w = *workspace_;
  const float z = w.zoom;
  const TabFit fit = fit_tabs(w.profiles.size(), w.content_width, inset, z, picked_tab(w));
  // Tabs are keyed by profile index, with -1 for the overview, which is always first. If profiles
  // 0, 1 and 4 fit, the keys are -1, 0, 1, 4.
  std::vector<long long> keys{-1};
  for (auto i : fit.profiles) keys.push_back(static_cast<long long>(i));

  std::map<long long, QPointer<QWidget>> next_tabs;
  auto& piece = view_pieces().dashboard_tab;
  for (long long key : keys) {
    QWidget* current = nullptr;
    if (auto it = tab_widgets_.find(key); it != tab_widgets_.end()) {
      current = it->second.data();
      // Taken out of the old map as soon as it is matched. What remains after the loop had no key
      // this time: with old keys -1, 0, 1, 2 and new keys -1, 0, 1, 4, tab 2 is left over and
      // dropped.
      tab_widgets_.erase(it);
    }
    std::optional<std::size_t> profile;
    if (key >= 0) profile = static_cast<std::size_t>(key);
    QWidget* made = piece ? piece(w, profile, current) : nullptr;
    if (made != current) drop_later(current);
    if (made) next_tabs[key] = made;
  }
  for (auto& [key, old] : tab_widgets_) drop_later(old);
  tab_widgets_ = std::move(next_tabs);
  // Order: the overview, the profile tabs in fit order, the overflow, the drag area.
  int at = 0;
  for (long long key : keys) {
    auto it = tab_widgets_.find(key);
    // A tab whose piece returned null has no entry. It is skipped without advancing `at`, so the
    // others close up.
    if (it == tab_widgets_.end() || !it->second) continue;
    tabs_layout_->removeWidget(it->second);
    tabs_layout_->insertWidget(at++, it->second);
    it->second->show();
  }

  overflow_box_->setVisible(fit.overflow);
  // The button stays in its hidden box, ready for the next time tabs are hidden.
  if (!fit.overflow) return;
  overflow_box_->layout()->setContentsMargins(px(4 * z), 0, px(4 * z), 0);
  const ButtonKey key{false, t.background, z};
  // Same background and zoom mean the same look, so the button is kept. The first field of the key
  // has no use here and is constantly false.
  if (overflow_ && overflow_key_ == key) return;
  drop_later(overflow_);
  components::IconButton spec;
  spec.id = "dashboard-overflow";
  spec.icon = components::Icon::ChevronDown;
  spec.icon_size = 12 * z;
  spec.size = 24 * z;
  spec.color = t.muted_foreground;
  spec.hover_color = t.foreground;
  ui::WeakHandle<Workspace> weak(workspace_);
  // The handlers are written before the button exists, so they share a box that is filled once
  // render() has returned the widget. It holds a QPointer, which turns null when the button is
  // deleted.
  auto button = std::make_shared<QPointer<QWidget>>();
  // At the pointer in window coordinates; from the keyboard, below the button's left edge.
  spec.on_click = [weak, button](QMouseEvent& e) {
    if (QWidget* b = button->data()) {
      const QPoint at = b->mapTo(b->window(), e.position().toPoint());
      open_scope_menu(weak, static_cast<float>(at.x()), static_cast<float>(at.y()));
    }
  };
  spec.on_activate = [weak, button] {
    if (QWidget* b = button->data()) {
      const QPoint at = b->mapTo(b->window(), QPoint(0, b->height()));
      open_scope_menu(weak, static_cast<float>(at.x()), static_cast<float>(at.y()));
    }
  };
  overflow_ = std::move(spec).render(overflow_box_);
  *button = overflow_.data();
  overflow_->setAccessibleName("更多连接");
  // A Tab stop; a click leaves the focus where it was.
  overflow_->setFocusPolicy(Qt::TabFocus);
  overflow_box_->layout()->addWidget(overflow_);
  overflow_key_ = key;
}

components::IconButtonWidget* WorkspaceView::history_button(bool forward, const theme::Theme& t) {
  Workspace& w = *workspace_;
  const float z = w.zoom;
  // Enabled only while a browser is shown and has history that way.
  auto browser = content_kind(w) == Content::Browser ? selected_browser(w) : nullptr;
  const bool enabled = browser && (forward ? browser->can_go_forward() : browser->can_go_back());
  const ButtonKey key{enabled, t.background, z};
  auto& slot = history_[forward ? 1 : 0];
  auto& slot_key = history_keys_[forward ? 1 : 0];
  // An enabled button must also belong to the browser now shown, or it would move the history of
  // the one before. A disabled one does nothing when clicked, so its browser is irrelevant.
  if (slot && slot_key == key && (!enabled || slot->property("browser").value<void*>() == browser.get())) {
    return slot;
  }
  components::IconButton spec;
  spec.id = forward ? "history-forward" : "history-back";
  spec.icon = forward ? components::Icon::ChevronRight : components::Icon::ChevronLeft;
  spec.icon_size = 12 * z;
  spec.size = 22 * z;
  // Dims by scaling the alpha the colour already has, so a half transparent colour of 0.5 ends at
  // 0.175.
  spec.color = enabled ? t.muted_foreground : t.muted_foreground.with_alpha(t.muted_foreground.a * 0.35f);
  spec.hover_color = t.foreground;
  // The handlers hold the pane by shared_ptr and carry the enabled state of this pass; a change in
  // either makes the check above build a new button.
  spec.on_click = [browser, forward, enabled](QMouseEvent&) { navigate_history(browser, forward, enabled); };
  spec.on_activate = [browser, forward, enabled] { navigate_history(browser, forward, enabled); };
  auto* made = std::move(spec).render(title_box_);
  made->setAccessibleName(forward ? "前进" : "后退");
  // A Tab stop while there is a step to take; a click leaves the focus
  // where it was.
  made->setFocusPolicy(enabled ? Qt::TabFocus : Qt::NoFocus);
  made->setProperty("browser", QVariant::fromValue<void*>(browser.get()));
  made->setProperty("enabled-history", enabled);
  swap_into(title_layout_, slot, made);
  slot_key = key;
  return made;
}

void WorkspaceView::render_title_box(const theme::Theme& t, float sidebar) {
  Workspace& w = *workspace_;
  const float z = w.zoom;
  auto* box = static_cast<Panel*>(title_box_);
  // When collapsed, the box lies over the content column and needs a background. Otherwise it
  // stays unfilled and the sidebar shows through.
  box->fill = w.state.collapsed ? std::optional<theme::Hsla>(t.background) : std::nullopt;
  title_layout_->setContentsMargins(0, 0, px(8 * z), 0);
  title_layout_->setSpacing(px(2 * z));
  history_button(false, t);
  history_button(true, t);
  const ButtonKey key{false, t.background, z};
  if (!toggle_ || toggle_key_ != key) {
    components::IconButton spec;
    spec.id = "sidebar-toggle";
    spec.icon = components::Icon::PanelLeft;
    spec.icon_size = 12 * z;
    spec.size = 22 * z;
    spec.color = t.muted_foreground;
    spec.hover_color = t.foreground;
    spec.tooltip = components::TooltipSpec{QString::fromUtf8(kToggleTooltip), theme::blend(t.hover_tint, t.background),
                                           t.foreground, t.border, t.background};
    ui::WeakHandle<Workspace> weak(workspace_);
    // The handler looks up the window at click time, through a guarded pointer, since the view may
    // have moved to another window or be gone.
    QPointer<QWidget> root(this);
    spec.on_click = [weak, root](QMouseEvent&) {
      if (root) on_sidebar_toggle(weak, root->window());
    };
    spec.on_activate = [weak, root] {
      if (root) on_sidebar_toggle(weak, root->window());
    };
    auto* made = std::move(spec).render(title_box_);
    // Named by what it does; the tool tip's shortcut is its description.
    made->setAccessibleName(QStringLiteral("切换侧栏"));
    made->setAccessibleDescription(QStringLiteral("Ctrl+Alt+S"));
    made->setFocusPolicy(Qt::TabFocus);
    swap_into(title_layout_, toggle_, made);
    toggle_key_ = key;
  }
  // Never narrower than its buttons need: at zoom 1 a collapsed sidebar of 0 still gives 153,
  // while one of 240 gives 240. The excess over the sidebar is what title_inset accounts for.
  title_box_->setFixedSize(px(std::max(sidebar, kTitleBoxWidth * z)), px(kTopBarHeight * z));
  title_box_->update();
}

void WorkspaceView::render_overlays(const theme::Theme& t) {
  Workspace& w = *workspace_;
  // Dialog and wizard follow the same contract as the sidebar: the same pointer back changes
  // nothing, another one replaces the old widget. Position and stacking are left to place().
  auto overlay = [&](auto& piece, QPointer<QWidget>& slot) {
    QWidget* next = piece ? piece(w, slot.data()) : nullptr;
    if (next == slot.data()) return;
    drop_later(slot);
    slot = next;
    if (next) {
      next->setParent(this);
      next->show();
    }
  };
  overlay(view_pieces().connection_dialog, dialog_);
  overlay(view_pieces().migration_wizard, wizard_);
  render_popup(t);
}

void WorkspaceView::render_popup(const theme::Theme& t) {
  Workspace& w = *workspace_;
  if (!w.popup) {
    // Zeroed before the layer is dropped, here and below, so that the close callback given to
    // show_popup can tell our own removal from a close by the host and does not reset the model's
    // popup.
    popup_id_ = 0;
    drop_later(popup_layer_);
    popup_layer_ = nullptr;
    popup_key_.clear();
    return;
  }
  const std::string key = popup_key(*w.popup, t, w.zoom);
  if (popup_layer_ && key == popup_key_) return;
  popup_id_ = 0;
  drop_later(popup_layer_);
  ui::WeakHandle<Workspace> weak(workspace_);
  auto* layer = new PopupLayer(weak, this);
  QWidget* card = components::card(t, w.zoom);
  card->setParent(layer);
  card->installEventFilter(new CardPressStop(card));
  // Copied into each row's handler, because w.popup may be reset or replaced before the action has
  // finished.
  const workspace_model::PopupRequest request = w.popup->request;
  QPointer<QWidget> root(this);
  for (std::size_t i = 0; i < w.popup->items.size(); ++i) {
    const auto& item = w.popup->items[i];
    const QString text = QString::fromUtf8(item.ticked ? "✓  " : "    ") + qs(item.label);
    auto run = [weak, request, i, root] {
      QWidget* window = root ? root->window() : nullptr;
      weak.update([&](Workspace& ws) { menus::on_connection_menu(ws, request, i, window); });
    };
    card->layout()->addWidget(new PopupRow(static_cast<int>(i), text, t, w.zoom, run, card));
  }
  card->adjustSize();
  // The model stores the popup's position in window coordinates, while the card needs those of
  // this view. mapFrom expects an ancestor, so it is skipped when the view is itself the window.
  // The layer later covers the whole view, so view and layer coordinates agree.
  const QPoint anchor = window() == this ? QPoint(px(w.popup->x), px(w.popup->y))
                                         : mapFrom(window(), QPoint(px(w.popup->x), px(w.popup->y)));
  // Kept inside the window, so a long list near an edge (the dialog's
  // 22 providers) can be reached whole: moved up and left as far as needed.
  card->move(std::max(0, std::min(anchor.x(), width() - card->width())),
             std::max(0, std::min(anchor.y(), height() - card->height())));
  popup_layer_ = layer;
  popup_key_ = key;
  layer->show();
  // The kit gives it the keyboard; Escape stays the workspace's Clear.
  QPointer<WorkspaceView> self(this);
  auto* host = ui::OverlayHost::of(this);
  // The layer is shown and the key stored by now; the returned id is non-zero as long as the popup
  // counts as open for the callback.
  popup_id_ = host->show_popup(
      card, layer,
      [self, weak] {
        // Closed by the host, not by a render of ours.
        if (self && self->popup_id_ != 0) on_popup_backdrop_press(weak);
      },
      {typeid(workspace_model::Clear)});
}

// Sets all geometry by hand, as the view itself has no layout. It runs at the end of each render,
// after the parts that may have been replaced.
void WorkspaceView::place(float sidebar) {
  const int w = width(), h = height();
  const int sb = px(sidebar);
  if (sidebar_) sidebar_->setGeometry(0, 0, sb, h);
  column_->setGeometry(sb, 0, std::max(0, w - sb), h);
  // Lies on the sidebar's last pixel column instead of taking one from the content. With a width
  // of 0 it falls at -1, outside the view.
  divider_->setGeometry(sb - 1, 0, 1, h);
  static_cast<Panel*>(divider_)->fill = workspace_->theme.border;
  title_box_->move(0, 0);
  captions_->move(w - captions_->width(), 0);
  if (dialog_) dialog_->setGeometry(rect());
  if (wizard_) wizard_->setGeometry(rect());
  if (popup_layer_) popup_layer_->setGeometry(rect());

  const QWidget* win = window();
  // A maximised or full-screen window has no edges to drag, so the resize frame is turned off for
  // it.
  const bool frame = win && win == window() && !win->isMaximized() && !win->isFullScreen();
  frame_->place(size(), frame);

  // Later children paint over earlier ones.
  if (sidebar_) sidebar_->lower();
  divider_->raise();
  title_box_->raise();
  captions_->raise();
  frame_->raise();
  if (dialog_) dialog_->raise();
  if (wizard_) wizard_->raise();
  if (popup_layer_) popup_layer_->raise();
}

void WorkspaceView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), workspace_->theme.background.to_qcolor());
  // The sidebar animates one render per painted frame.
  if (frame_pending_) {
    frame_pending_ = false;
    // Queued, because render() changes geometry and widgets, which must not happen in the middle
    // of painting. render() ends with update(), so the next paint brings the next step; a hidden
    // view is not painted and its animation waits.
    QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
  }
}

void WorkspaceView::resizeEvent(QResizeEvent*) { render(); }

void WorkspaceView::showEvent(QShowEvent*) {
  QWidget* win = window();
  // The window is known once the view is shown and can change if the view is given a new parent,
  // so the filter moves along. A view that is its own window is not watched.
  if (win != watched_window_ && win != this) {
    if (watched_window_) watched_window_->removeEventFilter(this);
    watched_window_ = win;
    win->installEventFilter(this);
  }
  render();
}

bool WorkspaceView::eventFilter(QObject* watched, QEvent* event) {
  // The maximise glyph and the resize edges follow the window's state.
  if (watched == watched_window_ && event->type() == QEvent::WindowStateChange) {
    // Queued so that the render runs after the window has handled the change itself. The filter
    // returns false in any case, so no event is withheld from the window.
    QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
  }
  return false;
}

bool WorkspaceView::focusNextPrevChild(bool next) {
  // The wizard is asked before the dialog, and the first visible one keeps Tab within itself. If
  // it has no stops, the loop ends and the rules below apply.
  for (QWidget* layer : {wizard_.data(), dialog_.data()}) {
    if (!layer || !layer->isVisible()) continue;
    const std::vector<QWidget*> stops = ui::reading_order(layer, ui::tab_stops(layer));
    if (stops.empty()) break;
    return ui::step_focus(stops, next) || QWidget::focusNextPrevChild(next);
  }
  // An open popup keeps the window's own way.
  if (popup_layer_ && popup_layer_->isVisible()) return QWidget::focusNextPrevChild(next);
  // The workspace's own focus comes last.
  return ui::step_focus(ui::window_reading_order(this, px(kTopBarHeight * workspace_->zoom), sidebar_), next) ||
         QWidget::focusNextPrevChild(next);
}

void on_popup_backdrop_press(const ui::WeakHandle<Workspace>& workspace) {
  // Resetting the popup alone would leave the layer on screen; notify() leads to the render that
  // removes it.
  workspace.update([](Workspace& w) {
    w.popup.reset();
    w.notify();
  });
}

void open_scope_menu(const ui::WeakHandle<Workspace>& workspace, float x, float y) {
  workspace.update([&](Workspace& w) { menus::picker_options(w, workspace_model::PopupRequest{1, 0, 0}, x, y); });
}

void on_sidebar_toggle(const ui::WeakHandle<Workspace>& workspace, QWidget* window) {
  workspace.update([&](Workspace& w) {
    w.toggle_sidebar(window);
    w.notify();
  });
}

void navigate_history(const std::shared_ptr<BrowserPane>& browser, bool forward, bool enabled) {
  // The button stays clickable to the mouse while it looks disabled, so the check is made here.
  if (!enabled || !browser) return;
  // The step comes first, so that relayout and focus apply to the place in the history just
  // reached.
  browser->go_history(forward);
  browser->relayout();
  browser->focus();
}

}  // namespace orvo::shell
