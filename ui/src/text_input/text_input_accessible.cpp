/*
 * Presents a TextInputView to assistive tools in both directions: Qt pulls text, caret and
 * selection through an interface object built by a factory, and the view pushes events when its
 * model changes. Tools count in UTF-16 units while the model stores UTF-8 bytes, so offsets are
 * converted on the way in and on the way out. Writes from a tool run inside ui::update on the
 * shared TextInput. The push side compares two snapshots and reports one changed span, then the
 * caret, then the selection. For a masked input the text queries answer empty and no events are
 * sent.
 */
#include "text_input/text_input_accessible.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>

#include "framework/entity.h"
#include "text_input/text_input_view.h"
#include "text_input/utf16.h"

namespace orvo::text_input {
namespace {

class TextInputAccessible : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface {
 public:
  explicit TextInputAccessible(TextInputView* view)
      // The interface keeps the model: Qt may still ask it while the widget
      // is being torn down.
      : QAccessibleWidget(view, QAccessible::EditableText), input_(view->input()) {}

  // The result is a void*, so each cast must first reach the exact base: the two text interfaces
  // are separate base subobjects with their own addresses, and returning plain `this` would hand
  // Qt the wrong one.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // The placeholder serves as description only while the widget has none of its own, so a
  // description set by the owner wins.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return shown();
    if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty() && !input_->placeholder->empty())
      return to_qstring(*input_->placeholder);
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // A disabled widget and a read-only model are reported alike, and edit() refuses both with the
    // same test.
    const bool read_only = !widget()->isEnabled() || input_->read_only;
    s.readOnly = read_only;
    s.editable = !read_only;
    // Agrees with selectionCount(), which reports no selection for a masked input.
    s.selectableText = !input_->masked;
    s.passwordEdit = input_->masked;
    s.multiLine = input_->multiline;
    return s;
  }

  // --- text (UTF-16 offsets, as Qt counts) ---

  void selection(int i, int* start, int* end) const override {
    *start = *end = 0;
    // At most one selection exists, so an index other than 0 gets the empty range 0..0.
    if (i != 0 || selectionCount() == 0) return;
    // The range is ordered whichever way the user dragged. Qt asks only for start and end here, so
    // the direction is dropped; cursorPosition() tells which end holds the caret.
    const auto [range, reversed] = input_->ime_selected_range();
    *start = static_cast<int>(range.start);
    *end = static_cast<int>(range.end);
  }
  int selectionCount() const override { return input_->masked || input_->selection.empty() ? 0 : 1; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  // Drops the selection by collapsing it onto the caret, which therefore stays where it was.
  void removeSelection(int i) override {
    if (i == 0) setCursorPosition(cursorPosition());
  }
  // `start` becomes the anchor and `end` the head, so the order matters: 2, 6 leaves the caret at
  // 6, while 6, 2 selects the same text with the caret at 2.
  void setSelection(int i, int start, int end) override {
    if (i != 0 || input_->masked) return;
    const std::size_t anchor = to_byte(start);
    const std::size_t head = to_byte(end);
    ui::update(*input_, [&](TextInput& in) {
      in.collapse(anchor);
      in.select_to(head);
    });
  }
  int cursorPosition() const override {
    if (input_->masked) return 0;
    return static_cast<int>(utf8_to_utf16(input_->text(), input_->head()));
  }
  void setCursorPosition(int position) override {
    if (input_->masked) return;
    const std::size_t at = to_byte(position);
    ui::update(*input_, [&](TextInput& in) {
      in.collapse(at);
      in.select_to(at);
    });
  }
  // Out-of-range offsets are clamped instead of rejected, and `end` never falls below `start`.
  // With "hello", 2..99 becomes 2..5 and gives "llo", while 4..1 becomes 4..4 and gives an empty
  // string.
  QString text(int start, int end) const override {
    const QString all = shown();
    start = std::clamp(start, 0, static_cast<int>(all.size()));
    end = std::clamp(end, start, static_cast<int>(all.size()));
    return all.mid(start, end - start);
  }
  int characterCount() const override {
    return input_->masked ? 0 : static_cast<int>(utf8_to_utf16(input_->text(), input_->text().size()));
  }
  // Screen rectangle of one UTF-16 unit, or an empty one when the offset lies outside the text or
  // the model has no bounds for it.
  QRect characterRect(int offset) const override {
    if (input_->masked || offset < 0 || offset >= characterCount()) return {};
    const auto u = static_cast<std::size_t>(offset);
    // The origin is 0,0 because the model is asked in widget coordinates; the move to the screen
    // comes last.
    const RectF bounds{0, 0, static_cast<float>(widget()->width()), static_cast<float>(widget()->height())};
    const auto r = input_->ime_bounds_for_range({u, u + 1}, bounds);
    if (!r) return {};
    // normalized() turns a negative width or height around, and toAlignedRect() grows to whole
    // pixels, so x from 3.4 to 7.2 becomes 3 to 8 and no part of the glyph is cut off.
    const QRect local = QRectF(r->x, r->y, r->w, r->h).normalized().toAlignedRect();
    return QRect(widget()->mapToGlobal(local.topLeft()), local.size());
  }
  // The inverse of characterRect(): screen to widget to UTF-16 offset, with -1 where the model
  // finds no text position.
  int offsetAtPoint(const QPoint& point) const override {
    if (input_->masked) return -1;
    const QPoint local = widget()->mapFromGlobal(point);
    const auto u = input_->ime_index_for_point(PointF{static_cast<float>(local.x()), static_cast<float>(local.y())});
    return u ? static_cast<int>(*u) : -1;
  }
  // The element scrolls to the caret when it moves.
  void scrollToSubstring(int start, int) override { setCursorPosition(start); }
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }

  // --- editing ---

  void deleteText(int start, int end) override { edit(start, end, {}, false); }
  // An empty range at `offset`. The flag makes a difference only for a masked input, where edit()
  // has to tell an insertion from a replacement.
  void insertText(int offset, const QString& text) override { edit(offset, offset, text, true); }
  void replaceText(int start, int end, const QString& text) override { edit(start, end, text, false); }

 private:
  // The one place that decides what text a tool may read; both text() overloads go through it.
  QString shown() const { return input_->masked ? QString() : to_qstring(input_->text()); }

  // Negative offsets count as 0, since the cast to an unsigned type would otherwise turn -1 into a
  // huge position.
  std::size_t to_byte(int u16) const {
    return utf16_to_utf8(input_->text(), static_cast<std::size_t>(std::max(0, u16)));
  }

  // Common path of delete, insert and replace. Offsets are UTF-16 and may come in either order.
  void edit(int start, int end, const QString& text, bool insert) {
    if (!widget()->isEnabled() || input_->read_only) return;
    std::string t = from_qstring(text);
    // As a paste does: a single-line input holds no line break.
    if (!input_->multiline) std::replace(t.begin(), t.end(), '\n', ' ');
    if (start > end) std::swap(start, end);
    ui::update(*input_, [&](TextInput& in) {
      // An edit from outside ends any composition first.
      if (in.marked_range) in.ime_unmark();
      // Converted only now, after a composition has ended, so the byte offsets belong to the text
      // that replace_range() will change.
      std::size_t s = to_byte(start);
      std::size_t e = to_byte(end);
      if (in.masked) {
        // The tool sees an empty text: an insertion is typing at the caret,
        // a replacement sets the whole content, a deletion removes nothing.
        if (insert) {
          s = in.selection.start;
          e = in.selection.end;
        } else if (t.empty()) {
          return;
        } else {
          s = 0;
          e = in.text().size();
        }
      }
      // An empty replacement of an empty range changes nothing, so the model is not called.
      if (s == e && t.empty()) return;
      in.replace_range(s, e, t, false, false);
    });
  }

  std::shared_ptr<TextInput> input_;
};

// Qt calls this with the class names along an object's inheritance chain, so a subclass of
// TextInputView is served when its base's name comes up. Null leaves the object to other
// factories. Qt takes ownership of the returned interface.
QAccessibleInterface* text_input_factory(const QString& class_name, QObject* object) {
  if (class_name != QLatin1StringView(TextInputView::staticMetaObject.className())) return nullptr;
  auto* view = qobject_cast<TextInputView*>(object);
  return view ? new TextInputAccessible(view) : nullptr;
}

// Length of the start two texts share, ending on a character boundary.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  // Byte comparison can stop inside a character: "é" (C3 A9) and "è" (C3 A8) share one byte, which
  // is rounded down to 0 so that the whole character counts as changed.
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t p = 0;
  while (p < n && a[p] == b[p]) ++p;
  return floor_char_boundary(a, p);
}

// Length of the end they share after `prefix`, starting a character.
std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t prefix) {
  // The prefix is taken off first so the two parts never overlap. From "aa" to "aaa" the prefix is
  // 2, nothing is left for a suffix, and one "a" is reported as inserted at 2.
  const std::size_t n = std::min(a.size(), b.size()) - prefix;
  std::size_t k = 0;
  while (k < n && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
  // The suffix starts a character: both sides hold the same bytes there.
  while (k > 0 && (static_cast<unsigned char>(a[a.size() - k]) & 0xC0) == 0x80) --k;
  return k;
}

}  // namespace

void install_text_input_accessibility() {
  // The static's initialiser runs once however often this is called. installFactory() returns
  // nothing, so the comma expression supplies the value.
  static const bool installed = (QAccessible::installFactory(text_input_factory), true);
  (void)installed;
}

void announce_text_input_changes(TextInputView* view, AccessibleSnapshot& last) {
  const TextInput& in = *view->input();
  const AccessibleSnapshot now = AccessibleSnapshot::of(in);
  // Recorded before the early return below, so a tool that starts listening later gets only the
  // changes made from then on, not a backlog.
  const AccessibleSnapshot before = std::exchange(last, now);
  // Qt drops events while no tool listens. Nothing of a masked input is
  // told, not even where its caret is.
  if (!QAccessible::isActive() || in.masked || !before.text) return;
  const std::string_view old_text = *before.text;
  const std::string_view new_text = *now.text;
  // The contents are compared too, so a new string holding equal text raises no text event.
  const bool text_changed = before.text != now.text && old_text != new_text;
  if (text_changed) {
    // From "cat" to "cart" the prefix is 2 ("ca") and the suffix 1 ("t"); nothing was removed and
    // "r" was inserted at 2.
    const std::size_t p = common_prefix(old_text, new_text);
    const std::size_t k = common_suffix(old_text, new_text, p);
    const QString removed = to_qstring(old_text.substr(p, old_text.size() - k - p));
    const QString inserted = to_qstring(new_text.substr(p, new_text.size() - k - p));
    // Measured in the new text, but equally valid in the old one, as both share everything before
    // `p`.
    const int at = static_cast<int>(utf8_to_utf16(new_text, p));
    if (removed.isEmpty()) {
      QAccessibleTextInsertEvent e(view, at, inserted);
      QAccessible::updateAccessibility(&e);
    } else if (inserted.isEmpty()) {
      QAccessibleTextRemoveEvent e(view, at, removed);
      QAccessible::updateAccessibility(&e);
    } else {
      QAccessibleTextUpdateEvent e(view, at, removed, inserted);
      QAccessible::updateAccessibility(&e);
    }
  }
  // Sent after the text event, since its offset counts in the new text.
  if (text_changed || before.head != now.head) {
    QAccessibleTextCursorEvent e(view, static_cast<int>(utf8_to_utf16(new_text, now.head)));
    QAccessible::updateAccessibility(&e);
  }
  // A caret that moves without a selection changes the range as well, but goes from empty to empty
  // and is skipped. Losing a selection is still reported.
  if (before.selection != now.selection && !(before.selection.empty() && now.selection.empty())) {
    const auto [s, e] = utf8_to_utf16_range(new_text, now.selection.start, now.selection.end);
    QAccessibleTextSelectionEvent ev(view, static_cast<int>(s), static_cast<int>(e));
    QAccessible::updateAccessibility(&ev);
  }
}

}  // namespace orvo::text_input
