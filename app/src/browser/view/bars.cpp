/*
 * Draws the bands around the file list and the divider before the preview, and turns their mouse
 * events into calls on the browser through a weak handle. The toolbar, the breadcrumb and the sort
 * header are built afresh: refill drops the old children and returns an empty row, which build
 * then fills. The status bar makes its labels once and afterwards changes only their contents and
 * spacing. Scale and colours are read while building, so a change of either shows only after the
 * next build, and the breadcrumb must also be told to forget its crumbs first.
 */
#include "browser/view/bars.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "browser/browser.h"
#include "browser/controller.h"
#include "browser/preview_hooks.h"
#include "browser/view/drag.h"
#include "browser/view/style.h"
#include "browser/view/text_label.h"
#include "indexing/indexer.h"
#include "platform/clock.h"

namespace orvo::browser::view {

namespace {

// Text drawn as plain text in one line, clipped: storage names never pass
// through Qt's rich text.
class PlainLabel : public QWidget {
 public:
  PlainLabel(const char* id, QWidget* parent) : QWidget(parent) {
    setObjectName(id);
    // Mouse events pass through to the band beneath, so the label itself is no click target.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void set(const std::string& text, theme::Hsla color, QFont font) {
    const QString t = qt(text);
    // An unchanged label stops here, so a status refresh that alters nothing asks for neither a
    // new layout nor a repaint.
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
  // The zero minimum width lets the layout squeeze the label below the width of its text, which is
  // then clipped instead of forcing the band wider.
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

// Draws a ">" around `centre`, 2h tall and h wide, with h a quarter of `size`. Size 10 gives h =
// 2.5, so the mark is 5 tall and 2.5 wide with a pen of about 1.43; the pen never gets thinner
// than 1.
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
  // The chevron takes 10 units and the gap after it 6, so the text begins at 16, which is where
  // paintEvent draws it: 24 px at scale 1.5. The two places must change together, or the label is
  // clipped.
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
  // The right button acts on the press and passes the point in window coordinates. The left one
  // acts on the release, and only inside the crumb, so moving off before letting go cancels the
  // click.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::RightButton) return;
    e->accept();
    const QPoint at = mapTo(window(), e->position().toPoint());
    browser_.update([&](Browser& b) { controller::crumb_press(controller::Controls(b), crumb_.prefix, at); });
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    // The click works on a copy of the prefix and so does not lean on this widget's crumb while
    // the browser changes folder.
    const std::string prefix = crumb_.prefix;
    browser_.update([&](Browser& b) { controller::crumb_click(controller::Controls(b), prefix); });
  }
  // Qt sends no drop to a widget that did not accept the drag on entry, so this is where the data
  // is checked; dropEvent does not check it again. With the browser gone the drag is not accepted.
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (auto b = browser_.upgrade(); b && controller::accepts_drag(e->mimeData(), controller::Controls(*b)))
      e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    e->acceptProposedAction();
    const QMimeData* mime = e->mimeData();
    browser_.update([&](Browser& b) { controller::drop_into(controller::Controls(b), *mime, crumb_.prefix); });
  }
  // paintEvent reads the hover state when it runs, so entering and leaving each have to ask for a
  // repaint.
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
    // The click goes straight to the folder model with this cell's own copy of the key, so the
    // cell description is not needed after construction.
    browser_.update([&](Browser& b) { on_sort_header_click(b.folder_model, key_); });
  }

 private:
  ui::WeakHandle<Browser> browser_;
  SortKey key_;
  QString label_;
  QFont font_;
  theme::Hsla color_;
};

}  // namespace

Band::Band(const char* id, bool top, QWidget* parent) : QWidget(parent), top_(top) { setObjectName(id); }

void Band::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The line lies inside the band, on its first or last pixel row, and stays 1 px at any interface
  // scale.
  const int y = top_ ? 0 : height() - 1;
  p.fillRect(QRect(0, y, width(), 1), qc(border));
}

// The returned row is empty and already installed on the band; the caller adds the new children to
// it. Every child widget present at the call is discarded, so a widget that has to survive must be
// moved out beforehand, as Toolbar::build does with the filter view.
QHBoxLayout* Band::refill(float height, float left, float right, float gap, theme::Hsla line) {
  border = line;
  // A widget holds one layout at a time, so the old one has to go before the new one can be
  // installed. On the first call there is none, and deleting null does nothing.
  delete layout();
  for (QObject* child : children()) {
    // Hidden at once: a focused one hands the focus on before it goes.
    if (auto* w = qobject_cast<QWidget*>(child)) {
      w->hide();
      // Deletion waits for the event loop, so a child whose own click led to this refill is not
      // destroyed while its handler is still running.
      w->deleteLater();
    }
  }
  setFixedHeight(static_cast<int>(std::lround(height)));
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(static_cast<int>(std::lround(left)), 0, static_cast<int>(std::lround(right)), 0);
  lay->setSpacing(static_cast<int>(std::lround(gap)));
  return lay;
}

Toolbar::Toolbar(ui::WeakHandle<Browser> browser, QWidget* filter_view, QWidget* parent)
    : Band("browser-toolbar", false, parent), browser_(std::move(browser)), filter_view_(filter_view) {}

// The filter view is taken out before refill and put into a new box afterwards. Left inside, it
// would be destroyed along with the old box. The inset on the left and the reserve on the right
// are added unscaled; only the 12 px margins follow the scale.
void Toolbar::build(const Look& look) {
  const float s = look.layout.ui_scale;
  const Roles roles(look.theme);
  // The filter box's view outlives the toolbar's rows.
  if (isAncestorOf(filter_view_)) filter_view_->setParent(nullptr);
  auto* lay = refill(kToolbarHeight * s, look.layout.toolbar_inset + 12 * s, 12 * s + kToolbarRightReserve, 4 * s, roles.border);
  // Each button runs its row of the command table.
  auto buttons = [&](controller::Place place) {
    for (const controller::CommandRow* row : controller::rows_in(place)) {
      // The callback copies the command's id and looks up the window when clicked, so it keeps no
      // pointer to the row.
      lay->addWidget(text_label(look, row->label, *row->icon, this, [this, id = row->id] {
        controller::InputContext cx;
        cx.window = window();
        browser_.update([&](Browser& x) { controller::run(x, id, cx); });
      }));
    }
  };
  buttons(controller::kToolbarStart);
  auto* strip = new QWidget(this);
  strip->setObjectName("browser-drag");
  // The strip is a plain widget without handlers of its own, so the toolbar watches its events.
  // Each build makes a new strip, which needs the filter again.
  strip->installEventFilter(this);
  strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // As the only stretching item, the strip takes the free width and pushes the filter box and the
  // end buttons to the right.
  lay->addWidget(strip, 1);
  auto* filter_box = new QWidget(this);
  filter_box->setObjectName("filter-box");
  filter_box->setFixedWidth(static_cast<int>(std::lround(180 * s)));
  auto* fl = new QHBoxLayout(filter_box);
  fl->setContentsMargins(0, 0, 0, 0);
  filter_view_->setParent(filter_box);
  fl->addWidget(filter_view_);
  lay->addWidget(filter_box);
  buttons(controller::kToolbarEnd);
  // Changing a widget's parent hides it, so the filter view has to be shown again at the end.
  filter_view_->show();
}

// Any button pressed on the strip is consumed here, but only the left one starts moving the
// window. Other events go on to the base class.
bool Toolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched->objectName() == "browser-drag" && event->type() == QEvent::MouseButtonPress) {
    auto* e = static_cast<QMouseEvent*>(event);
    if (e->button() == Qt::LeftButton) window_mover()(window());
    return true;
  }
  return Band::eventFilter(watched, event);
}

CrumbBar::CrumbBar(ui::WeakHandle<Browser> browser, QWidget* parent)
    : Band("breadcrumb", false, parent), browser_(std::move(browser)) {}

// Unchanged crumbs keep their widgets, so hover state and a press in progress survive a refresh.
// The look is not part of the comparison, which is why a new palette or scale needs forget()
// first.
void CrumbBar::build(const Look& look, const std::string& connection, const std::string& folder) {
  std::vector<Crumb> now = crumbs(connection, folder);
  // The sizes are compared first because std::equal, given only the start of the second range,
  // would read past the end of a shorter `built_`.
  const bool same = now.size() == built_.size() &&
                    std::equal(now.begin(), now.end(), built_.begin(), [](const Crumb& x, const Crumb& y) {
                      return x.label == y.label && x.prefix == y.prefix;
                    });
  // The layout test makes sure the first call builds the band even when there are no crumbs, since
  // `built_` also starts out empty.
  if (same && layout()) return;
  built_ = now;
  const float s = look.layout.ui_scale;
  const Roles roles(look.theme);
  auto* lay = refill(kCrumbBarHeight * s, 12 * s, 12 * s, 6 * s, roles.border);
  for (std::size_t n = 0; n < now.size(); ++n) {
    lay->addWidget(new CrumbWidget(browser_, n, now[n], s, roles, look.layout.text_font, this));
  }
  // The trailing stretch keeps the crumbs at their own widths on the left.
  lay->addStretch(1);
}

SortHeader::SortHeader(ui::WeakHandle<Browser> browser, QWidget* parent)
    : Band("file-header", false, parent), browser_(std::move(browser)) {}

void SortHeader::build(const Look& look) {
  const float s = look.layout.ui_scale;
  const Roles roles(look.theme);
  auto* lay = refill(kHeaderHeight * s, 12 * s, 12 * s, 8 * s, roles.border);
  const QFont font = pixel_font(look.layout.text_font, 11 * s, QFont::Medium);
  std::size_t n = 0;
  for (const SortCell& cell : kSortCells) {
    auto* w = new SortCellWidget(browser_, n++, cell, font, roles.muted, this);
    // A positive width is a fixed column, scaled and rounded; a width of zero or less marks a
    // column that shares the remaining space and may shrink to nothing.
    if (cell.width > 0) {
      w->setFixedWidth(static_cast<int>(std::lround(cell.width * s)));
      lay->addWidget(w);
    } else {
      w->setMinimumWidth(0);
      lay->addWidget(w, 1);
    }
  }
  auto* kind = new PlainLabel("kind-header", this);
  kind->set(std::string(kKindLabel), roles.muted, font);
  kind->setFixedWidth(static_cast<int>(std::lround(kKindWidth * s)));
  lay->addWidget(kind);
}

// The four labels live as long as the bar, and show_status finds them by these names, so a name
// changed here must change there too. The stretch separates the left pair from the right pair.
StatusBar::StatusBar(QWidget* parent) : Band("browser-status", true, parent) {
  auto* status = new QHBoxLayout(this);
  for (const char* id : {"browser-status-summary", "browser-status-index"}) status->addWidget(new PlainLabel(id, this));
  status->addStretch(1);
  for (const char* id : {"browser-status-text", "browser-status-cache"}) status->addWidget(new PlainLabel(id, this));
}

void StatusBar::show_status(const Browser& b) {
  const float s = b.layout.ui_scale;
  const Roles roles(b.theme);
  border = roles.border;
  setFixedHeight(static_cast<int>(std::lround(kStatusHeight * s)));
  auto* lay = static_cast<QHBoxLayout*>(layout());
  // The top margin of 1 keeps the labels off the line drawn on the first pixel row.
  lay->setContentsMargins(static_cast<int>(10 * s), 1, static_cast<int>(10 * s), 0);
  lay->setSpacing(static_cast<int>(8 * s));
  const QFont font = pixel_font(b.layout.text_font, 11 * s);
  auto label = [&](const char* id) { return findChild<PlainLabel*>(id); };
  label("browser-status-summary")
      ->set(summary_text(b.folder_model.visible ? b.folder_model.visible->size() : 0, b.selection_model.rows.size(), b.folder_model.sizes_exact, b.folder_model.folder_totals.bytes),
            roles.muted, font);
  // The clock is read once, so the index line and the cache's age refer to the same moment.
  const std::int64_t now = platform::unix_seconds();
  label("browser-status-index")
      ->set(b.indexer ? indexing::status_line(b.indexer->state, now) : std::string(), roles.muted, font);
  label("browser-status-text")
      ->set(status_right_text(b.listing.loading, b.status.text ? *b.status.text : std::string()), roles.muted, font);
  auto cache = cache_text(b.listing.cached_at, now);
  label("browser-status-cache")->set(cache.value_or(std::string()), roles.muted, font);
  // Without a cache time the label is hidden, not just emptied, so it takes no spacing at the
  // right end.
  label("browser-status-cache")->setVisible(cache.has_value());
}

Divider::Divider(ui::WeakHandle<Browser> browser, QWidget* parent) : QWidget(parent), browser_(std::move(browser)) {
  setObjectName("preview-divider");
  setFixedWidth(static_cast<int>(kDividerWidth));
  setCursor(Qt::SplitHCursor);
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(width() / 2, 0, 1, height()), qc(line));
}

// Mouse tracking is not turned on here, so moves arrive only while a button is held. A handler
// that is not set is skipped.
void Divider::mouseMoveEvent(QMouseEvent* e) {
  const float x = window_x(e);
  browser_.update([&](Browser& b) {
    if (auto& move = preview_hooks().divider_move) move(b, x);
  });
}

void Divider::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  browser_.update([](Browser& b) {
    if (auto& released = preview_hooks().divider_released) released(b);
  });
}

// The position is taken relative to the window because the divider itself moves during the drag,
// which would shift a position relative to the divider.
float Divider::window_x(QMouseEvent* e) const { return static_cast<float>(mapTo(window(), e->position()).x()); }

// Qt reports a double click as a press, a release, then the double click, so the handler first
// gets a call with 1 click and then one with 2.
void Divider::press(QMouseEvent* e, int clicks) {
  if (e->button() != Qt::LeftButton) return;
  e->accept();
  const float x = window_x(e);
  browser_.update([&](Browser& b) {
    if (auto& down = preview_hooks().divider_down) down(b, x, clicks);
  });
}

}  // namespace orvo::browser::view
