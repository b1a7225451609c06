#pragma once
// TextInput: the widget kit's one text field, as an entity. It holds the
// text (UTF-8; every position is a byte offset on a character boundary), the
// selection with its direction, the input-method composition, the undo
// history, and what its element needs to draw and scroll. Every change of
// the text passes through replace_range (or undo, redo, set_text and the
// input-method bridge). The owner hears TextInputEvent::Changed, Submit and
// Cancel through the effect queue.
//
// The model needs no display: layout comes from the element's last paint
// (`layout`), the clipboard and the character palette from a
// TextInputPlatform, timers from ui::timers().

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/entity.h"
#include "framework/hsla.h"
#include "framework/timers.h"
#include "text_input/segmentation.h"
#include "text_input/text_input_types.h"
#include "text_input/text_layout.h"

namespace orvo::text_input {

using SharedString = std::shared_ptr<const std::string>;

struct TextInputStyle {
  ui::Hsla text_color;
  ui::Hsla placeholder_color;
  ui::Hsla suffix_color;
  ui::Hsla cursor_color;
  ui::Hsla selection_color;
  ui::Hsla scrollbar_thumb_color;
  float font_size = 13;
  float line_height = 18;
};

struct UndoRecord {
  std::string removed;
  std::string inserted;
  std::size_t start = 0;
  ByteRange selection_before;
  bool reversed_before = false;
  friend bool operator==(const UndoRecord&, const UndoRecord&) = default;
};

struct EditHistory {
  static constexpr std::size_t kMaxUndo = 256;
  std::deque<UndoRecord> undo;  // oldest first
  std::vector<UndoRecord> redo;  // oldest first
  std::optional<UndoRecord> pending_composition;
  bool coalescing = false;
};

// What the input needs of the platform (the widget supplies Qt's; tests a fake).
class TextInputPlatform {
 public:
  virtual ~TextInputPlatform() = default;
  // The text entries of the clipboard joined, or nullopt without text.
  virtual std::optional<std::string> read_clipboard_text() = 0;
  virtual void write_clipboard_text(const std::string& text) = 0;
  virtual void show_character_palette() = 0;
};

class TextInput : public ui::Entity, public ui::EventEmitter<TextInputEvent>, public std::enable_shared_from_this<TextInput> {
 public:
  static constexpr std::chrono::milliseconds kBlinkInterval{530};
  static constexpr std::chrono::milliseconds kAutoscrollInterval{50};

  explicit TextInput(TextInputStyle style);
  static std::shared_ptr<TextInput> create(TextInputStyle style) { return std::make_shared<TextInput>(style); }

  // --- fields (the element, the bridge and tests read them) ---
  SharedString content;
  SharedString placeholder;
  SharedString suffix;
  std::optional<ByteRange> marked_range;
  std::optional<std::string> font_family;
  std::optional<std::string> placeholder_font_family;
  EditHistory history;
  std::optional<TextLayout> layout;
  std::optional<float> goal_x;
  ui::TimerHandle autoscroll_task;
  ui::TimerHandle blink_task;
  std::string key_context = "TextInput";
  TextInputStyle style;
  ByteRange selection;
  bool selection_reversed = false;
  SizeF content_size;
  PointF scroll_offset;
  ByteRange drag_anchor;
  std::optional<PointF> last_mouse_position;
  bool selecting = false;
  bool multiline = false;
  bool cursor_moved = false;
  bool was_focused = false;
  bool cursor_visible = true;
  bool typing_mergeable = true;
  bool masked = false;
  // Edits, paste, cut, undo and redo are refused; selection, copy,
  // movement and scrolling work.
  bool read_only = false;
  SelectionGranularity drag_granularity = SelectionGranularity::Character;
  // Told of every change of the text, after it: bytes [start, old_end) of
  // the previous text became [start, new_end). The code editor keeps its
  // line index and syntax tree in step through it.
  std::function<void(std::size_t start, std::size_t old_end, std::size_t new_end)> edit_observer;
  // Given the chance to take a paste first; true when it did.
  std::shared_ptr<std::function<bool()>> paste_interceptor;
  TextInputPlatform* platform = nullptr;

  const std::string& text() const { return *content; }
  std::size_t head() const { return selection_reversed ? selection.start : selection.end; }

  // --- model and editing ---
  void set_multiline(bool on);
  void set_colors(const TextInputStyle& s);
  void set_text(std::string_view text);
  void set_text(SharedString text);
  // A new document: the text replaced whole, the caret at its start and a
  // new undo history, so undo can never bring back the previous document.
  void replace_text(SharedString text);
  void set_read_only(bool on);
  void replace_range(std::size_t start, std::size_t end, std::string_view text, bool composing, bool mergeable);
  void push_undo(UndoRecord record, bool mergeable);
  void commit_composition(std::string final_text);
  void undo();
  void redo();
  void paste();
  void restart_blink();

  // --- segmentation ---
  std::size_t previous_boundary(std::size_t offset);
  std::size_t next_boundary(std::size_t offset);
  std::size_t next_word_start(std::size_t offset);
  ByteRange granular_range(std::size_t offset);

  // --- movement ---
  void collapse(std::size_t t);
  void select_to(std::size_t t);
  void select_to_point(float x, float y);
  void move_vertically(long long rows, bool extend);
  std::size_t visual_row_start();
  std::size_t visual_row_end();
  long long page_rows() const;

  // --- action handlers ---
  void backspace();
  void delete_forward();
  void delete_word();
  void cut();
  void copy();
  void insert_newline();
  void submit();
  void cancel();
  void show_character_palette();
  void left();
  void right();
  void select_left();
  void select_right();
  void word_left();
  void word_right();
  void select_word_left();
  void select_word_right();
  void home();
  void end();
  void select_home();
  void select_end();
  void document_start();
  void document_end();
  void select_document_start();
  void select_document_end();
  void select_all();
  void up() { move_vertically(-1, false); }
  void down() { move_vertically(1, false); }
  void select_up() { move_vertically(-1, true); }
  void select_down() { move_vertically(1, true); }
  void page_up() { move_vertically(-page_rows(), false); }
  void page_down() { move_vertically(page_rows(), false); }
  void select_page_up() { move_vertically(-page_rows(), true); }
  void select_page_down() { move_vertically(page_rows(), true); }

  // --- pointer (window coordinates) ---
  void on_mouse_down(float x, float y, int click_count, bool shift);
  void on_mouse_up();
  void on_mouse_move(float x, float y);
  // Wheel delta in pixels (positive: content moves down/right, as Qt gives
  // it); true when the input scrolled and so consumed the event.
  bool on_scroll_wheel(float dx, float dy);

  // --- input-method bridge (UTF-16 offsets) ---
  struct Utf16Range {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
  };
  std::pair<std::string, Utf16Range> ime_text_in_range(Utf16Range range) const;
  std::pair<Utf16Range, bool> ime_selected_range() const;
  std::optional<Utf16Range> ime_marked_range() const;
  void ime_unmark();
  void ime_replace(std::optional<Utf16Range> range, std::string_view text);
  void ime_replace_and_mark(std::optional<Utf16Range> range, std::string_view text,
                            std::optional<Utf16Range> new_selection);
  std::optional<RectF> ime_bounds_for_range(Utf16Range range, RectF element_bounds) const;
  std::optional<std::size_t> ime_index_for_point(PointF p) const;

 private:
  Segmenter& segmenter();
  void after_move();
  // Bookkeeping shared by undo and redo.
  void after_history_step();
  std::size_t offset_at_window_point(float x, float y) const;
  void notify_edit(std::size_t start, std::size_t old_end, std::size_t new_end) {
    if (edit_observer) edit_observer(start, old_end, new_end);
  }
  bool autoscroll_tick();

  Segmenter segmenter_;
};

// Start of the first non-blank word segment before `offset` (0 at the start).
std::size_t previous_word_start(std::string_view text, std::size_t offset);
// text[..start] + insert + text[end..] as a new shared string.
SharedString splice(std::string_view text, std::size_t start, std::size_t end, std::string_view insert);

}  // namespace orvo::text_input
