// The text input's model without a display: editing and undo grouping,
// movement and selection rules, the input-method bridge, pointer rules and
// the element's layout bookkeeping (with a fixed-advance shaper).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/effects.h"
#include "framework/timers.h"
#include "support/mono_shaper.h"
#include "text_input/text_element.h"
#include "text_input/text_input.h"
#include "text_input/utf16.h"

namespace orvo::text_input {
namespace {

using namespace std::chrono_literals;

struct FakePlatform : TextInputPlatform {
  std::optional<std::string> clipboard;
  int palettes = 0;
  std::optional<std::string> read_clipboard_text() override { return clipboard; }
  void write_clipboard_text(const std::string& t) override { clipboard = t; }
  void show_character_palette() override { ++palettes; }
};

struct Model : ::testing::Test {
  FakePlatform platform;
  std::shared_ptr<TextInput> in = TextInput::create(TextInputStyle{});
  std::vector<TextInputEvent> events;
  ui::Subscription sub = in->subscribe([this](const TextInputEvent& e) { events.push_back(e); });
  test::MonoShaper shaper{10};

  Model() { in->platform = &platform; }

  // Runs `f` as one update, so the events it emits are delivered.
  template <class F>
  void act(F f) {
    ui::update(*in, f);
  }
  void type(std::string_view text) {
    // One character at a time, as keys arrive.
    for (std::size_t i = 0; i < text.size();) {
      std::size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      act([&](TextInput& t) { t.ime_replace(std::nullopt, text.substr(i, n)); });
      i += n;
    }
  }
  void set(std::string_view text, std::size_t caret) {
    in->content = std::make_shared<const std::string>(text);
    in->selection = {caret, caret};
    in->selection_reversed = false;
  }
  // One frame of the element at the given size.
  void paint(float w, float h, bool active = true) {
    auto st = prepaint(*in, RectF{0, 0, w, h}, shaper, shaper, shaper);
    finish_paint(*in, std::move(st), active);
  }
  std::size_t changed() const { return static_cast<std::size_t>(std::count(events.begin(), events.end(), TextInputEvent::Changed)); }
};

TEST_F(Model, TypingGroupsByWordAndUndoWalksBack) {
  type("hello world");
  ASSERT_EQ(in->history.undo.size(), 3u);
  EXPECT_EQ(in->history.undo[0].inserted, "hello");
  EXPECT_EQ(in->history.undo[1].inserted, " ");
  EXPECT_EQ(in->history.undo[2].inserted, "world");
  events.clear();
  for (const char* expect : {"hello ", "hello", ""}) {
    act([](TextInput& t) { t.undo(); });
    EXPECT_EQ(in->text(), expect);
  }
  EXPECT_EQ(changed(), 3u);
  // An empty stack: nothing, not even an event.
  act([](TextInput& t) { t.undo(); });
  EXPECT_EQ(changed(), 3u);

  // Redo leaves the caret after the word; a new edit empties the redo stack.
  act([](TextInput& t) { t.redo(); });
  EXPECT_EQ(in->text(), "hello");
  EXPECT_EQ(in->selection, (ByteRange{5, 5}));
  type("!");
  act([](TextInput& t) { t.redo(); });
  EXPECT_EQ(in->text(), "hello!");
  EXPECT_TRUE(in->history.redo.empty());
}

TEST_F(Model, BackspaceAndDeleteEachFormAStep) {
  type("ab");
  act([](TextInput& t) { t.backspace(); });
  act([](TextInput& t) { t.backspace(); });
  EXPECT_EQ(in->history.undo.size(), 3u);
  act([](TextInput& t) { t.undo(); });
  EXPECT_EQ(in->text(), "a");
  // The restored letter is selected with the head at its start.
  EXPECT_EQ(in->selection, (ByteRange{0, 1}));
  EXPECT_TRUE(in->selection_reversed);

  // Backspace at 0 still counts as an (empty) edit.
  set("x", 0);
  in->history = {};
  in->history.redo.push_back(UndoRecord{"q", "", 0, {}, false});
  events.clear();
  act([](TextInput& t) { t.backspace(); });
  EXPECT_EQ(in->text(), "x");
  EXPECT_EQ(changed(), 1u);
  EXPECT_EQ(in->history.undo.size(), 1u);
  EXPECT_TRUE(in->history.redo.empty());

  // Three forward deletes at one caret: three records.
  set("abcd", 1);
  in->history = {};
  for (int i = 0; i < 3; ++i) act([](TextInput& t) { t.delete_forward(); });
  EXPECT_EQ(in->text(), "a");
  EXPECT_EQ(in->history.undo.size(), 3u);
}

TEST_F(Model, BackspaceRemovesWholeClusters) {
  struct Case {
    std::string text;
    std::string left;
  };
  const Case cases[] = {
      {"a中", "a"},
      {"a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "a"},  // thumbs up + skin tone
      {"a\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3", "a"},  // a flag: two regional indicators
      {"e\xCC\x81", ""},                           // e + combining acute
  };
  for (auto& c : cases) {
    set(c.text, c.text.size());
    act([](TextInput& t) { t.backspace(); });
    EXPECT_EQ(in->text(), c.left) << c.text;
  }
  // A selection goes whole, whatever its direction, and undo restores it.
  set("hello", 0);
  in->selection = {1, 4};
  in->selection_reversed = true;
  act([](TextInput& t) { t.backspace(); });
  EXPECT_EQ(in->text(), "ho");
  act([](TextInput& t) { t.undo(); });
  EXPECT_EQ(in->selection, (ByteRange{1, 4}));
  EXPECT_TRUE(in->selection_reversed);
}

TEST_F(Model, UndoKeepsAtMost256Steps) {
  for (int i = 0; i < 300; ++i) {
    set(std::string(static_cast<std::size_t>(i), 'x'), static_cast<std::size_t>(i));
    in->history.coalescing = false;
    act([](TextInput& t) { t.replace_range(t.selection.start, t.selection.end, "x", false, false); });
  }
  EXPECT_EQ(in->history.undo.size(), 256u);
  EXPECT_EQ(in->history.undo.front().start, 44u) << "the oldest 44 were dropped";
}

TEST_F(Model, TypingOverASelectionAndDeletionsThatJoin) {
  set("hello", 0);
  in->selection = {0, 5};
  type("abc");
  ASSERT_EQ(in->history.undo.size(), 2u);
  EXPECT_EQ(in->history.undo[0].removed, "hello");
  EXPECT_EQ(in->history.undo[0].inserted, "a");
  EXPECT_EQ(in->history.undo[1].inserted, "bc");

  // Two mergeable deletions, the second ending where the first began.
  set("xyz", 3);
  in->history = {};
  act([](TextInput& t) {
    t.history.coalescing = true;
    t.history.undo.push_back(UndoRecord{"q", "", 0, {}, false});
    t.history.coalescing = false;
    t.replace_range(2, 3, "", false, true);
    t.replace_range(1, 2, "", false, true);
  });
  ASSERT_EQ(in->history.undo.size(), 2u);
  EXPECT_EQ(in->history.undo.back().removed, "yz");
  EXPECT_EQ(in->history.undo.back().start, 1u);

  // Submit and Cancel change nothing and leave the group open.
  set("", 0);
  in->history = {};
  type("ab");
  events.clear();
  act([](TextInput& t) { t.submit(); });
  act([](TextInput& t) { t.cancel(); });
  type("c");
  EXPECT_EQ(events, (std::vector<TextInputEvent>{TextInputEvent::Submit, TextInputEvent::Cancel, TextInputEvent::Changed}));
  EXPECT_EQ(in->history.undo.size(), 1u);
}

TEST_F(Model, PasteCutCopyAndMaskedInputs) {
  platform.clipboard = "a\nb";
  act([](TextInput& t) { t.paste(); });
  EXPECT_EQ(in->text(), "a b");
  set("", 0);
  platform.clipboard = "a\r\nb";
  act([](TextInput& t) { t.paste(); });
  EXPECT_EQ(in->text(), "a\r b");
  set("", 0);
  in->multiline = true;
  in->history = {};
  platform.clipboard = "a\nb";
  act([](TextInput& t) { t.paste(); });
  EXPECT_EQ(in->text(), "a\nb");
  EXPECT_EQ(in->history.undo.size(), 1u);
  in->multiline = false;

  // Masked: paste works, copy and cut do nothing even with a selection.
  set("secret", 0);
  in->masked = true;
  in->selection = {0, 6};
  platform.clipboard = "clip";
  events.clear();
  act([](TextInput& t) {
    t.copy();
    t.cut();
  });
  EXPECT_EQ(platform.clipboard, "clip");
  EXPECT_TRUE(events.empty());
  act([](TextInput& t) { t.paste(); });
  EXPECT_EQ(in->text(), "clip");
  in->masked = false;

  // Cut with an empty selection changes nothing; with one it moves the text.
  set("hello world", 5);
  events.clear();
  act([](TextInput& t) { t.cut(); });
  EXPECT_TRUE(events.empty());
  in->selection = {0, 5};
  act([](TextInput& t) { t.cut(); });
  EXPECT_EQ(platform.clipboard, "hello");
  EXPECT_EQ(in->text(), " world");

  act([](TextInput& t) { t.show_character_palette(); });
  EXPECT_EQ(platform.palettes, 1);
}

TEST_F(Model, DeleteWordAndWordMoves) {
  set("hello world", 11);
  act([](TextInput& t) { t.delete_word(); });
  EXPECT_EQ(in->text(), "hello ");
  act([](TextInput& t) { t.delete_word(); });
  EXPECT_EQ(in->text(), "");

  struct Move {
    std::string text;
    std::size_t from;
    bool right;
    std::size_t to;
  };
  const Move moves[] = {
      {"hello world", 0, true, 6},   {"hello world", 6, true, 11},  {"hello world", 11, false, 6},
      {"hello world", 6, false, 0},  {"hello world", 0, false, 0},  {"hello world", 3, false, 0},
      {"foo.bar baz", 0, true, 8},   {"   ", 3, false, 0},           {"中文输入", 0, true, 3},
      {"中文输入", 6, false, 3},     {"a   b", 1, true, 4},           {"a   b", 4, false, 0},
  };
  for (auto& m : moves) {
    set(m.text, m.from);
    act([&](TextInput& t) { m.right ? t.word_right() : t.word_left(); });
    EXPECT_EQ(in->head(), m.to) << m.text << " from " << m.from;
  }
}

TEST_F(Model, GraphemeMovesAndSelection) {
  set("hello", 0);
  in->selection = {1, 4};
  act([](TextInput& t) { t.left(); });
  EXPECT_EQ(in->selection, (ByteRange{1, 1}));
  act([](TextInput& t) { t.left(); });
  EXPECT_EQ(in->selection, (ByteRange{0, 0}));
  in->selection = {1, 4};
  act([](TextInput& t) { t.right(); });
  EXPECT_EQ(in->selection, (ByteRange{4, 4}));

  // Edges keep the caret but close the undo group and clear goal_x.
  set("ab", 2);
  in->history.coalescing = true;
  in->goal_x = 5;
  act([](TextInput& t) { t.right(); });
  EXPECT_EQ(in->head(), 2u);
  EXPECT_FALSE(in->history.coalescing);
  EXPECT_FALSE(in->goal_x);

  // Crossing the anchor reverses the selection.
  set("hello", 2);
  act([](TextInput& t) {
    t.select_right();
    t.select_left();
    t.select_left();
  });
  EXPECT_EQ(in->selection, (ByteRange{1, 2}));
  EXPECT_TRUE(in->selection_reversed);
  set("hello", 5);
  act([](TextInput& t) {
    t.select_left();
    t.select_left();
    t.select_right();
  });
  EXPECT_EQ(in->selection, (ByteRange{4, 5}));

  set("hello world", 5);
  act([](TextInput& t) { t.select_document_start(); });
  EXPECT_EQ(in->selection, (ByteRange{0, 5}));
  EXPECT_TRUE(in->selection_reversed);
  act([](TextInput& t) { t.select_right(); });
  EXPECT_EQ(in->selection, (ByteRange{1, 5}));

  set("", 0);
  act([](TextInput& t) { t.select_all(); });
  EXPECT_EQ(in->selection, (ByteRange{0, 0}));
  // Before the first layout: rows keep the caret, Home is 0, End the length.
  set("abc\ndef", 5);
  act([](TextInput& t) { t.up(); });
  EXPECT_EQ(in->head(), 5u);
  act([](TextInput& t) { t.home(); });
  EXPECT_EQ(in->head(), 0u);
  act([](TextInput& t) { t.end(); });
  EXPECT_EQ(in->head(), 7u);
}

TEST_F(Model, VerticalMovesKeepTheirColumnAndPagesFollowTheViewport) {
  in->multiline = true;
  const std::string long_row(40, 'x');
  set(long_row + "\nshort\n" + long_row, 30);
  paint(1000, 200);
  act([](TextInput& t) { t.down(); });
  EXPECT_EQ(in->head(), 41u + 5) << "stops at the short row's end";
  act([](TextInput& t) { t.down(); });
  EXPECT_EQ(in->head(), 47u + 30) << "back at x = 300";
  act([](TextInput& t) { t.down(); });
  EXPECT_EQ(in->head(), in->text().size()) << "below the last row: the end";
  act([](TextInput& t) { t.document_start(); });
  act([](TextInput& t) { t.select_up(); });
  EXPECT_EQ(in->head(), 0u);

  // 200 px viewport, 20 px rows: PageDown moves 10 rows.
  in->style.line_height = 20;
  std::string many;
  for (int i = 0; i < 30; ++i) many += "r\n";
  set(many, 0);
  paint(100, 200);
  EXPECT_EQ(in->page_rows(), 10);
  act([](TextInput& t) { t.page_down(); });
  EXPECT_EQ(in->head(), 20u);
  paint(100, 10);
  EXPECT_EQ(in->page_rows(), 1);

  // Home and End stop at wrap points.
  set(std::string(25, 'w'), 12);
  paint(100, 200);  // 10 characters a row
  act([](TextInput& t) { t.end(); });
  EXPECT_EQ(in->head(), 20u);
  in->selection = {12, 12};
  act([](TextInput& t) { t.home(); });
  EXPECT_EQ(in->head(), 10u);
}

TEST_F(Model, PointerSelectsByCharacterWordAndLine) {
  in->style.line_height = 20;
  set("hello world", 0);
  paint(500, 20);
  auto press = [&](float x, float y, int clicks, bool shift = false) {
    act([&](TextInput& t) {
      t.on_mouse_down(x, y, clicks, shift);
      t.on_mouse_up();
    });
  };
  press(22, 5, 2);  // inside "hello"
  EXPECT_EQ(in->selection, (ByteRange{0, 5}));
  press(50, 5, 2);  // exactly between "hello" and the space
  EXPECT_EQ(in->selection, (ByteRange{0, 5}));
  press(60, 5, 2);  // just before "world"
  EXPECT_EQ(in->selection, (ByteRange{6, 11}));
  press(900, 5, 1);  // right of the text: the end
  EXPECT_EQ(in->selection, (ByteRange{11, 11}));
  press(-50, 5, 1);
  EXPECT_EQ(in->selection, (ByteRange{0, 0}));

  set("a    b", 0);
  paint(500, 20);
  press(30, 5, 2);
  EXPECT_EQ(in->selection, (ByteRange{1, 5})) << "a run of spaces is one segment";

  in->multiline = true;
  set("ab\ncd", 0);
  paint(500, 100);
  press(5, 25, 3);
  EXPECT_EQ(in->selection, (ByteRange{3, 5}));

  in->multiline = false;
  set("0123456789", 3);
  paint(500, 20);
  press(80, 5, 1, true);
  EXPECT_EQ(in->selection, (ByteRange{3, 8}));
  EXPECT_FALSE(in->selection_reversed);
  in->selection = {3, 3};
  press(10, 5, 1, true);
  EXPECT_EQ(in->selection, (ByteRange{1, 3}));
  EXPECT_TRUE(in->selection_reversed);

  // Dragging left of the anchor reverses; the anchor word stays selected.
  set("one two three", 0);
  paint(500, 20);
  act([](TextInput& t) { t.on_mouse_down(50, 5, 2, false); });  // "two"
  act([](TextInput& t) { t.on_mouse_move(10, 5); });
  EXPECT_EQ(in->selection, (ByteRange{0, 7}));
  EXPECT_TRUE(in->selection_reversed);
  act([](TextInput& t) { t.on_mouse_up(); });
}

TEST_F(Model, WheelScrollsOnlyTheMovableAxisAndPassesOnAtTheLimit) {
  in->multiline = true;
  in->style.line_height = 20;
  std::string text;
  for (int i = 0; i < 20; ++i) text += "line\n";
  set(text, 0);
  paint(100, 100);
  EXPECT_FALSE(in->on_scroll_wheel(0, 50)) << "already at the top";
  EXPECT_TRUE(in->on_scroll_wheel(0, -1000));
  EXPECT_FLOAT_EQ(in->scroll_offset.y, 21 * 20 - 100);
  EXPECT_FALSE(in->on_scroll_wheel(0, -40)) << "at the bottom: the panel behind scrolls";
  EXPECT_TRUE(in->on_scroll_wheel(0, 40));

  in->multiline = false;
  set(std::string(100, 'x'), 0);
  paint(100, 20);
  EXPECT_FALSE(in->on_scroll_wheel(0, -40)) << "vertical wheel never scrolls a single line";
  EXPECT_TRUE(in->on_scroll_wheel(-40, 0));
  EXPECT_FLOAT_EQ(in->scroll_offset.x, 40);
}

TEST_F(Model, DragAutoscrollTicksWhileOutsideAndStopsOnRelease) {
  ui::ScopedManualTimers clock;
  in->multiline = true;
  in->style.line_height = 20;
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::string(30, 'x') + "\n";
  set(text, 0);
  paint(100, 100, false);
  act([](TextInput& t) { t.on_mouse_down(5, 5, 1, false); });
  act([](TextInput& t) { t.on_mouse_move(100, 100); });  // on the edge: inside
  EXPECT_FALSE(in->autoscroll_task);
  act([](TextInput& t) { t.on_mouse_move(150, 150); });  // below and right
  ASSERT_TRUE(in->autoscroll_task);
  clock.advance(50ms);
  EXPECT_FLOAT_EQ(in->scroll_offset.x, 2) << "one line height, clamped to the wrapped width";
  EXPECT_FLOAT_EQ(in->scroll_offset.y, 20);
  clock.advance(100ms);
  EXPECT_FLOAT_EQ(in->scroll_offset.y, 60);
  act([](TextInput& t) { t.on_mouse_up(); });
  EXPECT_FALSE(in->autoscroll_task);
  EXPECT_EQ(clock.active(), 0u);
  // Moves with no drag change nothing.
  const auto sel = in->selection;
  act([](TextInput& t) { t.on_mouse_move(10, 10); });
  EXPECT_EQ(in->selection, sel);
}

TEST_F(Model, BlinkFollowsFocusAndEdits) {
  ui::ScopedManualTimers clock;
  set("abc", 3);
  paint(100, 20, true);
  ASSERT_TRUE(in->blink_task);
  EXPECT_TRUE(in->cursor_visible);
  clock.advance(530ms);
  EXPECT_FALSE(in->cursor_visible);
  clock.advance(530ms);
  EXPECT_TRUE(in->cursor_visible);
  clock.advance(530ms);
  type("d");  // an edit: the next paint shows the caret at once
  paint(100, 20, true);
  EXPECT_TRUE(in->cursor_visible);
  clock.advance(529ms);
  EXPECT_TRUE(in->cursor_visible);
  clock.advance(1ms);
  EXPECT_FALSE(in->cursor_visible);
  paint(100, 20, false);  // focus leaves while hidden
  EXPECT_FALSE(in->blink_task);
  EXPECT_TRUE(in->cursor_visible);
  EXPECT_EQ(clock.active(), 0u);
  // The input released: a running blink ends quietly.
  paint(100, 20, true);
  in.reset();
  clock.advance(2000ms);
  EXPECT_EQ(clock.active(), 0u);
}

TEST_F(Model, LayoutScrollsTheCaretIntoViewAndDrawsSelection) {
  in->style.line_height = 20;
  set(std::string(30, 'x'), 20);
  in->cursor_moved = true;
  paint(100, 20);
  EXPECT_FLOAT_EQ(in->scroll_offset.x, 200 + 3 - 100) << "3 px inside the right edge";
  in->selection = {5, 5};
  in->cursor_moved = true;
  paint(100, 20);
  EXPECT_FLOAT_EQ(in->scroll_offset.x, 50) << "exactly at the left edge";

  // Masked: one asterisk per byte.
  set("\xC3\xA9", 2);
  in->masked = true;
  EXPECT_EQ(displayed_text(*in), "**");
  auto st = prepaint(*in, RectF{0, 0, 100, 20}, shaper, shaper, shaper);
  ASSERT_TRUE(st.cursor);
  EXPECT_FLOAT_EQ(st.cursor->bounds.x, 20);
  in->masked = false;

  // A selection across a line break: two quads, the first 4 px past its end.
  in->multiline = true;
  set("abcd\nefgh", 0);
  in->selection = {2, 7};
  st = prepaint(*in, RectF{0, 0, 200, 100}, shaper, shaper, shaper);
  ASSERT_EQ(st.selection_quads.size(), 2u);
  EXPECT_EQ(st.selection_quads[0].bounds, (RectF{20, 0, 24, 20}));
  EXPECT_EQ(st.selection_quads[1].bounds, (RectF{0, 20, 20, 20}));
  EXPECT_FALSE(st.cursor);
  in->selection = {4, 7};
  st = prepaint(*in, RectF{0, 0, 200, 100}, shaper, shaper, shaper);
  EXPECT_EQ(st.selection_quads[0].bounds, (RectF{40, 0, 4, 20})) << "only the line-break mark";

  // A tall text gets a thumb 7 px wide, 8 px from the right edge.
  std::string tall;
  for (int i = 0; i < 50; ++i) tall += "t\n";
  set(tall, 0);
  in->selection = {0, 0};
  st = prepaint(*in, RectF{0, 0, 200, 100}, shaper, shaper, shaper);
  ASSERT_TRUE(st.thumb);
  EXPECT_FLOAT_EQ(st.thumb->bounds.x, 185);
  EXPECT_FLOAT_EQ(st.thumb->bounds.w, 7);
  EXPECT_FLOAT_EQ(st.thumb->bounds.h, 24);
  EXPECT_FALSE(prepaint(*in, RectF{0, 0, 200, 16}, shaper, shaper, shaper).thumb);
}

TEST_F(Model, SetTextRecordsOneStepWithoutAnEvent) {
  type("ab");
  events.clear();
  act([](TextInput& t) { t.set_text("ab"); });
  EXPECT_EQ(in->history.undo.size(), 1u);
  act([](TextInput& t) { t.set_text("xyz"); });
  EXPECT_EQ(in->history.undo.size(), 2u);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(in->selection, (ByteRange{3, 3}));
  // An identical style does not redraw; another one drops the layout.
  paint(100, 20);
  int redraws = 0;
  auto watch = in->observe([&] { ++redraws; });
  act([](TextInput& t) { t.set_colors(t.style); });
  EXPECT_EQ(redraws, 0);
  auto other = in->style;
  other.cursor_color.a = 0.5f;
  act([&](TextInput& t) { t.set_colors(other); });
  EXPECT_EQ(redraws, 1);
  EXPECT_FALSE(in->layout);

  // Undo after shortening never splits or overruns the text.
  act([](TextInput& t) { t.set_text(""); });
  act([](TextInput& t) { t.undo(); });
  EXPECT_EQ(in->text(), "xyz");
}

TEST_F(Model, InputMethodCompositionsCommitAsOneStep) {
  using R = TextInput::Utf16Range;
  set("\xF0\x9F\x98\x80" "a", 0);  // U+1F600 then "a"
  auto [t1, used1] = in->ime_text_in_range(R{0, 2});
  EXPECT_EQ(t1, "\xF0\x9F\x98\x80");
  auto [t2, used2] = in->ime_text_in_range(R{1, 1});
  EXPECT_EQ(used2, (R{2, 2}));
  EXPECT_EQ(utf16_to_utf8_range(in->text(), 1, 1), (std::pair<std::size_t, std::size_t>{4, 4}));

  // Two syllables composed and committed: one record, removing what was
  // selected before the composition began.
  set("hi there", 0);
  in->selection = {3, 8};
  in->history = {};
  act([](TextInput& t) { t.ime_replace_and_mark(std::nullopt, "ni", R{2, 2}); });
  EXPECT_EQ(in->marked_range, (ByteRange{3, 5}));
  act([](TextInput& t) { t.ime_replace_and_mark(std::nullopt, "nihao", R{5, 5}); });
  EXPECT_EQ(in->ime_marked_range(), (R{3, 8}));
  act([](TextInput& t) { t.ime_replace(std::nullopt, "你好"); });
  EXPECT_EQ(in->text(), "hi 你好");
  ASSERT_EQ(in->history.undo.size(), 1u);
  EXPECT_EQ(in->history.undo[0].removed, "there");
  EXPECT_EQ(in->history.undo[0].inserted, "你好");
  EXPECT_FALSE(in->marked_range);
  act([](TextInput& t) { t.undo(); });
  EXPECT_EQ(in->text(), "hi there");

  // Cancelled over a caret: nothing recorded. Over a word: its deletion.
  set("abc", 3);
  in->history = {};
  act([](TextInput& t) { t.ime_replace_and_mark(std::nullopt, "x", std::nullopt); });
  act([](TextInput& t) { t.ime_replace_and_mark(std::nullopt, "", std::nullopt); });
  EXPECT_EQ(in->text(), "abc");
  EXPECT_TRUE(in->history.undo.empty());
  in->selection = {0, 3};
  act([](TextInput& t) { t.ime_replace_and_mark(std::nullopt, "x", std::nullopt); });
  act([](TextInput& t) { t.ime_replace_and_mark(std::nullopt, "", std::nullopt); });
  EXPECT_EQ(in->text(), "");
  ASSERT_EQ(in->history.undo.size(), 1u);
  EXPECT_EQ(in->history.undo[0].removed, "abc");

  // Backspace during a composition removes all of it.
  set("ab", 2);
  act([](TextInput& t) { t.ime_replace_and_mark(std::nullopt, "xyz", std::nullopt); });
  act([](TextInput& t) { t.backspace(); });
  EXPECT_EQ(in->text(), "ab");

  // The same text as replaced: no record. Unmark commits.
  set("ab", 0);
  in->selection = {0, 2};
  in->history = {};
  act([](TextInput& t) { t.ime_replace_and_mark(std::nullopt, "ab", std::nullopt); });
  act([](TextInput& t) { t.ime_unmark(); });
  EXPECT_TRUE(in->history.undo.empty());
  EXPECT_FALSE(in->marked_range);

  // Candidate window at the visible caret of a scrolled input.
  in->style.line_height = 20;
  set(std::string(30, 'x'), 20);
  in->cursor_moved = true;
  paint(100, 20);
  auto rect = in->ime_bounds_for_range(R{20, 20}, RectF{0, 0, 100, 20});
  ASSERT_TRUE(rect);
  EXPECT_FLOAT_EQ(rect->x, 97);
  EXPECT_FLOAT_EQ(rect->h, 20);
  EXPECT_FALSE(in->ime_index_for_point(PointF{-5, 5}));
  EXPECT_EQ(in->ime_index_for_point(PointF{0, 5}), std::optional<std::size_t>(10));
}

}  // namespace
}  // namespace orvo::text_input
