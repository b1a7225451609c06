/*
 * Paints a code document line by line, answers the text input's questions about positions in it
 * and keeps its syntax tree up to date. Each paint settles font and theme, drives parsing, works
 * out scroll, visible lines and colours, and last hands the finished layout back to the text
 * input. Positions come from the editor's line index plus lines shaped through a cache that
 * painter and hit tests share, so both measure alike. Parsing is tried on the UI thread when a
 * tree exists and otherwise goes to a worker, whose result is matched to its text by a generation
 * number.
 */
#include "code_editor/code_editor_view.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "framework/entity.h"
#include "runtime/runtime.h"
#include "scrollbar/thumb_geometry.h"
#include "text_input/text_element.h"

namespace orvo::code_editor {

namespace {

constexpr float kGutterPadding = 12;
constexpr float kTextPadding = 6;


// The awaitable is made before it is awaited, and the result taken without
// a conditional: g++ 12 destroys temporaries of a co_await expression twice.
boost::asio::awaitable<TreePtr> parse_on_pool(std::shared_ptr<ParseJob> job,
                                              std::shared_ptr<std::atomic<std::size_t>> cancel) {
  // The lambda holds its own shares of the job and the flag, so the text, the old tree and the
  // flag stay alive on the worker even after the view has let go of them.
  auto work = runtime::run_blocking(
      [job, cancel] {
        const std::string_view name = job->language->name();
        // Text nested beyond the limit is not handed to the parser; a null tree comes back
        // instead.
        if (exceeds_nesting_limit(*job->text, name == "html" || name == "markdown")) return TreePtr();
        return parse(*job->language, *job->text, job->old_tree.get(), cancel.get());
      });
  auto tree = co_await std::move(work);
  TreePtr out;
  if (tree) out = std::move(*tree);
  co_return out;
}

}  // namespace

// Hit tests, vertical movement and the input-method bridge of the text
// input, answered from the line index and lines shaped on demand.
class CodeEditorView::Geometry : public text_input::LayoutGeometry {
 public:
  // Holds the editor weakly, so a geometry kept by a layout does not keep the document alive.
  // Queries that need the document lock it first and have a fallback for when it is gone.
  Geometry(std::weak_ptr<CodeEditor> editor, std::shared_ptr<LineCache> cache)
      : editor_(std::move(editor)), cache_(std::move(cache)) {}

  std::size_t total_rows() const override {
    auto e = editor_.lock();
    return e ? e->lines().line_count() : 1;
  }

  std::size_t offset_for_point(float x, float y) const override {
    auto e = editor_.lock();
    if (!e) return 0;
    const LineIndex& lines = e->lines();
    const float L = cache_->line_height();
    std::size_t row = 0;
    // The cap comes before the cast because converting a float beyond the integer's range is
    // undefined. With L = 20, y = 45 gives row 2; a negative y stays on row 0, and a y below the
    // text ends on the last line.
    if (L > 0 && y > 0) row = static_cast<std::size_t>(std::min(std::floor(y / L), 1e15f));
    row = std::min(row, lines.line_count() - 1);
    const std::size_t s = lines.line_start(row);
    const std::size_t end = lines.line_end(row, e->text().size());
    const auto line = cache_->shape_any(std::string_view(e->text()).substr(s, end - s));
    return s + std::min(line->index_for_x(0, x), end - s);
  }

  text_input::PointF point_for_offset(std::size_t offset) const override {
    auto e = editor_.lock();
    if (!e) return {};
    const LineIndex& lines = e->lines();
    offset = std::min(offset, e->text().size());
    const std::size_t row = lines.line_of(offset);
    const std::size_t s = lines.line_start(row);
    const std::size_t end = lines.line_end(row, e->text().size());
    const auto line = cache_->shape_any(std::string_view(e->text()).substr(s, end - s));
    // The point is in content coordinates: neither the scroll offset nor the gutter is applied
    // yet, so callers add both.
    return {line->x_in_row(0, offset - s), static_cast<float>(row) * cache_->line_height()};
  }

  float beyond_widest_line() const override { return 1e30f; }

 private:
  std::weak_ptr<CodeEditor> editor_;
  std::shared_ptr<LineCache> cache_;
};

// The base reads editor->input() before editor_ takes the pointer over, because bases are
// initialised before members.
CodeEditorView::CodeEditorView(std::shared_ptr<CodeEditor> editor, QWidget* parent)
    : TextInputView(editor->input(), parent), editor_(std::move(editor)) {
  // The QPointer turns null when the widget is destroyed, so a late notification does nothing.
  QPointer<CodeEditorView> self(this);
  editor_observer_ = editor_->observe([self] {
    if (self) self->update();
  });
  // Qt no longer clears the widget before a paint, so paintEvent has to cover the whole rectangle
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

CodeEditorView::~CodeEditorView() { cancel_background_parse(); }

void CodeEditorView::sync_font() {
  const auto& in = *input();
  const float L = text_input::rounded_line_height(in.style.line_height);
  const QFont f = text_input::default_input_font(font(), in.font_family, in.style.font_size);
  // Advances, tab stops and shaped lines depend on the font, so a change replaces the whole cache.
  // The geometry keeps its own pointer to the cache and must be replaced with it, or hit tests
  // would go on measuring with the old font.
  if (!cache_ || cache_->font() != f || cache_->line_height() != L) {
    cache_ = std::make_shared<LineCache>(f, L);
    geometry_ = std::make_shared<Geometry>(editor_, cache_);
  }
}

// The abandon check reads parse_task_, so it must come before the task is cleared. Its generation
// test keeps a task left from an older text from abandoning a newer parse.
void CodeEditorView::cancel_background_parse() {
  // The editor outlives its view: the parse it waits for is not coming.
  if (parse_task_ && editor_->parse_in_flight() && parse_generation_ == editor_->generation()) editor_->abandon_parse();
  // Relaxed order is enough, as the flag publishes no other data. The reset drops only the view's
  // share; the worker still reads the flag through its own.
  if (parse_cancel_) parse_cancel_->store(1, std::memory_order_relaxed);
  parse_cancel_.reset();
  parse_task_ = ui::UiTask();
}

void CodeEditorView::start_background_parse() {
  // Cancelling comes first, while parse_generation_ still names the old parse; the job taken next
  // brings its own generation.
  cancel_background_parse();
  auto job = std::make_shared<ParseJob>(editor_->take_parse_job());
  auto cancel = std::make_shared<std::atomic<std::size_t>>(0);
  parse_cancel_ = cancel;
  parse_generation_ = job->generation;
  parse_task_ = ui::spawn(
      this,
      [job, cancel] { return parse_on_pool(job, cancel); },
      [generation = job->generation](CodeEditorView& view, std::optional<TreePtr> tree) {
        view.parse_cancel_.reset();
        // The generation goes back with the tree so that the editor can tell which text it belongs
        // to. A missing result is passed on as null, so the editor still hears that the parse is
        // over.
        ui::update(*view.editor_, [&](CodeEditor& e) { e.finish_parse(generation, tree ? std::move(*tree) : nullptr); });
        view.update();
      });
}

void CodeEditorView::drive_parse() {
  CodeEditor& e = *editor_;
  // A parse of an earlier text or language is of no use any more.
  if (parse_task_ && (!e.parse_in_flight() || parse_generation_ != e.generation())) cancel_background_parse();
  if (!e.needs_parse() || e.parse_in_flight()) return;
  // Only a text that already has a tree is reparsed here, within the budget. A first parse, or a
  // reparse that returns false, goes to the pool.
  if (e.tree() && e.reparse(kReparseBudgetUs)) return;
  start_background_parse();
}

const std::vector<HighlightSpan>& CodeEditorView::spans_for(std::size_t first_line, std::size_t last_line) {
  const CodeEditor& e = *editor_;
  Highlighted& h = highlighted_;
  const bool fresh = h.tree_version == e.tree_version() && h.text_version == e.text_version() &&
                     h.first_line <= first_line && last_line <= h.last_line;
  if (fresh) return h.spans;
  h.tree_version = e.tree_version();
  h.text_version = e.text_version();
  h.first_line = first_line > kMarginLines ? first_line - kMarginLines : 0;
  h.last_line = std::min(last_line + kMarginLines, e.lines().line_count() - 1);
  h.spans.clear();
  // The versions and range are already stored, so the empty result counts as fresh until a version
  // changes or the view leaves the range.
  if (!e.language() || !e.tree()) return h.spans;
  // Runs of ordinary lines are coloured together; lines shaped in pieces
  // stay uncoloured, so a huge line never costs a query over all of it.
  const LineIndex& lines = e.lines();
  const std::size_t size = e.text().size();
  std::size_t j = h.first_line;
  while (j <= h.last_line) {
    while (j <= h.last_line && lines.line_end(j, size) - lines.line_start(j) > CodeLine::kPieceBytes) ++j;
    if (j > h.last_line) break;
    const std::size_t run_first = j;
    while (j + 1 <= h.last_line && lines.line_end(j + 1, size) - lines.line_start(j + 1) <= CodeLine::kPieceBytes) ++j;
    auto part = highlight(*e.language(), e.tree(), e.text(), lines.line_start(run_first), lines.line_end(j, size));
    // Runs are appended in document order, which the binary search in colors_of_line relies on.
    h.spans.insert(h.spans.end(), part.begin(), part.end());
    ++j;
  }
  return h.spans;
}

std::vector<LineColor> CodeEditorView::colors_of_line(std::size_t start, std::size_t end,
                                                      const std::vector<HighlightSpan>& spans) const {
  std::vector<LineColor> out;
  // Finds the first span that ends after the line starts, so one begun on an earlier line is
  // included. For a line at bytes 100 to 120, a span 95 to 105 is cut to 100 to 105 and stored as
  // 0 to 5.
  auto it = std::lower_bound(spans.begin(), spans.end(), start,
                             [](const HighlightSpan& s, std::size_t at) { return s.end <= at; });
  for (; it != spans.end() && it->start < end; ++it) {
    const std::size_t s = std::max(it->start, start);
    const std::size_t e = std::min(it->end, end);
    if (s < e) out.push_back(LineColor{s - start, e - start, painted_theme_.token_color(it->kind)});
  }
  return out;
}

void CodeEditorView::paintEvent(QPaintEvent*) {
  sync_font();
  auto& in = *input();
  const CodeEditor& e = *editor_;
  // Cached lines carry the old theme's colours, so they are dropped. The highlighted spans hold
  // token kinds, not colours, and stay valid.
  if (!(editor_theme() == painted_theme_)) {
    painted_theme_ = editor_theme();
    cache_->clear();
  }
  const EditorTheme& theme = painted_theme_;
  {
    ui::UpdateScope scope;
    // Parsing runs before the spans are fetched, so a tree finished within the budget already
    // colours this frame.
    drive_parse();
  }

  const float L = cache_->line_height();
  const LineIndex& lines = e.lines();
  const std::string_view text = e.text();
  const std::size_t count = lines.line_count();

  QFontMetricsF metrics(cache_->font());
  const int digits = static_cast<int>(std::to_string(count).size());
  // Sized by the digits of the line count, at least two, so the text does not shift between 9 and
  // 10 lines. With digits 8 wide, 1000 lines give 4 * 8 + 24 = 56, and text starts at 62.
  const float gutter = static_cast<float>(metrics.horizontalAdvance(QLatin1Char('0')) * std::max(digits, 2)) + 2 * kGutterPadding;
  const text_input::RectF bounds{gutter + kTextPadding, 0, std::max(0.0f, static_cast<float>(width()) - gutter - kTextPadding),
                                 static_cast<float>(height())};

  text_input::TextLayout layout;
  layout.geometry = geometry_;
  layout.bounds = bounds;
  layout.line_height = L;

  // The caret's line and x come from its own line, shaped on demand.
  const std::size_t head = std::min(in.head(), text.size());
  const text_input::PointF caret = geometry_->point_for_offset(head);
  const std::size_t caret_line = lines.line_of(head);

  // Only lines shaped so far count towards the width, so the horizontal range can grow while
  // scrolling. The caret's x is included so that it can be scrolled to.
  text_input::SizeF content{std::max(cache_->widest_seen(), caret.x) + 2 * L, static_cast<float>(count) * L};
  text_input::PointF s = in.scroll_offset;
  // The view follows the caret only when it has moved, so scrolling away from it holds. Clamping
  // comes afterwards because the text may have become shorter than the old offset.
  if (in.cursor_moved) s = text_input::scroll_to_show(s, caret, L, bounds);
  s.x = std::clamp(s.x, 0.0f, std::max(content.w - bounds.w, 0.0f));
  s.y = std::clamp(s.y, 0.0f, std::max(content.h - bounds.h, 0.0f));
  // Added to a content position, T gives the widget position: with bounds.x = 62 and s.x = 30,
  // column zero is drawn at 32.
  const text_input::PointF T{bounds.x - s.x, bounds.y - s.y};

  const std::size_t first = L > 0 ? std::min(static_cast<std::size_t>(s.y / L), count - 1) : 0;
  const std::size_t last = L > 0 ? std::min(static_cast<std::size_t>((s.y + bounds.h) / L), count - 1) : count - 1;
  const auto& spans = spans_for(first, last);

  QPainter p(this);
  p.fillRect(rect(), theme.editor_background.to_qcolor());
  const float caret_y = T.y + static_cast<float>(caret_line) * L;
  if (caret_line >= first && caret_line <= last) {
    p.fillRect(QRectF(0, caret_y, width(), L), theme.active_line_background.to_qcolor());
  }

  // Text, clipped to the right of the gutter.
  p.save();
  p.setClipRect(QRectF(gutter, 0, std::max(0.0f, static_cast<float>(width()) - gutter), height()));
  const text_input::ByteRange sel = in.selection;
  const QColor selection = theme.selection.to_qcolor();
  p.setPen(theme.editor_foreground.to_qcolor());
  lines_painted_ = 0;
  for (std::size_t j = first; j <= last; ++j) {
    const std::size_t ls = lines.line_start(j);
    const std::size_t le = lines.line_end(j, text.size());
    const bool pieced = le - ls > CodeLine::kPieceBytes;
    // Pieced lines get an empty colour list, matching spans_for, which leaves them out of its
    // queries.
    const auto line = cache_->shape(text.substr(ls, le - ls), pieced ? std::vector<LineColor>() : colors_of_line(ls, le, spans));
    ++lines_painted_;
    const float y = T.y + static_cast<float>(j) * L;
    // Both ends are compared inclusively so that an empty line inside a selection is caught: its
    // left and right are equal, and the 4 added for the line break makes it visible.
    if (sel.start < sel.end && sel.start <= le && sel.end >= ls) {
      const float left = line->x_in_row(0, std::max(sel.start, ls) - ls);
      float right = line->x_in_row(0, std::min(sel.end, le) - ls);
      if (le < sel.end) right += 4;  // the selected line break
      if (right > left) p.fillRect(QRectF(T.x + left, y, right - left, L), selection);
    }
    line->draw(p, QPointF(T.x, y), s.x, s.x + bounds.w);
  }
  const bool active = hasFocus() && isActiveWindow();
  if (sel.start >= sel.end && in.cursor_visible && active) {
    p.fillRect(QRectF(T.x + caret.x, caret_y, 1.5, L), theme.cursor.to_qcolor());
  }
  p.restore();

  // The gutter: line numbers right-aligned, the caret's in its own colour.
  p.setFont(cache_->font());
  const float ascent = static_cast<float>(metrics.ascent());
  // Centres the font's height in the row: with L = 20, height 16 and ascent 12, the baseline lies
  // 14 below the row's top.
  const float baseline = (L - static_cast<float>(metrics.height())) / 2 + ascent;
  for (std::size_t j = first; j <= last; ++j) {
    const QString number = QString::number(static_cast<qulonglong>(j + 1));
    const float w = static_cast<float>(metrics.horizontalAdvance(number));
    p.setPen((j == caret_line ? theme.active_line_number : theme.line_number).to_qcolor());
    p.drawText(QPointF(gutter - kGutterPadding - w, T.y + static_cast<float>(j) * L + baseline), number);
  }

  if (content.h > bounds.h) {
    // The track is inset by 8 at top and bottom, hence the 16 taken from its length and the 8
    // added to the thumb's position.
    if (auto g = scrollbar::thumb_geometry(content.h, bounds.h, s.y, bounds.h - 16, 24)) {
      const QRectF thumb(width() - 11, 8 + static_cast<float>(g->first), 7, static_cast<float>(g->second));
      QPainterPath path;
      path.addRoundedRect(thumb, 3.5, 3.5);
      p.fillPath(path, in.style.scrollbar_thumb_color.to_qcolor());
    }
  }
  p.end();

  text_input::PrepaintState st;
  st.layout = std::move(layout);
  st.content_size = content;
  st.scroll = s;
  {
    ui::UpdateScope scope;
    text_input::finish_paint(in, std::move(st), active);
  }
  // Must follow the last shaping of the frame; called earlier, it would split this frame's lines
  // between two generations of the cache.
  cache_->end_frame();
  // The rectangle is computed from the input's layout and scroll offset, so the update waits until
  // finish_paint has received this frame's values.
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

void CodeEditorView::on_insert_newline() {
  ui::update(*editor_, [](CodeEditor& e) { e.press_enter(false); });
}

bool CodeEditorView::focusNextPrevChild(bool next) {
  // Returning false makes Qt deliver Tab to keyPressEvent instead of moving the focus.
  if (!editor_->read_only()) return false;
  return TextInputView::focusNextPrevChild(next);
}

void CodeEditorView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::NoModifier && !editor_->read_only()) {
    ui::update(*input(), [](text_input::TextInput& t) { t.ime_replace(std::nullopt, "\t"); });
    event->accept();
    return;
  }
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The flag is tested rather than the whole modifier set compared, because the keypad's Enter
  // also carries KeypadModifier.
  if (enter && event->modifiers().testFlag(Qt::ControlModifier)) {
    ui::update(*editor_, [](CodeEditor& e) { e.press_enter(true); });
    event->accept();
    return;
  }
  TextInputView::keyPressEvent(event);
}

void CodeEditorView::focusInEvent(QFocusEvent* event) {
  TextInputView::focusInEvent(event);
  ui::update(*editor_, [](CodeEditor& e) { e.focus_changed(true); });
}

void CodeEditorView::focusOutEvent(QFocusEvent* event) {
  TextInputView::focusOutEvent(event);
  ui::update(*editor_, [](CodeEditor& e) { e.focus_changed(false); });
}

QVariant CodeEditorView::inputMethodQuery(Qt::InputMethodQuery query) const {
  // Input methods are told about the caret's line only: converting the
  // whole of a large document to UTF-16 on every query would stall typing.
  const auto& in = *input();
  const CodeEditor& e = *editor_;
  const std::string_view text = e.text();
  const std::size_t head = std::min(in.head(), text.size());
  const std::size_t line = e.lines().line_of(head);
  const std::size_t ls = e.lines().line_start(line);
  const std::size_t le = e.lines().line_end(line, text.size());
  const std::string_view line_text = text.substr(ls, le - ls);
  // Offsets outside the caret's line are clamped to it: for a line at 100 to 120, an anchor at 80
  // is reported as 0.
  auto local16 = [&](std::size_t offset) {
    return static_cast<int>(text_input::utf8_to_utf16(line_text, std::clamp(offset, ls, le) - ls));
  };
  switch (query) {
    case Qt::ImSurroundingText:
      return text_input::to_qstring(line_text);
    case Qt::ImCurrentSelection:
      return text_input::to_qstring(text.substr(in.selection.start, in.selection.len()));
    case Qt::ImCursorPosition:
    case Qt::ImAbsolutePosition:
      return local16(head);
    case Qt::ImAnchorPosition:
      // The anchor is the selection's end opposite the caret, so a reversed selection has it at
      // its end.
      return local16(in.selection_reversed ? in.selection.end : in.selection.start);
    case Qt::ImCursorRectangle: {
      // Before the first paint there is no layout or geometry, so a placeholder rectangle is
      // returned.
      if (!in.layout || !geometry_) return QRectF(0, 0, 1, cache_ ? cache_->line_height() : 18);
      const text_input::PointF p = geometry_->point_for_offset(head);
      const auto& b = in.layout->bounds;
      return QRectF(b.x - in.scroll_offset.x + p.x, b.y - in.scroll_offset.y + p.y, 1, in.layout->line_height);
    }
    default:
      return TextInputView::inputMethodQuery(query);
  }
}

}  // namespace orvo::code_editor
