/*
 * Connects a TextInput model to Qt: events and bound actions become calls on the model inside
 * ui::update, and the model's observer asks for a repaint. Painting syncs fonts and height with
 * the style, lets prepaint() compute the layout, draws it, and gives the result back through
 * finish_paint(). Input methods work in UTF-16 offsets, both when they edit and when they query.
 * Text, selection and caret live in the model; the view itself keeps only its shapers, the click
 * count and the last state told to assistive tools.
 */
#include "text_input/text_input_view.h"

#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QWheelEvent>

#include "framework/dispatch.h"
#include "text_input/actions.h"
#include "text_input/text_element.h"
#include "text_input/utf16.h"

namespace orvo::text_input {
namespace {

constexpr const char* kCjkFamily = "WenQuanYi Micro Hei";

QRectF to_qrect(const RectF& r) { return QRectF(r.x, r.y, r.w, r.h); }

// Rounded quads need a path; square ones take the cheaper plain rectangle fill.
void fill_quad(QPainter& p, const Quad& q) {
  if (q.corner_radius > 0) {
    QPainterPath path;
    path.addRoundedRect(to_qrect(q.bounds), q.corner_radius, q.corner_radius);
    p.fillPath(path, q.color.to_qcolor());
  } else {
    p.fillRect(to_qrect(q.bounds), q.color.to_qcolor());
  }
}

}  // namespace

QtTextInputPlatform& QtTextInputPlatform::instance() {
  // Built on first use and shared by the views, whose models hold a plain pointer to it; being
  // static, it outlives them during normal running.
  static QtTextInputPlatform platform;
  return platform;
}

std::optional<std::string> QtTextInputPlatform::read_clipboard_text() {
  auto* mime = QGuiApplication::clipboard()->mimeData();
  // No text on the clipboard (an image, say) gives nullopt, which differs from an empty string.
  if (!mime || !mime->hasText()) return std::nullopt;
  return from_qstring(mime->text());
}

void QtTextInputPlatform::write_clipboard_text(const std::string& text) {
  QGuiApplication::clipboard()->setText(to_qstring(text));
}

// A given family replaces the inherited list instead of joining it. The CJK family goes last, so
// it is consulted only for glyphs that the earlier families lack.
QFont default_input_font(const QFont& inherited, const std::optional<std::string>& family, float size) {
  QFont f = inherited;
  QStringList families;
  if (family) {
    families << QString::fromStdString(*family);
  } else {
    families << inherited.families();
    if (families.isEmpty()) families << inherited.family();
  }
  // Chinese text falls back to the CJK font.
  if (!families.contains(kCjkFamily)) families << kCjkFamily;
  f.setFamilies(families);
  // Qt takes whole, positive pixel sizes: 13.5 becomes 14, and 0.2 rounds to 0 and is raised to 1.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  return f;
}

// `input` must not be null, as it is dereferenced at once. The model may be older than the view,
// so its present state is read here instead of assuming a fresh one.
TextInputView::TextInputView(std::shared_ptr<TextInput> input, QWidget* parent)
    : QWidget(parent), input_(std::move(input)) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setCursor(Qt::IBeamCursor);
  // A platform the owner has set beforehand, such as one in a test, is kept.
  if (!input_->platform) input_->platform = &QtTextInputPlatform::instance();
  ui::set_key_context(this, input_->key_context);
  ui::install_key_dispatch();
  install_text_input_accessibility();
  // Taken before observing starts, so the first notification is compared with the text as it was
  // when the view was made.
  accessible_ = AccessibleSnapshot::of(*input_);
  // The observer holds a guarded pointer, which turns null when the widget is destroyed, so a late
  // notification does nothing.
  QPointer<TextInputView> self(this);
  observer_ = input_->observe([self] {
    if (!self) return;
    // The model may change its key context at any time; setting it again on each notification
    // keeps the key bindings in step.
    ui::set_key_context(self, self->input_->key_context);
    announce_text_input_changes(self, self->accessible_);
    self->update();
  });
  if (input_->multiline) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  } else {
    // A single-line input grows in width only, and its height is one rounded line. sync_style()
    // adjusts that height when the style changes.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(rounded_line_height(input_->style.line_height)));
  }
  register_actions();
}

TextInputView::~TextInputView() {
  // Tasks that would redraw a widget that is gone.
  input_->blink_task.reset();
  input_->autoscroll_task.reset();
  // The model can outlive this widget, so it must not go on believing it has the focus.
  input_->was_focused = false;
}

QSize TextInputView::sizeHint() const {
  const int h = static_cast<int>(rounded_line_height(input_->style.line_height));
  // Four lines for a multi-line input, one otherwise: a rounded line height of 20 gives 200x80 or
  // 200x20.
  return QSize(200, input_->multiline ? h * 4 : h);
}

QSize TextInputView::minimumSizeHint() const {
  return QSize(0, static_cast<int>(rounded_line_height(input_->style.line_height)));
}

// Called at the start of each paint, because the model's style and the widget's font can change
// between two paints without this class being told.
void TextInputView::sync_style() {
  const float L = rounded_line_height(input_->style.line_height);
  const QFont f = default_input_font(font(), input_->font_family, input_->style.font_size);
  // Shapers are kept from frame to frame and replaced only when the font or the line height
  // differs.
  if (!shaper_ || shaper_->font() != f || shaper_->line_height() != L) shaper_ = std::make_unique<QtLineShaper>(f, L);
  const QFont pf = input_->placeholder_font_family ? default_input_font(font(), input_->placeholder_font_family,
                                                                        input_->style.font_size)
                                                   : f;
  if (!placeholder_shaper_ || placeholder_shaper_->font() != pf || placeholder_shaper_->line_height() != L) {
    placeholder_shaper_ = std::make_unique<QtLineShaper>(pf, L);
  }
  // The comparison matters: setting the height asks for a new layout, and doing so on each paint
  // would cause needless work.
  if (!input_->multiline && height() != static_cast<int>(L)) setFixedHeight(static_cast<int>(L));
}

// Order is what puts things on top of each other: selection, text, suffix, caret, then the scroll
// thumb.
void TextInputView::paintEvent(QPaintEvent*) {
  sync_style();
  auto& in = *input_;
  const RectF bounds{0, 0, static_cast<float>(width()), static_cast<float>(height())};
  // The shapers handed over are QtLineShapers, and the casts to QtShapedLine further down rely on
  // that.
  PrepaintState st = prepaint(in, bounds, *shaper_, *placeholder_shaper_, *shaper_);

  QPainter p(this);
  p.setClipRect(rect());
  for (auto& q : st.selection_quads) fill_quad(p, q);
  p.setPen(st.text_color.to_qcolor());
  const float L = st.layout.line_height;
  float y = st.text_origin.y;
  // `y` is the top of line j and moves on for skipped lines too. With L = 20 and a start at -50, a
  // line of two rows ends at -10 and is skipped; the next one, one row high, spans -10 to 10 and
  // is drawn.
  for (std::size_t j = 0; j < st.layout.lines.size(); ++j) {
    const float rows = static_cast<float>(st.layout.rows_per_line[j]);
    // Only lines that meet the element are drawn.
    if (y + rows * L >= bounds.y && y <= bounds.bottom()) {
      static_cast<const QtShapedLine&>(*st.layout.lines[j]).draw(p, QPointF(st.text_origin.x, y));
    }
    y += rows * L;
  }
  if (st.suffix_line) {
    p.setPen(in.style.suffix_color.to_qcolor());
    static_cast<const QtShapedLine&>(*st.suffix_line).draw(p, QPointF(st.suffix_origin.x, st.suffix_origin.y));
  }
  // A widget keeps its focus while its window is inactive, so both are tested; otherwise the caret
  // would show in a background window.
  const bool active = hasFocus() && isActiveWindow();
  if (st.cursor && in.cursor_visible && active) fill_quad(p, *st.cursor);
  if (st.thumb) fill_quad(p, *st.thumb);
  p.end();

  {
    ui::UpdateScope scope;
    // Takes the paint state over by move, so whatever needs `st` has to come before this.
    finish_paint(in, std::move(st), active);
  }
  shaper_->end_frame();
  if (placeholder_shaper_.get() != shaper_.get()) placeholder_shaper_->end_frame();
  // The caret moved: the platform's candidate window follows it.
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

// Links each action type to a model method. The stored handlers hold the model weakly, so
// registering them does not keep it alive.
void TextInputView::register_actions() {
  std::weak_ptr<TextInput> weak = input_;
  // The pointer argument carries only the action's type for template deduction; it is null and
  // never read.
  auto bind = [this, weak]<class A>(A*, void (TextInput::*handler)()) {
    ui::on_action<A>(this, std::function<void()>([weak, handler] {
                       ui::WeakHandle<TextInput>(weak.lock()).update([handler](TextInput& t) { (t.*handler)(); });
                     }));
  };
  bind(static_cast<Backspace*>(nullptr), &TextInput::backspace);
  bind(static_cast<Delete*>(nullptr), &TextInput::delete_forward);
  bind(static_cast<DeleteWord*>(nullptr), &TextInput::delete_word);
  bind(static_cast<Left*>(nullptr), &TextInput::left);
  bind(static_cast<Right*>(nullptr), &TextInput::right);
  bind(static_cast<WordLeft*>(nullptr), &TextInput::word_left);
  bind(static_cast<WordRight*>(nullptr), &TextInput::word_right);
  bind(static_cast<SelectLeft*>(nullptr), &TextInput::select_left);
  bind(static_cast<SelectRight*>(nullptr), &TextInput::select_right);
  bind(static_cast<SelectWordLeft*>(nullptr), &TextInput::select_word_left);
  bind(static_cast<SelectWordRight*>(nullptr), &TextInput::select_word_right);
  bind(static_cast<SelectAll*>(nullptr), &TextInput::select_all);
  bind(static_cast<SelectHome*>(nullptr), &TextInput::select_home);
  bind(static_cast<SelectEnd*>(nullptr), &TextInput::select_end);
  bind(static_cast<Home*>(nullptr), &TextInput::home);
  bind(static_cast<End*>(nullptr), &TextInput::end);
  bind(static_cast<ShowCharacterPalette*>(nullptr), &TextInput::show_character_palette);
  // Paste and InsertNewline go through the view instead of straight to the model: the first may
  // have to ask the interceptor, the second is virtual so that a subclass can change it.
  QPointer<TextInputView> self(this);
  ui::on_action<Paste>(this, std::function<void()>([self] {
                         if (self) self->on_paste();
                       }));
  bind(static_cast<Cut*>(nullptr), &TextInput::cut);
  bind(static_cast<Copy*>(nullptr), &TextInput::copy);
  bind(static_cast<Submit*>(nullptr), &TextInput::submit);
  bind(static_cast<Cancel*>(nullptr), &TextInput::cancel);
  ui::on_action<InsertNewline>(this, std::function<void()>([self] {
                                 if (self) self->on_insert_newline();
                               }));
  bind(static_cast<Up*>(nullptr), &TextInput::up);
  bind(static_cast<Down*>(nullptr), &TextInput::down);
  bind(static_cast<SelectUp*>(nullptr), &TextInput::select_up);
  bind(static_cast<SelectDown*>(nullptr), &TextInput::select_down);
  bind(static_cast<PageUp*>(nullptr), &TextInput::page_up);
  bind(static_cast<PageDown*>(nullptr), &TextInput::page_down);
  bind(static_cast<SelectPageUp*>(nullptr), &TextInput::select_page_up);
  bind(static_cast<SelectPageDown*>(nullptr), &TextInput::select_page_down);
  bind(static_cast<DocumentStart*>(nullptr), &TextInput::document_start);
  bind(static_cast<DocumentEnd*>(nullptr), &TextInput::document_end);
  bind(static_cast<SelectDocumentStart*>(nullptr), &TextInput::select_document_start);
  bind(static_cast<SelectDocumentEnd*>(nullptr), &TextInput::select_document_end);
  bind(static_cast<Undo*>(nullptr), &TextInput::undo);
  bind(static_cast<Redo*>(nullptr), &TextInput::redo);
}

void TextInputView::on_insert_newline() {
  ui::update(*input_, [](TextInput& t) { t.insert_newline(); });
}

void TextInputView::on_paste() {
  // Copied now, so the interceptor in place at the moment of the paste is the one that runs, even
  // if the owner sets another in between.
  auto interceptor = input_->paste_interceptor;
  if (!interceptor) {
    ui::update(*input_, [](TextInput& t) { t.paste(); });
    return;
  }
  // The owner gets the first chance, after the current event has finished;
  // a window that is gone by then drops the paste.
  QPointer<QWidget> window(this->window());
  // The lambda holds the model strongly and never touches `this`, since the view may be destroyed
  // before it runs.
  ui::defer([window, interceptor, input = input_] {
    if (!window) return;
    // True means the owner has dealt with the paste, and the model's own paste is left out.
    if ((*interceptor)()) return;
    ui::update(*input, [](TextInput& t) { t.paste(); });
  });
}

// The text goes through ime_replace() without a range, the same entry that input methods use for
// committed text.
void TextInputView::keyPressEvent(QKeyEvent* event) {
  // Bound keys were dispatched as actions before reaching here; what is
  // left and carries printable text is typing.
  const QString text = event->text();
  const auto mods = event->modifiers();
  // Ctrl with Alt does not count as a command, because AltGr is reported that way on some
  // platforms and types characters such as "@" or "€".
  const bool command = mods.testFlag(Qt::ControlModifier) && !mods.testFlag(Qt::AltModifier);
  bool printable = !text.isEmpty() && !command;
  for (QChar c : text) {
    // Escape (0x1b), Return (0x0d) and Delete (0x7f) carry text as well. One control character is
    // enough to make the whole event count as not printable.
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) printable = false;
  }
  if (!printable) {
    // The base class leaves the key unaccepted, so a parent widget can still act on it.
    QWidget::keyPressEvent(event);
    return;
  }
  ui::update(*input_, [&](TextInput& t) { t.ime_replace(std::nullopt, from_qstring(text)); });
  event->accept();
}

// Handles first and repeated presses alike and tells the model how many clicks form the series. A
// slow double click and drag is kept apart by the platform's own interval and distance.
void TextInputView::press(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPointF pos = event->position();
  const auto ms = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
  const qreal slop = QGuiApplication::styleHints()->startDragDistance();
  // Three quick clicks arrive as press, double click, press and count 1, 2, 3. The third counts
  // only if it comes within the interval and close enough to the second.
  if (event->type() == QEvent::MouseButtonDblClick) {
    // Qt has judged it a second click: a third may follow.
    click_count_ = std::max(click_count_ + 1, 2);
  } else if (click_count_ > 0 && event->timestamp() - last_press_time_ <= ms &&
             (pos - last_press_pos_).manhattanLength() <= slop) {
    ++click_count_;
  } else {
    // Too late, too far away, or the first press of all: a new series begins.
    click_count_ = 1;
  }
  // Updated on each left press, so time and distance are measured from the previous click, not
  // from the first of the series.
  last_press_time_ = event->timestamp();
  last_press_pos_ = pos;
  // Focus is set before the model sees the press, so focus handling has finished when the
  // selection changes.
  setFocus(Qt::MouseFocusReason);
  const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
  const int count = click_count_;
  ui::update(*input_, [&](TextInput& t) {
    t.on_mouse_down(static_cast<float>(pos.x()), static_cast<float>(pos.y()), count, shift);
  });
  // The press is not consumed.
  event->ignore();
}

void TextInputView::mousePressEvent(QMouseEvent* event) { press(event); }
void TextInputView::mouseDoubleClickEvent(QMouseEvent* event) { press(event); }

void TextInputView::mouseMoveEvent(QMouseEvent* event) {
  // Qt keeps sending moves to the pressed widget while the button is held,
  // also outside it, so a drag keeps extending the selection.
  const QPointF pos = event->position();
  ui::update(*input_, [&](TextInput& t) { t.on_mouse_move(static_cast<float>(pos.x()), static_cast<float>(pos.y())); });
  QWidget::mouseMoveEvent(event);
}

// Only the left button ends a drag; releasing another one leaves the selection drag running.
void TextInputView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) ui::update(*input_, [](TextInput& t) { t.on_mouse_up(); });
  QWidget::mouseReleaseEvent(event);
}

void TextInputView::wheelEvent(QWheelEvent* event) {
  float dx = 0;
  float dy = 0;
  // Touchpads may report exact pixels, which are used as they are. Otherwise angle steps are
  // converted.
  if (!event->pixelDelta().isNull()) {
    dx = static_cast<float>(event->pixelDelta().x());
    dy = static_cast<float>(event->pixelDelta().y());
  } else {
    // One notch (120) is the platform's wheel lines, each a line height.
    const float lines = static_cast<float>(QApplication::wheelScrollLines());
    dx = static_cast<float>(event->angleDelta().x()) / 120.0f * lines * input_->style.line_height;
    // With 3 wheel lines and a line height of 20, one notch of 120 scrolls 60 pixels, and a fine
    // step of 40 scrolls 20.
    dy = static_cast<float>(event->angleDelta().y()) / 120.0f * lines * input_->style.line_height;
  }
  bool consumed = false;
  ui::update(*input_, [&](TextInput& t) { consumed = t.on_scroll_wheel(dx, dy); });
  // An event that is not consumed goes on to the parent, so a surrounding scroll area can move
  // when this input does not.
  if (consumed) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TextInputView::focusInEvent(QFocusEvent* event) {
  // Focus reaches the model through painting: paintEvent() works out the active state and passes
  // it to finish_paint().
  update();
  QWidget::focusInEvent(event);
}

void TextInputView::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

bool TextInputView::event(QEvent* event) {
  // Changing the active window does not move the widget's focus, so no focus event need come; the
  // caret has to be repainted from here.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) update();
  return QWidget::event(event);
}

// One event can carry a replacement, committed text and a new composition. They are applied in
// that order within one update, so the composition starts after the text just committed.
void TextInputView::inputMethodEvent(QInputMethodEvent* event) {
  auto& in = *input_;
  const std::string commit = from_qstring(event->commitString());
  // Secret inputs take committed text only: no composition is ever shown.
  const std::string preedit = in.masked ? std::string() : from_qstring(event->preeditString());
  std::optional<TextInput::Utf16Range> replace;
  if (event->replacementLength() != 0 || event->replacementStart() != 0) {
    // Relative to the caret (or the start of the composition).
    const auto [sel, rev] = in.ime_selected_range();
    // The base is the start of the composition if there is one, else the head of the selection,
    // which is its start when the selection is reversed.
    const auto base = in.ime_marked_range() ? in.ime_marked_range()->start : (rev ? sel.start : sel.end);
    const auto start = static_cast<std::size_t>(std::max<qsizetype>(0, static_cast<qsizetype>(base) + event->replacementStart()));
    // With the caret at 5, a start of -2 and a length of 2 give 3..5, the two units before the
    // caret.
    replace = TextInput::Utf16Range{start, start + static_cast<std::size_t>(std::max(0, event->replacementLength()))};
  }
  ui::update(in, [&](TextInput& t) {
    // A replacement with an empty commit is still carried out: it deletes the range.
    if (!commit.empty() || replace) {
      t.ime_replace(replace, commit);
    } else if (preedit.empty() && t.marked_range) {
      // The composition was cancelled.
      t.ime_replace_and_mark(std::nullopt, "", std::nullopt);
    }
    if (!preedit.empty()) {
      // Caret inside the composition, counted from its start. Without a Cursor attribute it stays
      // unset and the model chooses.
      std::optional<TextInput::Utf16Range> caret;
      for (auto& a : event->attributes()) {
        if (a.type == QInputMethodEvent::Cursor) {
          const auto u = static_cast<std::size_t>(std::max(0, a.start));
          caret = TextInput::Utf16Range{u, u};
        }
      }
      t.ime_replace_and_mark(std::nullopt, preedit, caret);
    }
  });
  event->accept();
}

// Answers from the model's present state. Offsets count in the whole text, because
// ImSurroundingText hands out the whole text and not a part around the caret.
QVariant TextInputView::inputMethodQuery(Qt::InputMethodQuery query) const {
  const auto& in = *input_;
  const bool secret = in.masked;
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImHints: {
      Qt::InputMethodHints hints = Qt::ImhNone;
      if (secret) hints |= Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
      if (in.multiline) hints |= Qt::ImhMultiLine;
      return static_cast<int>(hints);
    }
    case Qt::ImSurroundingText:
      return secret ? QString() : to_qstring(in.text());
    case Qt::ImCurrentSelection:
      // Cut out by byte offsets first and converted afterwards, as the model's selection counts
      // UTF-8 bytes.
      return secret ? QString() : to_qstring(std::string_view(in.text()).substr(in.selection.start, in.selection.len()));
    case Qt::ImCursorPosition:
    case Qt::ImAbsolutePosition: {
      if (secret) return 0;
      const auto [sel, rev] = in.ime_selected_range();
      return static_cast<int>(rev ? sel.start : sel.end);
    }
    // The end opposite the caret, so cursor and anchor together show which way the selection runs.
    case Qt::ImAnchorPosition: {
      if (secret) return 0;
      const auto [sel, rev] = in.ime_selected_range();
      return static_cast<int>(rev ? sel.end : sel.start);
    }
    case Qt::ImCursorRectangle: {
      const auto [sel, rev] = in.ime_selected_range();
      const std::size_t h = rev ? sel.start : sel.end;
      const RectF b{0, 0, static_cast<float>(width()), static_cast<float>(height())};
      // An empty range at the head asks for the caret's own rectangle, near which the candidate
      // window is placed.
      if (auto r = in.ime_bounds_for_range({h, h}, b)) return to_qrect(*r);
      // Used while the model has no bounds to give: a line one pixel wide at the widget's top left
      // corner.
      return QRectF(0, 0, 1, rounded_line_height(in.style.line_height));
    }
    case Qt::ImFont:
      // Built as in sync_style(), so an input method sees the font the text is drawn in.
      return default_input_font(font(), in.font_family, in.style.font_size);
    default:
      return QWidget::inputMethodQuery(query);
  }
}

}  // namespace orvo::text_input
