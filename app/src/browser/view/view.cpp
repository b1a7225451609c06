#include "browser/view/view.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "browser/actions.h"
#include "browser/data.h"
#include "browser/menus.h"
#include "browser/navigation.h"
#include "browser/operations.h"
#include "browser/preview/geometry.h"
#include "browser/preview/open.h"
#include "browser/preview/panel.h"
#include "browser/search.h"
#include "browser/type_ahead.h"
#include "browser/view/hooks.h"
#include "browser/view/labels.h"
#include "browser/view/overlays.h"
#include "browser/view/rows.h"
#include "browser/view/search_panel.h"
#include "browser/view/style.h"
#include "browser/view/text_label.h"
#include "browser/view/tile_list.h"
#include "components/fitted_label.h"
#include "components/icon_widgets.h"
#include "components/tooltip.h"
#include "file_icon/paint.h"
#include "file_icon/palette.h"
#include "framework/dispatch.h"
#include "framework/list_state.h"
#include "framework/list_view.h"
#include "indexer/indexer.h"
#include "scrollbar/list_scrollbar.h"
#include "text_input/text_input_view.h"
#include "theme/theme.h"
#include "transfer/panel.h"
#include "workspace/workspace.h"

namespace orvo::browser::view {

OperationHooks& operation_hooks() {
  static OperationHooks hooks;
  return hooks;
}

namespace {

std::int64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(s.count(), 0);
}

// A band of the column with a 1 px line at its top or bottom edge.
class Band : public QWidget {
 public:
  Band(const char* id, bool top, QWidget* parent) : QWidget(parent), top_(top) { setObjectName(id); }
  theme::Hsla border;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int y = top_ ? 0 : height() - 1;
    p.fillRect(QRect(0, y, width(), 1), qc(border));
  }

 private:
  bool top_;
};

// Empties `band` and gives it a new row: `height` high, the margins and
// gap given, its line in `border`.
QHBoxLayout* refill(QWidget* band, float height, float left, float right, float gap, theme::Hsla border) {
  static_cast<Band*>(band)->border = border;
  delete band->layout();
  for (QObject* child : band->children()) {
    if (auto* w = qobject_cast<QWidget*>(child)) w->deleteLater();
  }
  band->setFixedHeight(static_cast<int>(std::lround(height)));
  auto* lay = new QHBoxLayout(band);
  lay->setContentsMargins(static_cast<int>(std::lround(left)), 0, static_cast<int>(std::lround(right)), 0);
  lay->setSpacing(static_cast<int>(std::lround(gap)));
  return lay;
}

// Text drawn as plain text in one line, clipped: storage names never pass
// through Qt's rich text.
class PlainLabel : public QWidget {
 public:
  PlainLabel(const char* id, QWidget* parent) : QWidget(parent) {
    setObjectName(id);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void set(const std::string& text, theme::Hsla color, QFont font) {
    const QString t = qt(text);
    if (t == text_ && color == color_ && font == font_) return;
    text_ = t;
    color_ = color;
    font_ = font;
    setAccessibleName(t);
    updateGeometry();
    update();
  }
  const QString& text() const { return text_; }
  QSize sizeHint() const override {
    return {static_cast<int>(std::ceil(QFontMetricsF(font_).horizontalAdvance(text_))), QFontMetrics(font_).height()};
  }
  QSize minimumSizeHint() const override { return {0, QFontMetrics(font_).height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(qc(color_));
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text_);
  }

 private:
  QString text_;
  theme::Hsla color_;
  QFont font_;
};

void paint_chevron(QPainter& p, QPointF centre, float size, theme::Hsla color) {
  QPen pen(qc(color), std::max(1.0f, size / 7));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const float h = size / 4;
  QPainterPath path;
  path.moveTo(centre.x() - h / 2, centre.y() - h);
  path.lineTo(centre.x() + h / 2, centre.y());
  path.lineTo(centre.x() - h / 2, centre.y() + h);
  p.drawPath(path);
}

// The input of the focused text box, if a text box has the focus.
const text_input::TextInput* focused_input() {
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
    if (auto* view = qobject_cast<text_input::TextInputView*>(w)) return view->input().get();
  }
  return nullptr;
}

bool accepts_drag(const QMimeData* mime, const Browser& b) {
  if (mime == nullptr) return false;
  if (const auto* e = qobject_cast<const EntriesMime*>(mime)) return e->source() == &b;
  return mime->hasUrls();
}

// A drop onto the folder `target`: dragged entries of this browser move
// there (those that can), local files upload there.
void drop_into(Browser& b, const QMimeData& mime, const std::string& target) {
  if (const auto* e = qobject_cast<const EntriesMime*>(&mime)) {
    if (e->source() != &b || !e->entries()) return;
    std::vector<Entry> movable = operations::movable_entries(*e->entries(), target);
    if (movable.empty()) return;
    if (auto& f = operation_hooks().drop_on_folder) f(b, std::move(movable), target);
    return;
  }
  std::vector<std::string> paths = local_paths(mime);
  if (paths.empty()) return;
  if (auto& f = operation_hooks().start_transfer) f(b, std::move(paths), target);
}

void open_menu(Browser& b, MenuKind kind, std::vector<Entry> entries, QPoint at) {
  if (auto& f = operation_hooks().open_context_menu) f(b, kind, std::move(entries), at);
}

// One breadcrumb segment.
class CrumbWidget : public QWidget {
 public:
  CrumbWidget(ui::WeakHandle<Browser> browser, std::size_t n, Crumb crumb, float scale, const Roles& roles,
              const QString& family, QWidget* parent)
      : QWidget(parent), browser_(std::move(browser)), crumb_(std::move(crumb)), scale_(scale), roles_(roles) {
    setObjectName(QStringLiteral("crumb:%1").arg(n));
    setAccessibleName(qt(crumb_.label));
    setCursor(Qt::PointingHandCursor);
    setAcceptDrops(true);
    setAttribute(Qt::WA_Hover);
    font_ = pixel_font(family, 12 * scale);
  }
  const Crumb& crumb() const { return crumb_; }
  QSize sizeHint() const override {
    const float text = QFontMetricsF(font_).horizontalAdvance(qt(crumb_.label));
    return {static_cast<int>(std::ceil(10 * scale_ + 6 * scale_ + text)), static_cast<int>(20 * scale_)};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) p.fillRect(rect(), qc(roles_.hover));
    paint_chevron(p, QPointF(5 * scale_, height() / 2.0), 10 * scale_, roles_.faint);
    p.setFont(font_);
    p.setPen(qc(roles_.muted));
    p.drawText(QRectF(16 * scale_, 0, width() - 16 * scale_, height()), Qt::AlignVCenter | Qt::TextSingleLine,
               qt(crumb_.label));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::RightButton) return;
    e->accept();
    const QPoint at = mapTo(window(), e->position().toPoint());
    browser_.update([&](Browser& b) { open_menu(b, MenuKind::Crumb, {crumb_entry(crumb_.prefix)}, at); });
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    const std::string prefix = crumb_.prefix;
    browser_.update([&](Browser& b) { navigate_to(b, prefix, true); });
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (auto b = browser_.upgrade(); b && accepts_drag(e->mimeData(), *b)) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    e->acceptProposedAction();
    const QMimeData* mime = e->mimeData();
    browser_.update([&](Browser& b) { drop_into(b, *mime, crumb_.prefix); });
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  ui::WeakHandle<Browser> browser_;
  Crumb crumb_;
  float scale_;
  Roles roles_;
  QFont font_;
};

// A sortable cell of the column header.
class SortCellWidget : public QWidget {
 public:
  SortCellWidget(ui::WeakHandle<Browser> browser, std::size_t n, const SortCell& cell, QFont font, theme::Hsla color,
                 QWidget* parent)
      : QWidget(parent),
        browser_(std::move(browser)),
        key_(cell.key),
        label_(qt(cell.label)),
        font_(font),
        color_(color) {
    setObjectName(QStringLiteral("sort:%1").arg(n));
    setAccessibleName(label_);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(qc(color_));
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, label_);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    browser_.update([&](Browser& b) { on_sort_header_click(b, key_); });
  }

 private:
  ui::WeakHandle<Browser> browser_;
  SortKey key_;
  QString label_;
  QFont font_;
  theme::Hsla color_;
};

// The divider's line; its press, the drag's moves and the release go to
// the preview pane's handlers. Qt gives a pressed widget the pointer until
// the release, so the moves and the release of a drag arrive here.
class Divider : public QWidget {
 public:
  Divider(ui::WeakHandle<Browser> browser, QWidget* parent) : QWidget(parent), browser_(std::move(browser)) {
    setObjectName("preview-divider");
    setFixedWidth(static_cast<int>(kDividerWidth));
    setCursor(Qt::SplitHCursor);
  }
  theme::Hsla line;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(width() / 2, 0, 1, height()), qc(line));
  }
  void mousePressEvent(QMouseEvent* e) override { press(e, 1); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { press(e, 2); }
  void mouseMoveEvent(QMouseEvent* e) override {
    const float x = window_x(e);
    browser_.update([&](Browser& b) { preview::on_divider_mouse_move(b, x); });
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    browser_.update([](Browser& b) { preview::on_divider_released(b); });
  }

 private:
  float window_x(QMouseEvent* e) const { return static_cast<float>(mapTo(window(), e->position()).x()); }
  void press(QMouseEvent* e, int clicks) {
    if (e->button() != Qt::LeftButton) return;
    e->accept();
    const float x = window_x(e);
    browser_.update([&](Browser& b) { preview::on_divider_mouse_down(b, x, clicks); });
  }
  ui::WeakHandle<Browser> browser_;
};

}  // namespace

QPixmap DragLabel::render(const theme::Theme& theme) const {
  const QString t = qt(text ? *text : std::string());
  QFont font = pixel_font(QStringLiteral("WenQuanYi Micro Hei"), 12);
  const QFontMetricsF m(font);
  const QSizeF box(std::ceil(m.horizontalAdvance(t)) + 16, std::ceil(m.height()) + 16);
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap pixmap((box * dpr).toSize());
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(qc(theme::blend(theme.hover_tint, theme.background)));
  p.drawRoundedRect(QRectF(QPointF(0, 0), box), 6, 6);
  p.setFont(font);
  p.setPen(qc(theme.foreground));
  p.drawText(QRectF(8, 8, box.width() - 16, box.height() - 16), Qt::AlignCenter | Qt::TextSingleLine, t);
  return pixmap;
}

EntriesMime::EntriesMime(const Browser* source, std::shared_ptr<const std::vector<Entry>> entries)
    : source_(source), entries_(std::move(entries)) {
  // The bytes only announce the type; the entries travel as the list.
  setData(kEntriesMimeType, QByteArray::number(static_cast<qulonglong>(entries_ ? entries_->size() : 0)));
}

DragRunner& drag_runner() {
  static DragRunner runner = [](QWidget* source, QMimeData* mime, const QPixmap& label) {
    auto* drag = new QDrag(source);
    drag->setMimeData(mime);
    drag->setPixmap(label);
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
  };
  return runner;
}

WindowMover& window_mover() {
  static WindowMover mover = [](QWidget* window) {
    if (window && window->windowHandle()) window->windowHandle()->startSystemMove();
  };
  return mover;
}

std::vector<std::string> local_paths(const QMimeData& mime) {
  std::vector<std::string> out;
  for (const QUrl& url : mime.urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (!path.isEmpty()) out.push_back(path.toStdString());
  }
  return out;
}

BrowserView::BrowserView(ui::Handle<Browser> browser, QWidget* parent) : QWidget(parent), browser_(std::move(browser)) {
  setObjectName("browser");
  ui::set_key_context(this, "Browser");
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(0, 0);
  setAutoFillBackground(false);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  toolbar_ = new Band("browser-toolbar", false, this);
  column->addWidget(toolbar_);
  crumb_bar_ = new Band("breadcrumb", false, this);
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
  header_ = new Band("file-header", false, file_space_);
  space->addWidget(header_);
  list_box_ = new QWidget(file_space_);
  list_box_->setObjectName("file-list-box");
  list_box_->installEventFilter(this);
  space->addWidget(list_box_, 1);
  row->addWidget(file_space_, 1);
  divider_ = new Divider(ui::WeakHandle<Browser>(browser_), content);
  row->addWidget(divider_);
  pane_ = new QWidget(content);
  pane_->setObjectName("preview-pane");
  pane_->setFocusPolicy(Qt::StrongFocus);
  auto* pane_column = new QVBoxLayout(pane_);
  pane_column->setContentsMargins(0, 0, 0, 0);
  preview_panel_ = new preview::PreviewPanel(browser_, pane_);
  pane_column->addWidget(preview_panel_);
  row->addWidget(pane_);
  column->addWidget(content, 1);

  transfers_ = new Band("transfers-strip", true, this);
  transfers_->setFixedHeight(static_cast<int>(kTransfersHeight));
  new QVBoxLayout(transfers_);
  transfers_->layout()->setContentsMargins(0, 1, 0, 0);
  column->addWidget(transfers_);
  status_bar_ = new Band("browser-status", true, this);
  auto* status = new QHBoxLayout(status_bar_);
  for (const char* id : {"browser-status-summary", "browser-status-index"})
    status->addWidget(new PlainLabel(id, status_bar_));
  status->addStretch(1);
  for (const char* id : {"browser-status-text", "browser-status-cache"})
    status->addWidget(new PlainLabel(id, status_bar_));
  column->addWidget(status_bar_);

  filter_view_ = new text_input::TextInputView(browser_->filter_input);
  filter_view_->setObjectName("browser-filter");
  overlays_ = new search::Overlays(this, content, browser_);

  attach_listeners();
  ui::WeakHandle<Browser> weak(browser_);
  QPointer<BrowserView> self(this);
  observed_ = browser_->observe([self] {
    if (self) self->render();
  });
  render();
}

BrowserView::~BrowserView() = default;

void BrowserView::attach_listeners() {
  ui::WeakHandle<Browser> weak(browser_);
  QWidget* root = this;
  auto listen = [&](std::type_index type, std::function<void(Browser&, ui::ActionContext&)> body) {
    ui::on_action(root, type, [weak, body](const ui::Action&, ui::ActionContext& cx) {
      if (!weak.update([&](Browser& b) { body(b, cx); })) return;
    });
  };
  auto root_focused = [root] { return QApplication::focusWidget() == root; };
  auto focus_in = [](QWidget* w) {
    for (QWidget* f = QApplication::focusWidget(); f; f = f->parentWidget()) {
      if (f == w) return true;
    }
    return false;
  };
  listen(typeid(SelectPrev), [](Browser& b, auto&) { select_prev(b, false); });
  listen(typeid(ExtendPrev), [](Browser& b, auto&) { select_prev(b, true); });
  listen(typeid(SelectNext), [](Browser& b, auto&) { select_next(b, false); });
  listen(typeid(ExtendNext), [](Browser& b, auto&) { select_next(b, true); });
  listen(typeid(SelectFirst), [](Browser& b, auto&) { select_edge(b, false, false); });
  listen(typeid(SelectLast), [](Browser& b, auto&) { select_edge(b, true, false); });
  listen(typeid(ExtendFirst), [](Browser& b, auto&) { select_edge(b, false, true); });
  listen(typeid(ExtendLast), [](Browser& b, auto&) { select_edge(b, true, true); });
  // A page is as many items as the list shows whole.
  auto page = [this] {
    const Browser& b = *browser_;
    const float row = (b.view_mode == ViewMode::List ? kRowHeight : kTileRowHeight) * b.ui_scale;
    const auto lines = static_cast<std::size_t>(std::max(1.0f, std::floor(list_->height() / row)));
    return b.view_mode == ViewMode::List ? lines : lines * layout_.columns;
  };
  listen(typeid(PageUp), [page](Browser& b, auto&) { select_page(b, false, false, page()); });
  listen(typeid(PageDown), [page](Browser& b, auto&) { select_page(b, true, false, page()); });
  listen(typeid(ExtendPageUp), [page](Browser& b, auto&) { select_page(b, false, true, page()); });
  listen(typeid(ExtendPageDown), [page](Browser& b, auto&) { select_page(b, true, true, page()); });
  listen(typeid(Open), [](Browser& b, auto&) {
    if (b.preview.editor_focused) return;
    // The filter box and the name editor keep Enter; the search box does not.
    const text_input::TextInput* input = focused_input();
    if (input && (input == b.filter_input.get() || input == b.name_input.get())) return;
    if (b.search_mode) {
      open_search_result(b, b.search_cursor.value_or(0));
      return;
    }
    open_row(b, b.cursor.value_or(0));
  });
  listen(typeid(Activate), [root_focused](Browser& b, ui::ActionContext& cx) {
    if (b.search_mode || b.name_edit || b.preview.editor_focused || !root_focused()) {
      // A space typed into an input of the browser is the input's.
      cx.propagate();
      return;
    }
    open_row(b, b.cursor.value_or(0));
  });
  listen(typeid(GoUp), [](Browser& b, auto&) { navigate_to(b, model::parent_prefix(b.folder), true); });
  listen(typeid(GoBack), [](Browser& b, auto&) { go_history(b, false); });
  listen(typeid(GoForward), [](Browser& b, auto&) { go_history(b, true); });
  listen(typeid(Refresh), [](Browser& b, auto&) { data::load_listing(b); });
  listen(typeid(Delete),
         [root](Browser& b, auto&) { operations::confirm_delete(b, b.selected_entries(), root->window()); });
  listen(typeid(SelectAll), [](Browser& b, auto&) { select_all(b); });
  listen(typeid(FocusFilter), [this](Browser& b, auto&) {
    b.focus = FocusTarget::Filter;
    applied_focus_ = FocusTarget::Filter;
    filter_view_->setFocus(Qt::ShortcutFocusReason);
  });
  listen(typeid(OpenSearch), [](Browser& b, auto&) { open_search(b); });
  listen(typeid(CloseSearch), [this, focus_in](Browser& b, auto&) {
    if (b.search_mode) {
      close_search(b);
      return;
    }
    if (b.name_edit || b.properties || b.properties_text || b.context_menu) {
      b.name_edit.reset();
      b.properties.reset();
      b.properties_text.reset();
      menus::close_context_menu(b);
      return;
    }
    if (b.inspector_open && (focus_in(pane_) || b.preview.editor_focused)) preview::load::close_preview(b);
  });
  listen(typeid(Rename), [root](Browser& b, auto&) {
    std::vector<Entry> entries = b.selected_entries();
    if (entries.size() != 1) return;
    operations::begin_rename(b, NameEdit{NameEdit::Rename{std::move(entries.front())}}, root->window());
  });
  listen(typeid(OpenMenu), [](Browser& b, auto&) {
    std::vector<Entry> entries = b.selected_entries();
    const MenuKind kind = entries.empty() ? MenuKind::Background : MenuKind::Entries;
    const QPoint at(static_cast<int>(std::lround(300 * b.ui_scale)), static_cast<int>(std::lround(80 * b.ui_scale)));
    open_menu(b, kind, std::move(entries), at);
  });
}

void BrowserView::keyPressEvent(QKeyEvent* event) {
  Browser& b = *browser_;
  const bool ours = QApplication::focusWidget() == this && !b.search_mode && !b.name_edit;
  const std::string text = event->text().toStdString();
  const auto mods = event->modifiers();
  if (!ours || !types_ahead(text, mods & Qt::ControlModifier, mods & Qt::AltModifier, mods & Qt::MetaModifier)) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  ui::update(b, [&](Browser& x) { type_ahead(x, text, std::chrono::steady_clock::now()); });
}

void BrowserView::bind_window() {
  // The operations ask their questions over the window the browser shows in.
  Browser& b = *browser_;
  if (isVisible() && b.window != window()) {
    b.window = window();
    b.window_bound = true;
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
    rendered_light_ = theme::light_theme();
    QMetaObject::invokeMethod(
        this, [this] { render(); }, Qt::QueuedConnection);
  }
  QPainter p(this);
  p.fillRect(rect(), qc(browser_->theme.background));
}

void BrowserView::apply_theme() {
  Browser& b = *browser_;
  theme::Theme now = theme::current_theme();
  if (!(now.background == b.theme.background)) {
    const float s = b.ui_scale;
    text_input::TextInputStyle style = workspace::filter_style(now);
    style.font_size = 12 * s;
    style.line_height = 16 * s;
    for (auto* input : {b.filter_input.get(), b.search_input.get(), b.name_input.get()}) {
      if (input) input->set_colors(style);
    }
  }
  b.theme = std::move(now);
}

void BrowserView::build_toolbar() {
  Browser& b = *browser_;
  const float s = b.ui_scale;
  const Roles roles(b.theme);
  // The filter box's view lives as long as the browser view.
  if (toolbar_->isAncestorOf(filter_view_)) filter_view_->setParent(nullptr);
  auto* lay = refill(toolbar_, kToolbarHeight * s, b.toolbar_inset + 12 * s, 12 * s + kToolbarRightReserve, 4 * s,
                     roles.border);
  ui::WeakHandle<Browser> weak(browser_);
  QWidget* root = this;
  auto button = [&](std::string_view label, components::Icon icon, std::function<void(Browser&)> on_click) {
    lay->addWidget(text_label(b, label, icon, toolbar_,
                              [weak, on_click] { weak.update([&](Browser& x) { on_click(x); }); }));
  };
  using components::Icon;
  button("向上", Icon::ArrowUp, [](Browser& x) { navigate_to(x, model::parent_prefix(x.folder), true); });
  button("刷新", Icon::RotateCw, [](Browser& x) { data::load_listing(x); });
  button("上传", Icon::CircleArrowUp, [root](Browser& x) {
    if (auto& f = operation_hooks().upload_files) f(x, x.folder, root->window());
  });
  button("下载", Icon::CircleArrowDown, [root](Browser& x) {
    std::vector<Entry> entries = x.selected_entries();
    if (entries.empty()) return;
    if (auto& f = operation_hooks().download_selection) f(x, std::move(entries), root->window());
  });
  button("新建文件夹", Icon::Plus,
         [root](Browser& x) { operations::begin_rename(x, NameEdit{NameEdit::NewFolder{x.folder}}, root->window()); });
  button("删除", Icon::Trash,
         [root](Browser& x) { operations::confirm_delete(x, x.selected_entries(), root->window()); });
  auto* strip = new QWidget(toolbar_);
  strip->setObjectName("browser-drag");
  strip->installEventFilter(this);
  strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  lay->addWidget(strip, 1);
  auto* filter_box = new QWidget(toolbar_);
  filter_box->setObjectName("filter-box");
  filter_box->setFixedWidth(static_cast<int>(std::lround(180 * s)));
  auto* fl = new QHBoxLayout(filter_box);
  fl->setContentsMargins(0, 0, 0, 0);
  filter_view_->setParent(filter_box);
  fl->addWidget(filter_view_);
  lay->addWidget(filter_box);
  button("搜索", Icon::Search, [](Browser& x) { open_search(x); });
  button("列表", Icon::Rows2, [](Browser& x) {
    x.view_mode = ViewMode::List;
    x.notify();
  });
  button("平铺", Icon::Grid2x2, [](Browser& x) {
    x.view_mode = ViewMode::Tiles;
    x.notify();
  });
  button("检查器", Icon::PanelRight, [this](Browser& x) {
    if (x.inspector_open) {
      preview::load::close_preview(x);
      return;
    }
    x.inspector_open = true;
    if (auto selected = single_selected_file(x)) {
      if (auto& activate = preview_hooks().activate_entry) activate(x, *selected);
    }
    x.notify();
  });
  button("传输", Icon::PanelBottom, [](Browser& x) {
    x.transfers_open = !x.transfers_open;
    x.notify();
  });
  filter_view_->show();
}

void BrowserView::build_crumbs() {
  Browser& b = *browser_;
  std::vector<Crumb> now = crumbs(b.connection_name ? *b.connection_name : std::string(), b.folder);
  const bool same = now.size() == built_crumbs_.size() &&
                    std::equal(now.begin(), now.end(), built_crumbs_.begin(), [](const Crumb& x, const Crumb& y) {
                      return x.label == y.label && x.prefix == y.prefix;
                    });
  if (same && crumb_bar_->layout()) return;
  built_crumbs_ = now;
  const float s = b.ui_scale;
  const Roles roles(b.theme);
  auto* lay = refill(crumb_bar_, kCrumbBarHeight * s, 12 * s, 12 * s, 6 * s, roles.border);
  for (std::size_t n = 0; n < now.size(); ++n) {
    lay->addWidget(new CrumbWidget(ui::WeakHandle<Browser>(browser_), n, now[n], s, roles, b.text_font, crumb_bar_));
  }
  lay->addStretch(1);
}

void BrowserView::build_header() {
  Browser& b = *browser_;
  const float s = b.ui_scale;
  const Roles roles(b.theme);
  auto* lay = refill(header_, kHeaderHeight * s, 12 * s, 12 * s, 8 * s, roles.border);
  const QFont font = pixel_font(b.text_font, 11 * s, QFont::Medium);
  std::size_t n = 0;
  for (const SortCell& cell : kSortCells) {
    auto* w = new SortCellWidget(ui::WeakHandle<Browser>(browser_), n++, cell, font, roles.muted, header_);
    if (cell.width > 0) {
      w->setFixedWidth(static_cast<int>(std::lround(cell.width * s)));
      lay->addWidget(w);
    } else {
      w->setMinimumWidth(0);
      lay->addWidget(w, 1);
    }
  }
  auto* kind = new PlainLabel("kind-header", header_);
  kind->set(std::string(kKindLabel), roles.muted, font);
  kind->setFixedWidth(static_cast<int>(std::lround(kKindWidth * s)));
  lay->addWidget(kind);
}

void BrowserView::build_list() {
  Browser& b = *browser_;
  const float s = b.ui_scale;
  // A new palette or scale keeps the place in the same layout.
  std::optional<ui::ListScrollTop> place;
  if (list_state_ && built_mode_ == b.view_mode) place = list_state_->scroll_top();
  // The keys stay with the browser when the focused list goes.
  const bool had_focus = list_ && list_->hasFocus();
  delete list_;
  delete scrollbar_;
  const float height = (b.view_mode == ViewMode::List ? kRowHeight : kTileRowHeight) * s;
  list_state_ = std::make_shared<ui::ListState>(layout_.items, height);
  if (place) list_state_->set_scroll_top(*place);
  ui::WeakHandle<Browser> weak(browser_);
  if (b.view_mode == ViewMode::Tiles) {
    TileAccess tiles;
    tiles.count = [this] { return browser_->visible ? browser_->visible->size() : 0; };
    tiles.columns = [this] { return layout_.columns; };
    tiles.name = [this](std::size_t p) {
      const Row* row = browser_->visible_row(p);
      return row ? qt(row->name()) : QString();
    };
    tiles.rect = [this](std::size_t p, const QRectF& bounds) {
      return rows::tile_rect(*browser_, layout_, p % std::max<std::size_t>(layout_.columns, 1), bounds);
    };
    tiles.selected = [this](std::size_t p) {
      return browser_->visible_row(p) && browser_->selection.contains((*browser_->visible)[p]);
    };
    tiles.current = [this] { return browser_->cursor; };
    tiles.select = [this, weak](std::size_t p) {
      setFocus(Qt::OtherFocusReason);
      weak.update([&](Browser& x) { select_index(x, p, false, false); });
    };
    tiles.activate = [weak](std::size_t p) { weak.update([&](Browser& x) { open_row(x, p); }); };
    list_ = new TileList(list_state_, std::move(tiles), list_box_);
  } else {
    list_ = new ui::ListView(list_state_, list_box_);
  }
  list_->setObjectName("file-list");
  list_->setMouseTracking(true);
  list_->setAcceptDrops(true);
  list_->installEventFilter(this);
  list_->set_row_painter([this](QPainter& p, std::size_t ix, const QRectF& bounds) {
    rows::render_items(*browser_, p, ix, bounds, rows::ItemContext{layout_, hover_row_});
  });
  list_->set_row_text([this](std::size_t ix) {
    const Browser& x = *browser_;
    const std::size_t p = x.view_mode == ViewMode::List ? ix : ix * layout_.columns;
    const Row* row = x.visible_row(p);
    return row ? qt(row->name()) : QString();
  });
  ui::ListView::RowAccess access;
  access.selected = [this](std::size_t ix) {
    const Row* row = browser_->visible_row(ix);
    return row && browser_->selection.contains((*browser_->visible)[ix]);
  };
  access.current = [this] { return browser_->cursor; };
  // A click made from the keyboard selects the item alone.
  access.select = [this, weak](std::size_t ix) {
    setFocus(Qt::OtherFocusReason);
    weak.update([&](Browser& x) { select_index(x, ix, false, false); });
  };
  access.activate = [weak](std::size_t ix) { weak.update([&](Browser& x) { open_row(x, ix); }); };
  list_->set_row_access(std::move(access));
  components::set_hover_tooltip(list_, [this]() -> components::Tooltip* {
    const Browser& x = *browser_;
    if (x.view_mode != ViewMode::List || !hover_row_ || *hover_row_ >= x.rows->size()) return nullptr;
    const Row& row = (*x.rows)[*hover_row_];
    // Only over the name cell of a name that had to be shortened.
    const QPoint pos = list_->mapFromGlobal(QCursor::pos());
    const auto ix = list_->row_at(pos);
    const auto bounds = ix ? list_state_->bounds_for_item(*ix) : std::nullopt;
    if (!bounds || !rows::name_cell(x, *bounds).contains(pos)) return nullptr;
    auto it = browser_->fitted_names.names.find(row.name());
    if (it == browser_->fitted_names.names.end() || it->second == row.name()) return nullptr;
    return components::tooltip_view_for_text(row.name(), std::make_shared<bool>(true), x.theme)();
  });
  auto sb_state = std::make_shared<scrollbar::ListScrollbarState>();
  scrollbar_ = scrollbar::scrollable_list(sb_state, list_, b.theme.faint_foreground, list_box_);
  list_->show();
  scrollbar_->show();
  if (had_focus) setFocus(Qt::OtherFocusReason);
  built_mode_ = b.view_mode;
}

void BrowserView::update_status() {
  Browser& b = *browser_;
  const float s = b.ui_scale;
  const Roles roles(b.theme);
  static_cast<Band*>(status_bar_)->border = roles.border;
  status_bar_->setFixedHeight(static_cast<int>(std::lround(kStatusHeight * s)));
  auto* lay = static_cast<QHBoxLayout*>(status_bar_->layout());
  lay->setContentsMargins(static_cast<int>(10 * s), 1, static_cast<int>(10 * s), 0);
  lay->setSpacing(static_cast<int>(8 * s));
  const QFont font = pixel_font(b.text_font, 11 * s);
  auto label = [&](const char* id) { return status_bar_->findChild<PlainLabel*>(id); };
  label("browser-status-summary")
      ->set(summary_text(b.visible ? b.visible->size() : 0, b.selection.size(), b.sizes_exact, b.folder_totals.bytes),
            roles.muted, font);
  const std::int64_t now = unix_now();
  label("browser-status-index")
      ->set(b.indexer ? indexer::status_line(b.indexer->state, now) : std::string(), roles.muted, font);
  label("browser-status-text")
      ->set(status_right_text(b.loading, b.status_text ? *b.status_text : std::string()), roles.muted, font);
  auto cache = cache_text(b.cached_at, now);
  label("browser-status-cache")->set(cache.value_or(std::string()), roles.muted, font);
  label("browser-status-cache")->setVisible(cache.has_value());
}

void BrowserView::render() {
  Browser& b = *browser_;
  rendered_light_ = theme::light_theme();
  bind_window();
  apply_theme();
  const std::size_t rows = b.visible ? b.visible->size() : 0;
  if (b.inspector_open) {
    ui::update(b, [](Browser& x) { preview::follow_selection(x); });
    b.preview.width = preview::clamp_width(b.preview.width, b.view_width);
  }
  layout_ = layout_numbers(b.view_width, b.inspector_open, b.preview.width, b.ui_scale, b.view_mode, rows);

  const bool restyle = !(b.theme.background == built_background_) || b.ui_scale != built_scale_;
  if (restyle || b.toolbar_inset != built_inset_) build_toolbar();
  if (restyle) built_crumbs_.clear();
  build_crumbs();
  if (restyle || !header_->layout()) build_header();
  if (!list_ || restyle || built_mode_ != b.view_mode) build_list();
  built_background_ = b.theme.background;
  built_scale_ = b.ui_scale;
  built_inset_ = b.toolbar_inset;

  header_->setVisible(b.view_mode == ViewMode::List);
  if (list_state_->item_count() != layout_.items) list_state_->reset(layout_.items);
  list_->setGeometry(list_box_->rect());
  // The thin strip lies over the rows' right padding.
  scrollbar_->setGeometry(list_box_->width() - scrollbar::kTrackWidth, 0, scrollbar::kTrackWidth, list_box_->height());
  scrollbar_->raise();
  if (b.list_scroll) {
    const std::size_t p = *b.list_scroll;
    b.list_scroll.reset();
    const std::size_t ix = b.view_mode == ViewMode::List ? p : p / layout_.columns;
    if (ix < layout_.items) {
      list_state_->layout(QSizeF(list_->size()));
      list_state_->scroll_to_reveal(ix);
    }
  }
  list_->update();
  // Assistive tools hear of a new selection or cursor row.
  if (b.selection_revision != announced_selection_) {
    announced_selection_ = b.selection_revision;
    list_->announce_selection();
  }
  if (b.cursor != announced_cursor_) {
    announced_cursor_ = b.cursor;
    if (auto* tiles = qobject_cast<TileList*>(list_)) {
      tiles->announce_current_tile();
    } else {
      list_->announce_current_row();
    }
  }

  const Roles roles(b.theme);
  static_cast<Divider*>(divider_)->line = roles.border;
  // A closing pane hands the keyboard focus back to the list, wherever it
  // was (the web view lies outside the pane).
  if (!b.inspector_open && pane_->isVisible()) {
    applied_focus_ = FocusTarget::List;
    setFocus(Qt::OtherFocusReason);
  }
  divider_->setVisible(b.inspector_open);
  pane_->setVisible(b.inspector_open);
  pane_->setFixedWidth(static_cast<int>(std::lround(b.preview.width)));
  if (b.inspector_open) preview_panel_->render();

  static_cast<Band*>(transfers_)->border = roles.border;
  if (b.transfers_open && !transfers_panel_) {
    if (auto& make = operation_hooks().transfers_panel) {
      if (QWidget* panel = make(b)) {
        transfers_panel_ = panel;
        transfers_->layout()->addWidget(panel);
      }
    }
  }
  // The panel redraws when its list changes; a new palette is ours to pass on.
  if (restyle) {
    if (auto* panel = qobject_cast<transfer::TransferPanel*>(transfers_panel_.data())) panel->render_panel();
  }
  transfers_->setVisible(b.transfers_open);
  update_status();
  overlays_->render_panel(b);

  if (b.focus != applied_focus_) {
    applied_focus_ = b.focus;
    if (b.focus == FocusTarget::List) setFocus(Qt::OtherFocusReason);
    if (b.focus == FocusTarget::Filter) filter_view_->setFocus(Qt::OtherFocusReason);
    overlays_->focus(b.focus);
  }
  update();
}

std::optional<BrowserView::Hit> BrowserView::hit(QPointF pos) const {
  const Browser& b = *browser_;
  if (!list_) return std::nullopt;
  const auto ix = list_->row_at(pos);
  if (!ix) return std::nullopt;
  const auto bounds = list_state_->bounds_for_item(*ix);
  if (!bounds || !bounds->contains(pos)) return std::nullopt;
  std::size_t p = *ix;
  if (b.view_mode == ViewMode::Tiles) {
    std::optional<std::size_t> column;
    for (std::size_t c = 0; c < layout_.columns; ++c) {
      if (rows::tile_rect(b, layout_, c, *bounds).contains(pos)) column = c;
    }
    if (!column) return std::nullopt;
    p = *ix * layout_.columns + *column;
  }
  // Stale positions (a shorter list since) are no item.
  if (b.visible_row(p) == nullptr) return std::nullopt;
  return Hit{p, (*b.visible)[p]};
}

std::optional<QRect> BrowserView::element_rect(std::string_view id) const {
  const Browser& b = *browser_;
  const auto colon = id.find(':');
  if (colon == std::string_view::npos || !b.visible) return std::nullopt;
  const std::string_view kind = id.substr(0, colon);
  const std::string_view number = id.substr(colon + 1);
  std::uint32_t r = 0;
  if (std::from_chars(number.data(), number.data() + number.size(), r).ec != std::errc()) return std::nullopt;
  const auto it = std::find(b.visible->begin(), b.visible->end(), r);
  if (it == b.visible->end()) return std::nullopt;
  const auto p = static_cast<std::size_t>(it - b.visible->begin());
  if (b.visible_row(p) == nullptr) return std::nullopt;
  if (b.view_mode == ViewMode::List) {
    const auto bounds = list_state_->bounds_for_item(p);
    if (!bounds) return std::nullopt;
    if (kind == "file") return bounds->toAlignedRect();
    if (kind == "name") return rows::name_cell(b, *bounds).toAlignedRect();
    return std::nullopt;
  }
  const auto bounds = list_state_->bounds_for_item(p / layout_.columns);
  if (!bounds || kind != "file") return std::nullopt;
  return rows::tile_rect(b, layout_, p % layout_.columns, *bounds).toAlignedRect();
}

void BrowserView::start_drag(const Press& press) {
  if (!press.payload || press.payload->empty()) return;
  auto* mime = new EntriesMime(browser_.get(), press.payload);
  const DragLabel label{std::make_shared<const std::string>(drag_label_text(*press.payload))};
  drag_runner()(list_, mime, label.render(browser_->theme));
}

void BrowserView::drop_on(QDropEvent* event, std::optional<std::string> target) {
  event->acceptProposedAction();
  const QMimeData* mime = event->mimeData();
  ui::update(*browser_, [&](Browser& b) {
    if (target) {
      drop_into(b, *mime, *target);
      return;
    }
    // The list area takes only files from the system; dragged rows are
    // dropped on a folder or a crumb.
    if (qobject_cast<const EntriesMime*>(mime)) return;
    std::vector<std::string> paths = local_paths(*mime);
    if (paths.empty()) return;
    if (auto& f = operation_hooks().start_transfer) f(b, std::move(paths), b.folder);
  });
}

bool BrowserView::list_event(QEvent* event) {
  ui::WeakHandle<Browser> weak(browser_);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* e = static_cast<QMouseEvent*>(event);
      const auto h = hit(e->position());
      if (e->button() == Qt::RightButton) {
        const QPoint at = list_->mapTo(window(), e->position().toPoint());
        weak.update([&](Browser& b) {
          if (!h) {
            open_menu(b, MenuKind::Background, {}, at);
            return;
          }
          if (!b.selection.contains(h->row)) select_index(b, h->position, false, false);
          std::vector<Entry> entries = b.selected_entries();
          const MenuKind kind = entries.empty() ? MenuKind::Background : MenuKind::Entries;
          open_menu(b, kind, std::move(entries), at);
        });
        return true;
      }
      if (e->button() != Qt::LeftButton) return true;
      setFocus(Qt::MouseFocusReason);
      if (event->type() == QEvent::MouseButtonDblClick) {
        // The second click of a series opens; Qt reports a third as a
        // plain press, which selects again. The second click of a series
        // whose first opened a search result (and so took the panel away)
        // is the result's, not the list's.
        press_.reset();
        if (search::takes_second_click(e->timestamp())) return true;
        if (h) weak.update([&](Browser& b) { open_row(b, h->position); });
        return true;
      }
      Press press{e->position().toPoint(), h, e->modifiers(), {}};
      if (h) {
        const Browser& b = *browser_;
        press.payload = !b.selection.empty() && b.selection.contains(h->row) ? b.selection_entries
                                                                             : (*b.rows)[h->row].drag_entries();
      }
      press_ = std::move(press);
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      const auto h = hit(e->position());
      const std::optional<std::uint32_t> hover = h ? std::optional(h->row) : std::nullopt;
      if (hover != hover_row_) {
        hover_row_ = hover;
        // The pointing hand over items only, not over the space below them.
        list_->setCursor(hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
        list_->update();
      }
      if (press_ && press_->hit && (e->buttons() & Qt::LeftButton) &&
          (e->position().toPoint() - press_->at).manhattanLength() >= QApplication::startDragDistance()) {
        const Press press = *press_;
        press_.reset();
        start_drag(press);
      }
      return false;
    }
    case QEvent::Leave:
      if (hover_row_) {
        hover_row_.reset();
        list_->update();
      }
      return false;
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton || !press_) return true;
      const Press press = *press_;
      press_.reset();
      if (!press.hit) return true;
      weak.update([&](Browser& b) {
        select_index(b, press.hit->position, press.modifiers & Qt::ShiftModifier,
                     (press.modifiers & Qt::ControlModifier) || (press.modifiers & Qt::MetaModifier));
      });
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      if (accepts_drag(e->mimeData(), *browser_)) {
        e->acceptProposedAction();
      } else {
        e->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      const auto h = hit(e->position());
      std::optional<std::string> target;
      // A file item takes no drop: the list area behind it does.
      if (h && (*browser_->rows)[h->row].entry.is_dir) target = (*browser_->rows)[h->row].path();
      drop_on(e, std::move(target));
      return true;
    }
    default:
      return false;
  }
}

bool BrowserView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_) return list_event(event);
  if (watched == list_box_ && event->type() == QEvent::Resize && list_) {
    list_->setGeometry(list_box_->rect());
    scrollbar_->setGeometry(list_box_->width() - scrollbar::kTrackWidth, 0, scrollbar::kTrackWidth,
                            list_box_->height());
    return false;
  }
  if (watched == file_space_ && event->type() == QEvent::MouseButtonPress) {
    auto* e = static_cast<QMouseEvent*>(event);
    if (e->button() != Qt::RightButton) return false;
    const QPoint at = file_space_->mapTo(window(), e->position().toPoint());
    ui::update(*browser_, [&](Browser& b) { open_menu(b, MenuKind::Background, {}, at); });
    return true;
  }
  if (watched->objectName() == "browser-drag" && event->type() == QEvent::MouseButtonPress) {
    auto* e = static_cast<QMouseEvent*>(event);
    if (e->button() == Qt::LeftButton) window_mover()(window());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

ViewPane::ViewPane(ui::Handle<Browser> browser) : ModelPane(browser), view_(new BrowserView(std::move(browser))) {}

ViewPane::~ViewPane() { delete view_.data(); }

void ViewPane::focus() {
  ModelPane::focus();
  if (view_) view_->setFocus(Qt::OtherFocusReason);
}

void ViewPane::relayout() {
  ui::update(*browser(), [&](Browser& b) {
    b.view_width = available_width;
    b.toolbar_inset = title_inset;
  });
  if (view_) view_->render();
}

}  // namespace orvo::browser::view
