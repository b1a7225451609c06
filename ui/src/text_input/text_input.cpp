/*
 * Implements the editing model of a text input: content, selection, undo history, pointer
 * selection and the input-method bridge. Key handlers and committed input end in replace_range,
 * which splices a new string, records the change for undo and reports it; composition steps splice
 * directly and become one undo record when they end. Offsets are UTF-8 bytes, and UTF-16 appears
 * just at the input-method functions. Vertical moves, row ends and pointer hits depend on the
 * layout of the last painted frame, which can be absent or older than the content, so results
 * taken from it are clamped.
 */
#include "text_input/text_input.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "text/text.h"
#include "text_input/utf16.h"

namespace orvo::text_input {
namespace {

// One shared empty string, so content, placeholder and suffix start out non-null and can be
// dereferenced.
SharedString empty_string() {
  static const SharedString empty = std::make_shared<const std::string>();
  return empty;
}

// A space or newline ends a run of typing for undo.
bool breaks_run(std::string_view inserted) {
  return inserted.find('\n') != std::string_view::npos || inserted.find(' ') != std::string_view::npos;
}

long long saturating_add(long long a, long long b) {
  long long out;
  // Overflow can happen only in the direction of b, so the sign of b picks the limit.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
  return out;
}

// floor(y / L) as a row index, at least 0; 0 when L is not positive.
long long row_of_y(float y, float line_height) {
  // Written as a negated comparison so that NaN is caught too.
  if (!(line_height > 0)) return 0;
  const double r = std::floor(static_cast<double>(y) / line_height);
  if (!(r > 0)) return 0;
  // 9.2e18 is just below the largest long long; casting a double beyond that range would be
  // undefined.
  return r >= 9.2e18 ? std::numeric_limits<long long>::max() : static_cast<long long>(r);
}

}  // namespace

// Needs start <= end <= text.size(): substr throws on a position past the end, and the size
// computed for reserve would wrap. The old string is left as it is.
SharedString splice(std::string_view text, std::size_t start, std::size_t end, std::string_view insert) {
  std::string out;
  out.reserve(start + insert.size() + (text.size() - end));
  out.append(text.substr(0, start));
  out.append(insert);
  out.append(text.substr(end));
  return std::make_shared<const std::string>(std::move(out));
}

// In "foo  bar" the segments are 0-3, 3-5 and 5-8. From 8 the result is 5. From 5 the segment
// before is blank, so the walk goes on to 0. A text with nothing but blanks before the offset
// gives 0.
std::size_t previous_word_start(std::string_view text, std::size_t offset) {
  thread_local Segmenter seg;
  seg.set_text(text);
  if (text.empty()) return 0;
  offset = std::min(offset, text.size());
  if (offset == 0) return 0;
  // Segments that start at or after the offset are passed over; from the
  // one holding the byte before it, walk back to a non-blank one.
  std::size_t a = seg.previous_word_boundary(offset);
  for (;;) {
    if (a == 0) return 0;
    const std::size_t b = seg.next_word_boundary(a);
    if (!text::is_blank(text.substr(a, b - a))) return a;
    a = seg.previous_word_boundary(a);
  }
}

TextInput::TextInput(TextInputStyle s)
    : content(empty_string()), placeholder(empty_string()), suffix(empty_string()), style(s) {}

// Edits replace the content string, so the segmenter is pointed at the current one before use. Use
// this rather than segmenter_ directly.
Segmenter& TextInput::segmenter() {
  segmenter_.set_text(*content);
  return segmenter_;
}

void TextInput::set_multiline(bool on) {
  multiline = on;
  // The context decides which default bindings apply: "enter" inserts a newline in
  // "MultilineInput" and submits in "TextInput".
  key_context = on ? "MultilineInput" : "TextInput";
  notify();
}

void TextInput::set_colors(const TextInputStyle& s) {
  // Comparing bits makes a NaN component equal to itself, so an unchanged style does not cause a
  // redraw each time it is set.
  auto same_bits = [](const ui::Hsla& a, const ui::Hsla& b) {
    return std::bit_cast<std::uint32_t>(a.h) == std::bit_cast<std::uint32_t>(b.h) &&
           std::bit_cast<std::uint32_t>(a.s) == std::bit_cast<std::uint32_t>(b.s) &&
           std::bit_cast<std::uint32_t>(a.l) == std::bit_cast<std::uint32_t>(b.l) &&
           std::bit_cast<std::uint32_t>(a.a) == std::bit_cast<std::uint32_t>(b.a);
  };
  if (same_bits(s.text_color, style.text_color) && same_bits(s.placeholder_color, style.placeholder_color) &&
      same_bits(s.suffix_color, style.suffix_color) && same_bits(s.cursor_color, style.cursor_color) &&
      same_bits(s.selection_color, style.selection_color) &&
      same_bits(s.scrollbar_thumb_color, style.scrollbar_thumb_color) && s.font_size == style.font_size &&
      s.line_height == style.line_height) {
    return;
  }
  style = s;
  // The old layout may have been measured with another font size or line height. Until the next
  // frame is painted, code that needs a layout takes its fallback.
  layout.reset();
  notify();
}

void TextInput::set_text(std::string_view text) { set_text(std::make_shared<const std::string>(text)); }

// Replaces everything as one undoable step and puts the caret at the end. Unlike replace_range it
// ignores read_only and emits no Changed event. Setting an equal text adds no undo record but
// still moves the caret.
void TextInput::set_text(SharedString text) {
  if (!text) text = empty_string();
  const std::size_t old_size = content->size();
  if (*text != *content) {
    history.coalescing = false;
    // Must run while content still holds the old text, which becomes the record's removed part.
    push_undo(UndoRecord{*content, *text, 0, selection, selection_reversed}, false);
  }
  content = std::move(text);
  notify_edit(0, old_size, content->size());
  selection = {content->size(), content->size()};
  selection_reversed = false;
  marked_range.reset();
  history.pending_composition.reset();
  cursor_moved = true;
  goal_x.reset();
  notify();
}

// Starts over with another text: unlike set_text it drops the undo history, puts the caret at 0
// and scrolls back to the origin.
void TextInput::replace_text(SharedString text) {
  if (!text) text = empty_string();
  const std::size_t old_size = content->size();
  content = std::move(text);
  history = EditHistory{};
  notify_edit(0, old_size, content->size());
  selection = {0, 0};
  selection_reversed = false;
  marked_range.reset();
  cursor_moved = true;
  goal_x.reset();
  scroll_offset = {};
  layout.reset();
  notify();
}

void TextInput::set_read_only(bool on) {
  if (read_only == on) return;
  // ime_unmark does not test read_only, so the composition can still be recorded after the flag is
  // set.
  read_only = on;
  // A composition in progress is kept as typed.
  if (on && marked_range) ime_unmark();
  notify();
}

void TextInput::replace_range(std::size_t start, std::size_t end, std::string_view text, bool composing,
                              bool mergeable) {
  if (read_only) return;
  // Callers pass ordered ranges on character boundaries; keep a bad one
  // from splitting a character all the same.
  const std::string& cur = *content;
  // end is clamped first so that start can then be held to it. In a text that is one two-byte
  // character, an end of 1 falls back to 0.
  end = floor_char_boundary(cur, std::min(end, cur.size()));
  start = floor_char_boundary(cur, std::min(start, end));
  // cur refers to the string that the splice below replaces, so whatever is needed from it is
  // copied first. text is copied as well, as it might view that same string.
  std::string removed = cur.substr(start, end - start);
  // Saved for the undo record, which brings this selection back.
  const ByteRange sel_before = selection;
  const bool rev_before = selection_reversed;
  std::string inserted(text);

  content = splice(cur, start, end, inserted);
  notify_edit(start, end, start + inserted.size());
  selection = {start + inserted.size(), start + inserted.size()};
  selection_reversed = false;
  marked_range.reset();
  cursor_moved = true;
  goal_x.reset();
  // Edits that turned merging off did so for themselves; the next one may merge again.
  typing_mergeable = true;
  // The text replaced at this point is the provisional composition. The undo record must instead
  // hold what stood there before composing began, which commit_composition takes from the pending
  // record.
  if (composing) {
    commit_composition(std::move(inserted));
  } else {
    push_undo(UndoRecord{std::move(removed), std::move(inserted), start, sel_before, rev_before}, mergeable);
  }
  emit(TextInputEvent::Changed);
  notify();
}

// Adds a change to the history or folds it into the last record. Typing "ab cd" letter by letter
// gives three records, "ab", " " and "cd": the space is not merged, and it also stops the
// following letter from joining it.
void TextInput::push_undo(UndoRecord record, bool mergeable) {
  // A new edit invalidates the undone ones, whose offsets belong to another text.
  history.redo.clear();
  const bool breaks = breaks_run(record.inserted);
  if (mergeable && !breaks && history.coalescing && !history.undo.empty()) {
    auto& last = history.undo.back();
    // An insertion that starts where the last one ended: "a" at 0, then "b" at 1, becomes "ab" at
    // 0.
    if (record.removed.empty() && last.removed.empty() && record.start == last.start + last.inserted.size()) {
      last.inserted += record.inserted;
      return;
    }
    // A removal that ends where the last one began: "c" at 2, then "b" at 1, becomes "bc" at 1.
    if (record.inserted.empty() && last.inserted.empty() && record.start + record.removed.size() == last.start) {
      last.removed = record.removed + last.removed;
      last.start = record.start;
      return;
    }
  }
  history.undo.push_back(std::move(record));
  while (history.undo.size() > EditHistory::kMaxUndo) history.undo.pop_front();
  history.coalescing = mergeable && !breaks;
}

// Closes a composition as a single undo step, from the text before it began to final_text. Without
// a pending record it does nothing, and a composition that ends in the text it started from leaves
// no record.
void TextInput::commit_composition(std::string final_text) {
  auto pending = std::move(history.pending_composition);
  // Moving out of an optional leaves it engaged, so it has to be reset.
  history.pending_composition.reset();
  if (!pending) return;
  // Keeps typing before and after the composition from merging with it.
  history.coalescing = false;
  if (final_text != pending->removed) {
    push_undo(UndoRecord{std::move(pending->removed), std::move(final_text), pending->start, pending->selection_before,
                         pending->reversed_before},
              false);
  }
}

// Swaps the record's inserted text for its removed text. The record then goes to the redo list
// directly, since push_undo would clear that list.
void TextInput::undo() {
  if (read_only || history.undo.empty()) return;
  UndoRecord r = std::move(history.undo.back());
  history.undo.pop_back();
  const std::string& cur = *content;
  const std::size_t a = floor_char_boundary(cur, std::min(r.start, cur.size()));
  const std::size_t b = floor_char_boundary(cur, std::min(a + r.inserted.size(), cur.size()));
  content = splice(cur, a, b, r.removed);
  notify_edit(a, b, a + r.removed.size());
  const std::size_t n = content->size();
  // The selection was taken before the edit; clamping keeps it inside the restored text.
  selection = {std::min(r.selection_before.start, n), std::min(r.selection_before.end, n)};
  selection_reversed = r.reversed_before;
  history.redo.push_back(std::move(r));
  after_history_step();
}

void TextInput::after_history_step() {
  history.coalescing = false;
  // A pending composition holds offsets into the text before this step, so it is dropped.
  history.pending_composition.reset();
  marked_range.reset();
  goal_x.reset();
  cursor_moved = true;
  emit(TextInputEvent::Changed);
  notify();
}

// The mirror of undo. The record stores no selection for after the edit, so the caret goes behind
// the inserted text.
void TextInput::redo() {
  if (read_only || history.redo.empty()) return;
  UndoRecord r = std::move(history.redo.back());
  history.redo.pop_back();
  const std::string& cur = *content;
  const std::size_t a = floor_char_boundary(cur, std::min(r.start, cur.size()));
  const std::size_t b = floor_char_boundary(cur, std::min(a + r.removed.size(), cur.size()));
  content = splice(cur, a, b, r.inserted);
  notify_edit(a, b, a + r.inserted.size());
  const std::size_t caret = std::min(a + r.inserted.size(), content->size());
  selection = {caret, caret};
  selection_reversed = false;
  history.undo.push_back(std::move(r));
  while (history.undo.size() > EditHistory::kMaxUndo) history.undo.pop_front();
  after_history_step();
}

void TextInput::paste() {
  if (read_only || !platform) return;
  auto text = platform->read_clipboard_text();
  if (!text || text->empty()) return;
  // A single-line input takes "a\nb" as "a b".
  if (!multiline) std::replace(text->begin(), text->end(), '\n', ' ');
  typing_mergeable = false;
  const bool composing = marked_range.has_value();
  // A composition in progress takes precedence over the selection: its marked text is what gets
  // replaced. The other editing handlers choose in the same way.
  const ByteRange r = composing ? *marked_range : selection;
  replace_range(r.start, r.end, *text, composing, false);
}

void TextInput::restart_blink() {
  cursor_visible = true;
  // The timer holds a weak reference, so it does not keep the input alive. The input has to be
  // owned by a shared_ptr, or the lock below finds nothing.
  std::weak_ptr<TextInput> weak = weak_from_this();
  // Assigning drops (and so stops) the previous task.
  blink_task = ui::timers().start(kBlinkInterval, [weak] {
    auto self = weak.lock();
    if (!self) return false;
    self->cursor_visible = !self->cursor_visible;
    self->notify();
    return true;
  });
}

// --- segmentation ---

std::size_t TextInput::previous_boundary(std::size_t offset) { return segmenter().previous_grapheme(offset); }
std::size_t TextInput::next_boundary(std::size_t offset) { return segmenter().next_grapheme(offset); }

// Goes to the start of the following word, not the end of this one: in "foo  bar" offset 1 leads
// to 3, the blank segment 3-5 is skipped, and the result is 5. With no further word it is the text
// length.
std::size_t TextInput::next_word_start(std::size_t offset) {
  auto& seg = segmenter();
  const std::string& t = *content;
  std::size_t b = seg.next_word_boundary(offset);
  while (b < t.size()) {
    const std::size_t e = seg.next_word_boundary(b);
    if (!text::is_blank(std::string_view(t).substr(b, e - b))) return b;
    b = e;
  }
  return t.size();
}

// The range a click or drag at n covers, by the current drag_granularity. Characters give an empty
// range at n.
ByteRange TextInput::granular_range(std::size_t n) {
  const std::string& t = *content;
  switch (drag_granularity) {
    case SelectionGranularity::Character:
      return {n, n};
    case SelectionGranularity::Word: {
      if (t.empty()) return {n, n};
      auto& seg = segmenter();
      n = std::min(n, t.size());
      // The segment that ends at n comes before the one that starts there.
      std::vector<ByteRange> holding;
      if (seg.is_word_boundary(n)) {
        // Between two segments both are candidates, and the first non-blank one wins. In "foo
        // bar", n = 3 selects "foo", and n = 4 passes over the space and selects "bar".
        if (n > 0) holding.push_back({seg.previous_word_boundary(n), n});
        if (n < t.size()) holding.push_back({n, seg.next_word_boundary(n)});
      } else {
        holding.push_back({seg.previous_word_boundary(n), seg.next_word_boundary(n)});
      }
      for (auto& r : holding) {
        if (!text::is_blank(std::string_view(t).substr(r.start, r.len()))) return r;
      }
      // With blanks on both sides, the first blank segment is selected.
      return holding.empty() ? ByteRange{n, n} : holding.front();
    }
    case SelectionGranularity::Line: {
      auto ranges = line_ranges(t);
      for (auto& r : ranges) {
        // Both ends count, so a click behind the last character of a line selects that line. The
        // selected range is the one line_ranges gives.
        if (r.start <= n && n <= r.end) return r;
      }
      return ranges.back();
    }
  }
  return {n, n};
}

// --- movement ---

void TextInput::after_move() {
  cursor_moved = true;
  goal_x.reset();
  // Typing after a move starts a new undo record, even if the caret came back to the same place.
  history.coalescing = false;
  notify();
}

// Sets the caret without reporting it; the callers follow with after_move.
void TextInput::collapse(std::size_t t) {
  selection = {t, t};
  selection_reversed = false;
}

// Moves the head and leaves the anchor. From 3-6 with the head at 6, moving to 1 first gives 3-1,
// which is swapped to 1-3 and marked reversed: the anchor is still 3, and the head is now start.
void TextInput::select_to(std::size_t t) {
  if (selection_reversed) {
    selection.start = t;
  } else {
    selection.end = t;
  }
  if (selection.end < selection.start) {
    std::swap(selection.start, selection.end);
    selection_reversed = !selection_reversed;
  }
  after_move();
}

// Window to text coordinates: subtract the element's corner, add the scroll. With bounds at x 100
// and a scroll of 20, x 130 becomes 50. For an empty content the layout belongs to the
// placeholder, so the answer is 0.
std::size_t TextInput::offset_at_window_point(float x, float y) const {
  if (content->empty() || !layout) return 0;
  const std::size_t o =
      layout->offset_for_point(x - layout->bounds.x + scroll_offset.x, y - layout->bounds.y + scroll_offset.y);
  return floor_char_boundary(*content, std::min(o, content->size()));
}

void TextInput::select_to_point(float x, float y) {
  const std::size_t offset = offset_at_window_point(x, y);
  const ByteRange g = granular_range(offset);
  // Joins the range under the pointer with the one first clicked. In "foo bar baz", a double click
  // on "bar" anchors 4-7; dragging to offset 1 covers 0-3 and selects 0-7, reversed. cursor_moved
  // stays as it is, so this does not itself scroll to the caret.
  selection = {std::min(g.start, drag_anchor.start), std::max(g.end, drag_anchor.end)};
  selection_reversed = g.start < drag_anchor.start;
  goal_x.reset();
  notify();
}

void TextInput::move_vertically(long long rows, bool extend) {
  const std::size_t h = head();
  // select_to and after_move clear goal_x, so it is saved here and put back at the end.
  const std::optional<float> goal_before = goal_x;
  std::size_t target = h;
  std::optional<float> x;
  if (layout) {
    const float L = layout->line_height;
    const PointF p = layout->point_for_offset(h);
    x = goal_x ? *goal_x : p.x;
    const auto total = static_cast<long long>(std::min<std::size_t>(layout->total_rows(), std::numeric_limits<long long>::max()));
    // page_rows can return the largest long long, hence the saturating sum.
    const long long row = L > 0 ? saturating_add(row_of_y(p.y, L), rows) : rows;
    // Moving above the first row goes to the start of the text, and below the last row to its end.
    // With rows of 20 and the caret at y 20, two rows up gives row -1 and so offset 0.
    if (row < 0) {
      target = 0;
    } else if (row >= total) {
      target = content->size();
    } else {
      const std::size_t o = layout->offset_for_point(*x, L * static_cast<float>(row));
      target = floor_char_boundary(*content, std::min(o, content->size()));
    }
  }
  if (extend) {
    select_to(target);
  } else {
    collapse(target);
    after_move();
  }
  // A run of vertical moves keeps aiming at the column where it began.
  goal_x = x ? x : goal_before;
}

// Whole rows that fit in the view, at least 1 so that paging moves even in a tiny view: a height
// of 105 with rows of 20 gives 5.
long long TextInput::page_rows() const {
  if (!layout || !(layout->line_height > 0)) return 1;
  const double q = std::floor(static_cast<double>(layout->bounds.h) / layout->line_height);
  if (std::isnan(q)) return 1;
  if (q >= 9.2e18) return std::numeric_limits<long long>::max();
  return std::max<long long>(1, static_cast<long long>(q));
}

// Hits the caret's row at x = 0. In a wrapped line this is the start of the visual row, not of the
// line. Without a layout it falls back to the start of the text.
std::size_t TextInput::visual_row_start() {
  if (!layout) return 0;
  const float L = layout->line_height;
  const long long row = row_of_y(layout->point_for_offset(head()).y, L);
  const std::size_t t = layout->offset_for_point(0, static_cast<float>(row) * L);
  return floor_char_boundary(*content, std::min(t, content->size()));
}

std::size_t TextInput::visual_row_end() {
  if (!layout) return content->size();
  const float L = layout->line_height;
  const long long row = row_of_y(layout->point_for_offset(head()).y, L);
  // An x to the right of the widest line hits the end of whichever row it is used on.
  const std::size_t o = layout->offset_for_point(layout->beyond_widest_line(), static_cast<float>(row) * L);
  return floor_char_boundary(*content, std::min(o, content->size()));
}

// --- handlers ---

void TextInput::backspace() {
  if (read_only) return;
  // Selects the grapheme first and then deletes the selection, so undo brings the character back
  // selected.
  if (selection.empty()) select_to(previous_boundary(head()));
  const bool composing = marked_range.has_value();
  const ByteRange r = composing ? *marked_range : selection;
  replace_range(r.start, r.end, "", composing, typing_mergeable);
}

void TextInput::delete_forward() {
  if (read_only) return;
  if (selection.empty()) select_to(next_boundary(head()));
  const bool composing = marked_range.has_value();
  const ByteRange r = composing ? *marked_range : selection;
  replace_range(r.start, r.end, "", composing, typing_mergeable);
}

void TextInput::delete_word() {
  if (read_only) return;
  typing_mergeable = false;
  // The blanks after the word go with it: with the caret at the end of "foo bar  ", the range
  // removed is 4 to 9.
  if (selection.empty()) select_to(previous_word_start(*content, head()));
  const bool composing = marked_range.has_value();
  const ByteRange r = composing ? *marked_range : selection;
  replace_range(r.start, r.end, "", composing, false);
}

void TextInput::cut() {
  // Masked text must not reach the clipboard in readable form; copy refuses it too.
  if (selection.empty() || masked || read_only) return;
  if (platform) platform->write_clipboard_text(content->substr(selection.start, selection.len()));
  typing_mergeable = false;
  const bool composing = marked_range.has_value();
  const ByteRange r = composing ? *marked_range : selection;
  replace_range(r.start, r.end, "", composing, false);
}

void TextInput::copy() {
  if (selection.empty() || masked) return;
  if (platform) platform->write_clipboard_text(content->substr(selection.start, selection.len()));
}

// read_only is tested in replace_range. The newline gets its own undo record, as breaks_run stops
// merging.
void TextInput::insert_newline() {
  const bool composing = marked_range.has_value();
  const ByteRange r = composing ? *marked_range : selection;
  replace_range(r.start, r.end, "\n", composing, typing_mergeable);
}

void TextInput::submit() { emit(TextInputEvent::Submit); }
void TextInput::cancel() { emit(TextInputEvent::Cancel); }

void TextInput::show_character_palette() {
  if (platform) platform->show_character_palette();
}

void TextInput::left() {
  // With a selection, the caret goes to its edge and no further.
  collapse(selection.empty() ? previous_boundary(head()) : selection.start);
  after_move();
}

void TextInput::right() {
  collapse(selection.empty() ? next_boundary(head()) : selection.end);
  after_move();
}

void TextInput::select_left() { select_to(previous_boundary(head())); }
void TextInput::select_right() { select_to(next_boundary(head())); }

void TextInput::word_left() {
  collapse(previous_word_start(*content, head()));
  after_move();
}

void TextInput::word_right() {
  collapse(next_word_start(head()));
  after_move();
}

void TextInput::select_word_left() { select_to(previous_word_start(*content, head())); }
void TextInput::select_word_right() { select_to(next_word_start(head())); }

void TextInput::home() {
  collapse(visual_row_start());
  after_move();
}

void TextInput::end() {
  collapse(visual_row_end());
  after_move();
}

void TextInput::select_home() { select_to(visual_row_start()); }
void TextInput::select_end() { select_to(visual_row_end()); }

void TextInput::document_start() {
  collapse(0);
  after_move();
}

void TextInput::document_end() {
  collapse(content->size());
  after_move();
}

void TextInput::select_document_start() { select_to(0); }
void TextInput::select_document_end() { select_to(content->size()); }

void TextInput::select_all() {
  selection = {0, content->size()};
  selection_reversed = false;
  after_move();
}

// --- pointer ---

void TextInput::on_mouse_down(float x, float y, int click_count, bool shift) {
  selecting = true;
  history.coalescing = false;
  const std::size_t n = offset_at_window_point(x, y);
  if (click_count >= 2) {
    // Set before granular_range, which reads it, and kept for the drag that may follow. Three or
    // more clicks select lines.
    drag_granularity = click_count == 2 ? SelectionGranularity::Word : SelectionGranularity::Line;
    const ByteRange r = granular_range(n);
    drag_anchor = r;
    selection = r;
    selection_reversed = false;
    goal_x.reset();
    cursor_moved = true;
  } else {
    drag_granularity = SelectionGranularity::Character;
    if (shift) {
      drag_anchor = selection;
      select_to(n);
    } else {
      drag_anchor = {n, n};
      selection = {n, n};
      selection_reversed = false;
      goal_x.reset();
      cursor_moved = true;
    }
  }
  notify();
}

void TextInput::on_mouse_up() {
  selecting = false;
  last_mouse_position.reset();
  autoscroll_task.reset();
}

void TextInput::on_mouse_move(float x, float y) {
  if (!selecting) return;
  // Kept for the autoscroll ticks, because a pointer at rest outside the view sends no further
  // moves.
  last_mouse_position = PointF{x, y};
  select_to_point(x, y);
  if (!layout || layout->bounds.contains({x, y})) {
    // Back inside the view, scrolling stops. Outside it, a running timer is kept, so that a stream
    // of moves does not restart its interval.
    autoscroll_task.reset();
  } else if (!autoscroll_task) {
    std::weak_ptr<TextInput> weak = weak_from_this();
    autoscroll_task = ui::timers().start(kAutoscrollInterval, [weak] {
      auto self = weak.lock();
      return self && self->autoscroll_tick();
    });
  }
}

// Scrolls one line height per tick towards the pointer, on both axes if needed, and extends the
// selection. Returns false when the drag is over, the pointer is back inside or there is no
// layout.
bool TextInput::autoscroll_tick() {
  if (!selecting || !last_mouse_position || !layout) return false;
  const PointF p = *last_mouse_position;
  const RectF b = layout->bounds;
  if (b.contains(p)) return false;
  const float L = layout->line_height;
  if (p.y < b.y) {
    scroll_offset.y -= L;
  } else if (p.y > b.bottom()) {
    scroll_offset.y += L;
  }
  if (p.x < b.x) {
    scroll_offset.x -= L;
  } else if (p.x > b.right()) {
    scroll_offset.x += L;
  }
  // The limits keep the view on the content: a height of 200 in a view of 100 scrolls to 100 at
  // most. This must precede select_to_point, which adds the scroll to the pointer position.
  scroll_offset.x = std::clamp(scroll_offset.x, 0.0f, std::max(content_size.w - b.w, 0.0f));
  scroll_offset.y = std::clamp(scroll_offset.y, 0.0f, std::max(content_size.h - b.h, 0.0f));
  select_to_point(p.x, p.y);
  return true;
}

// Positive deltas move towards the start. Returns false when nothing moved, as at either end, and
// then leaves the input alone.
bool TextInput::on_scroll_wheel(float dx, float dy) {
  if (!layout) return false;
  const RectF b = layout->bounds;
  const float max_x = std::max(content_size.w - b.w, 0.0f);
  const float max_y = std::max(content_size.h - b.h, 0.0f);
  PointF next = scroll_offset;
  if (multiline) {
    // Wrapped inputs are never wider than the view; unwrapped lines (the
    // code editor's) scroll sideways too.
    next.y = std::clamp(next.y - dy, 0.0f, max_y);
    next.x = std::clamp(next.x - dx, 0.0f, max_x);
  } else {
    next.x = std::clamp(next.x - dx, 0.0f, max_x);
  }
  const bool moved = next.y != scroll_offset.y || next.x != scroll_offset.x;
  if (!moved) return false;
  scroll_offset = next;
  notify();
  return true;
}

// --- input-method bridge ---

std::pair<std::string, TextInput::Utf16Range> TextInput::ime_text_in_range(Utf16Range range) const {
  auto [s, e] = utf16_to_utf8_range(*content, range.start, range.end);
  if (e < s) std::swap(s, e);
  // The byte range is converted back so that the caller learns which range the returned text
  // really covers.
  auto [u, v] = utf8_to_utf16_range(*content, s, e);
  return {content->substr(s, e - s), Utf16Range{u, v}};
}

std::pair<TextInput::Utf16Range, bool> TextInput::ime_selected_range() const {
  auto [u, v] = utf8_to_utf16_range(*content, selection.start, selection.end);
  return {Utf16Range{u, v}, selection_reversed};
}

std::optional<TextInput::Utf16Range> TextInput::ime_marked_range() const {
  if (!marked_range) return std::nullopt;
  auto [u, v] = utf8_to_utf16_range(*content, marked_range->start, marked_range->end);
  return Utf16Range{u, v};
}

// Ends the composition and keeps its text. The mark is cleared first, and the marked bytes become
// the final text of the undo record.
void TextInput::ime_unmark() {
  auto m = std::exchange(marked_range, std::nullopt);
  if (m) commit_composition(content->substr(m->start, m->len()));
}

// Commits text over the given range, else the marked range, else the selection. An explicit range
// also ends a composition if one is in progress.
void TextInput::ime_replace(std::optional<Utf16Range> range, std::string_view text) {
  std::size_t s = 0;
  std::size_t e = 0;
  bool composing = false;
  if (range) {
    std::tie(s, e) = utf16_to_utf8_range(*content, range->start, range->end);
    composing = marked_range.has_value();
  } else if (marked_range) {
    s = marked_range->start;
    e = marked_range->end;
    composing = true;
  } else {
    s = selection.start;
    e = selection.end;
  }
  if (e < s) std::swap(s, e);
  replace_range(s, e, text, composing, typing_mergeable);
}

// Performs one step of a composition: replaces the range and marks the new text as provisional. It
// splices directly instead of calling replace_range, so the steps do not each add an undo record.
void TextInput::ime_replace_and_mark(std::optional<Utf16Range> range, std::string_view text,
                                     std::optional<Utf16Range> new_selection) {
  std::size_t s = 0;
  std::size_t e = 0;
  if (range) {
    std::tie(s, e) = utf16_to_utf8_range(*content, range->start, range->end);
  } else if (marked_range) {
    s = marked_range->start;
    e = marked_range->end;
  } else {
    s = selection.start;
    e = selection.end;
  }
  if (e < s) std::swap(s, e);
  if (read_only) return;
  // Taken on the first step only, while the old text is still there. Composing over a selected
  // "ab" keeps "ab" as the removed part through all later steps, so one undo restores it.
  if (!marked_range && !history.pending_composition) {
    history.pending_composition = UndoRecord{content->substr(s, e - s), "", s, selection, selection_reversed};
  }
  content = splice(*content, s, e, text);
  notify_edit(s, e, s + text.size());
  if (text.empty()) {
    marked_range.reset();
    // Empty text cancels the composition. If it had replaced something, that removal is still
    // recorded.
    commit_composition("");
    selection = {s, s};
  } else {
    marked_range = ByteRange{s, s + text.size()};
    if (new_selection) {
      // new_selection counts UTF-16 units from the start of text, not of the content. With s = 10
      // and two characters of three bytes each, position 1 becomes 10 + 3 = 13.
      selection = {s + utf16_to_utf8(text, new_selection->start), s + utf16_to_utf8(text, new_selection->end)};
      if (selection.end < selection.start) std::swap(selection.start, selection.end);
    } else {
      selection = {s + text.size(), s + text.size()};
    }
  }
  selection_reversed = false;
  cursor_moved = true;
  emit(TextInputEvent::Changed);
  notify();
}

// The rectangle runs from the top of the range's start to one line height below the top of its
// end, in the coordinates of element_bounds.
std::optional<RectF> TextInput::ime_bounds_for_range(Utf16Range range, RectF element_bounds) const {
  if (!layout) return std::nullopt;
  auto [s, e] = utf16_to_utf8_range(*content, range.start, range.end);
  const PointF p1 = layout->point_for_offset(s);
  const PointF p2 = layout->point_for_offset(e);
  const float ox = element_bounds.x - scroll_offset.x;
  const float oy = element_bounds.y - scroll_offset.y;
  return RectF{ox + p1.x, oy + p1.y, p2.x - p1.x, p2.y + layout->line_height - p1.y};
}

std::optional<std::size_t> TextInput::ime_index_for_point(PointF p) const {
  // Outside the element there is no answer, rather than the nearest offset.
  if (!layout || !layout->bounds.contains(p)) return std::nullopt;
  const std::size_t o =
      layout->offset_for_point(p.x - layout->bounds.x + scroll_offset.x, p.y - layout->bounds.y + scroll_offset.y);
  return utf8_to_utf16(*content, o);
}

}  // namespace orvo::text_input
