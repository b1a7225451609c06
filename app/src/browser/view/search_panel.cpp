/*
 * Shows the search results over the content row and turns mouse input on them into browser
 * actions. The constructor builds the header, the status line and the list once; refresh then
 * brings them in line with the search state, and the list calls back into paint_row, which reads
 * its row through result_rows. The event filter on the list handles presses, releases and hover,
 * and passes clicks to the free functions that act on the browser. The time of an opening click is
 * kept outside the panel, so takes_second_click can still answer once the panel has gone.
 */
#include "browser/view/search_panel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "browser/browser.h"
#include "browser/menus.h"
#include "browser/search.h"
#include "browser/view/style.h"
#include "browser/view/text_label.h"
#include "framework/list_state.h"
#include "framework/list_view.h"
#include "indexing/indexer.h"
#include "search/query.h"
#include "text_input/utf16.h"

namespace orvo::browser::search {

using view::qc;
using view::qt;

namespace {

int search_px(float v) { return static_cast<int>(std::lround(v)); }

constexpr float kRowPad = 8;

}  // namespace

// For example, (true, 12, true, false) gives "当前目录 · 12 个结果 · 搜索中… · 索引部分 / 建立中".
std::string status_line(bool in_folder, std::uint64_t total, bool searching, bool index_complete) {
  std::string out(in_folder ? kCurrentFolder : kWholeBucket);
  out += " · " + std::to_string(total) + " 个结果";
  if (searching) out += " · 搜索中…";
  out += " · 索引";
  out += index_complete ? "完整" : "部分 / 建立中";
  return out;
}

std::string status_line(const SearchState& search, bool index_complete) {
  return status_line(search.in_folder, search.match_count, search.running, index_complete);
}

ResultSource::ResultSource(const Browser& browser) : search(browser.search) {}

std::vector<ResultRow> result_rows(ResultSource source, std::size_t start, std::size_t end) {
  const SearchState& search = source.search;
  std::vector<ResultRow> out;
  // Missing results count as zero rows, and the loop's end is clamped to this count, so a stale
  // range gives fewer rows or none.
  const std::size_t n = search.results ? search.results->size() : 0;
  for (std::size_t i = start; i < std::min(end, n); ++i) {
    const Row& row = (*search.results)[i];
    ResultRow r;
    r.index = i;
    r.name = qt(row.name());
    r.path = qt(row.path());
    r.selected = search.cursor == i;
    if (const auto range = orvo::search::match_range(row.name(), search.query)) {
      // The match is found in the UTF-8 name, but Qt counts UTF-16 units. In "报告a.txt" the query
      // "a" lies at bytes 6 to 7, which become positions 2 to 3. Both ends are clamped to the
      // displayed name, and an empty range leaves no emphasis.
      const auto [u, v] = text_input::utf8_to_utf16_range(row.name(), range->first, range->second);
      const int first = std::min(static_cast<int>(u), static_cast<int>(r.name.size()));
      const int last = std::min(static_cast<int>(v), static_cast<int>(r.name.size()));
      if (first < last) r.emphasis = std::make_pair(first, last);
    }
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

// The event time of the click that last opened a result.
std::optional<quint64>& opened_by_click() {
  // One value for the whole process, shared by all panels; it holds a time only between an opening
  // click and the next question about it.
  static std::optional<quint64> at;
  return at;
}

}  // namespace

bool takes_second_click(quint64 timestamp) {
  auto& at = opened_by_click();
  if (!at) return false;
  const quint64 interval = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
  // The first comparison protects the unsigned subtraction from wrapping. With an interval of 400
  // ms and an opening click at 1000, a double click at 1300 gives true and one at 1500 gives
  // false. The mark is cleared in both cases, so a second call for the same click would give
  // false.
  const bool ours = timestamp >= *at && timestamp - *at <= interval;
  at.reset();
  return ours;
}

void on_result_click(Searcher searcher, std::size_t index) { open_search_result(searcher, index); }

void on_result_right_mouse_down(const SearchState& search, menus::MenuParts menu, std::size_t index, float x,
                                float y) {
  // The index comes from a painted row, so it is checked against the current results before the
  // entry is read.
  if (!search.results || index >= search.results->size()) return;
  // The keys act on the list's selection, not on a result.
  menus::open_context_menu(menu, MenuKind::Entries, {(*search.results)[index].entry}, x, y, false);
}

void on_scope_click(Browser& b) {
  // The scope is flipped before the Searcher is built and the search started, so the new run works
  // from the new scope; the notification follows both changes.
  b.search.in_folder = !b.search.in_folder;
  start_search(Searcher(b));
  b.notify();
}

void on_close_click(Searcher searcher) { close_search(searcher); }

// Margins, fonts, button sizes, the row height and the status colour are taken from the look here
// and not updated by refresh, so a change of scale or theme needs a new panel to reach them. Row
// painting reads the look afresh each time.
SearchPanel::SearchPanel(ui::Handle<Browser> browser, QWidget* search_box, QWidget* parent)
    : QWidget(parent), browser_(std::move(browser)) {
  setObjectName("search-panel");
  // A click anywhere on the panel leaves the keyboard in its box.
  setFocusPolicy(Qt::ClickFocus);
  setFocusProxy(search_box);
  const view::Look look(*browser_);
  const float s = look.layout.ui_scale;
  const view::Roles roles(look.theme);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(search_px(12 * s), search_px(12 * s), search_px(12 * s), search_px(12 * s));
  column->setSpacing(search_px(8 * s));

  auto* header = new QWidget(this);
  header->setObjectName("search-header");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(search_px(8 * s));
  // The box becomes a child of the header, and Qt deletes children with their parent. Whoever
  // wants to keep it must reparent it before deleting the panel.
  search_box->setParent(header);
  search_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row->addWidget(search_box, 1);
  ui::WeakHandle<Browser> weak(browser_);
  row->addWidget(text_label(look, kScopeButton, components::Icon::ListFilter, header,
                            [weak] { weak.update([](Browser& x) { on_scope_click(x); }); }));
  row->addWidget(text_label(look, kCloseButton, components::Icon::X, header,
                            [weak] { weak.update([](Browser& x) { on_close_click(Searcher(x)); }); }));
  column->addWidget(header);

  auto* status = new QLabel(this);
  status->setObjectName("search-status");
  status->setTextFormat(Qt::PlainText);
  status->setFont(view::pixel_font(look.layout.text_font, 11 * s));
  QPalette pal = status->palette();
  pal.setColor(QPalette::WindowText, qc(roles.muted));
  status->setPalette(pal);
  status_ = status;
  column->addWidget(status);

  // Starts with no rows; the first refresh supplies the count.
  state_ = std::make_shared<ui::ListState>(0, kResultHeight * s);
  list_ = new ui::ListView(state_, this);
  list_->setObjectName("search-results");
  // Without tracking, Qt sends mouse moves only while a button is held, and the hover tint would
  // not follow the pointer.
  list_->setMouseTracking(true);
  list_->installEventFilter(this);
  list_->set_row_painter([this](QPainter& p, std::size_t ix, const QRectF& bounds) { paint_row(p, ix, bounds); });
  list_->set_row_text([this](std::size_t ix) {
    const Browser& x = *browser_;
    // An index past the results gives an empty text, the same tolerance that painting has.
    return x.search.results && ix < x.search.results->size() ? qt((*x.search.results)[ix].name()) : QString();
  });
  ui::ListView::RowAccess access;
  access.current = [this] { return browser_->search.cursor; };
  access.activate = [weak](std::size_t ix) { weak.update([&](Browser& x) { on_result_click(Searcher(x), ix); }); };
  list_->set_row_access(std::move(access));
  column->addWidget(list_, 1);
}

SearchPanel::~SearchPanel() = default;

void SearchPanel::refresh(SearchState& search, bool index_complete) {
  static_cast<QLabel*>(status_)->setText(qt(status_line(search, index_complete)));
  const std::size_t n = search.results ? search.results->size() : 0;
  // A new run's rows start at the top; the same rows keep their place.
  if (search.results.get() != shown_results_) {
    // The address is kept only to tell one result set from another and is never dereferenced.
    // Hover is dropped with the old set, since its index would now mean a different result.
    shown_results_ = search.results.get();
    state_->reset(n);
    state_->set_scroll_offset(0);
    hover_.reset();
  } else if (state_->item_count() != n) {
    // The same result set can change its length, and the list has to learn the new count without
    // being sent back to the top.
    state_->reset(n);
  }
  if (search.scroll) {
    const std::size_t ix = *search.scroll;
    // A scroll request is used up once, even when its index is past the end, so later refreshes do
    // not pull the user back to that row.
    search.scroll.reset();
    if (ix < n) {
      // Laying out at the list's present size first lets the reveal work from the current viewport
      // and row count.
      state_->layout(QSizeF(list_->size()));
      state_->scroll_to_reveal(ix);
    }
  }
  // Refresh also runs when nothing about the cursor has changed, so the current row is announced
  // only when the cursor differs from the last one announced.
  if (search.cursor != announced_cursor_) {
    announced_cursor_ = search.cursor;
    list_->announce_current_row();
  }
  list_->update();
  update();
}

std::optional<QRect> SearchPanel::result_rect(std::size_t index) const {
  // Laid out here so the answer does not depend on an earlier paint. The rectangle is rounded
  // outwards to whole pixels, and a row without bounds gives none.
  state_->layout(QSizeF(list_->size()));
  const auto bounds = state_->bounds_for_item(index);
  if (!bounds) return std::nullopt;
  return bounds->toAlignedRect();
}

void SearchPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // An opaque fill, because the content row lies beneath the panel and would otherwise show
  // through.
  p.fillRect(rect(), qc(browser_->theme.background));
}

void SearchPanel::paint_row(QPainter& p, std::size_t ix, const QRectF& bounds) {
  // Asks for a single row, so a repaint costs only what is in view; the result is empty if the
  // index is past the current results.
  const auto rows = result_rows(ResultSource(*browser_), ix, ix + 1);
  const view::Look look(*browser_);
  if (rows.empty()) return;
  const ResultRow& r = rows.front();
  const float s = look.layout.ui_scale;
  const view::Roles roles(look.theme);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  if (r.selected) {
    p.setBrush(qc(roles.selection));
    p.drawRoundedRect(bounds, 6 * s, 6 * s);
  } else if (hover_ == ix) {
    p.setBrush(qc(roles.hover));
    p.drawRoundedRect(bounds, 6 * s, 6 * s);
  }
  const QFont font = view::pixel_font(look.layout.text_font, 12 * s);
  const qreal left = bounds.left() + kRowPad * s;
  const qreal room = std::max<qreal>(bounds.width() - 2 * kRowPad * s, 0);

  // The name as one line of a text layout: the match is a format range,
  // never markup, so the name shows exactly as stored.
  QTextLayout name(r.name, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  name.setTextOption(option);
  if (r.emphasis) {
    QTextCharFormat strong;
    strong.setForeground(qc(roles.accent));
    strong.setFontWeight(700);
    // A format range takes a start and a length, not an end: an emphasis of 2 to 5 becomes start
    // 2, length 3.
    name.setFormats({QTextLayout::FormatRange{r.emphasis->first, r.emphasis->second - r.emphasis->first, strong}});
  }
  name.beginLayout();
  QTextLine line = name.createLine();
  // The line is made far wider than any row so that naturalTextWidth measures the whole name; the
  // clip below does the cutting.
  if (line.isValid()) line.setLineWidth(1e6);
  name.endLayout();
  // The name may take up to 70% of the room, so a long one still leaves space for the path. At
  // scale 1, a 420 px row has 404 px of room: the name stops at 282.8, and after a 12 px gap the
  // path gets 109.2.
  const qreal name_width = line.isValid() ? std::min<qreal>(line.naturalTextWidth(), room * 0.7) : 0;
  if (line.isValid()) {
    p.save();
    p.setClipRect(QRectF(left, bounds.top(), name_width, bounds.height()));
    p.setPen(qc(roles.text));
    name.draw(&p, QPointF(left, bounds.center().y() - line.height() / 2));
    p.restore();
  }

  const qreal path_left = left + name_width + 12 * s;
  const qreal path_room = left + room - path_left;
  if (path_room > 0) {
    p.setFont(font);
    p.setPen(qc(roles.muted));
    // Eliding in the middle keeps both the start of the path and its last part readable.
    const QString shown = QFontMetricsF(font).elidedText(r.path, Qt::ElideMiddle, path_room);
    p.drawText(QRectF(path_left, bounds.top(), path_room, bounds.height()),
               Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
  }
  p.restore();
}

// Returning true keeps an event from the list itself. Presses, double clicks and releases end
// here, while moves, leaves and everything else still reach it.
bool SearchPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched != list_) return QWidget::eventFilter(watched, event);
  ui::WeakHandle<Browser> weak(browser_);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* e = static_cast<QMouseEvent*>(event);
      const auto ix = list_->row_at(e->position());
      if (e->button() == Qt::RightButton) {
        // Stops here: the rows behind the panel never see it.
        e->accept();
        if (ix) {
          // The menu is placed in window coordinates, but the event's position is relative to the
          // list.
          const QPoint at = list_->mapTo(window(), e->position().toPoint());
          weak.update([&](Browser& x) {
            on_result_right_mouse_down(x.search, menus::MenuParts(x), *ix, static_cast<float>(at.x()),
                                       static_cast<float>(at.y()));
          });
        }
        return true;
      }
      // A press outside the rows stores none, which also clears a row remembered from an earlier
      // press.
      if (e->button() == Qt::LeftButton) pressed_ = ix;
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return true;
      const auto ix = list_->row_at(e->position());
      const auto pressed = pressed_;
      pressed_.reset();
      // A click counts only when press and release hit the same row: pressing row 3 and releasing
      // on row 4 opens nothing.
      if (ix && pressed == ix) {
        // Stored before the result is opened, because opening ends search mode and the panel may
        // go with it. For the same reason pressed_ is reset beforehand and no member is touched
        // after the call.
        opened_by_click() = e->timestamp();
        weak.update([&](Browser& x) { on_result_click(Searcher(x), *ix); });
      }
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      const auto ix = list_->row_at(e->position());
      // Repaints only when the pointer crosses into another row or off the rows, not on every
      // move.
      if (ix != hover_) {
        hover_ = ix;
        list_->setCursor(ix ? Qt::PointingHandCursor : Qt::ArrowCursor);
        list_->update();
      }
      return false;
    }
    case QEvent::Leave:
      if (hover_) {
        hover_.reset();
        list_->update();
      }
      return false;
    default:
      return false;
  }
}

}  // namespace orvo::browser::search
