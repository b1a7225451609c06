// The code editor in a real offscreen window: the read-only switch, its four
// events, whole-text replacement and undo, positions in CJK, combining and
// emoji text, the background parse and the colours it brings, and large or
// hostile documents.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QVBoxLayout>

#include "code_editor/code_editor.h"
#include "code_editor/code_editor_view.h"
#include "code_editor/editor_theme.h"
#include "code_editor/line_index.h"
#include "support/qt_app.h"
#include "text_input/bindings.h"
#include "text_input/text_input_view.h"

namespace orvo::code_editor {
namespace {

using text_input::ByteRange;

// One editor and a plain text input sit in one shown window, so focus has somewhere to go and come
// back from. Tests set up text through editor, send keys to view, and read the results back from
// editor, its input and events. Members initialise in the order written: editor must exist before
// sub subscribes to it, and events before the callback that fills it. They are destroyed in
// reverse, so the subscription ends first and the window, which owns both views, goes last.
struct Editor : ::testing::Test {
  QWidget window;
  std::shared_ptr<CodeEditor> editor = CodeEditor::create(text_input::TextInputStyle{
      .text_color = {0, 0, 0, 1}, .cursor_color = {0, 0, 0, 1}, .selection_color = {0.6f, 0.5f, 0.8f, 1},
      .scrollbar_thumb_color = {0, 0, 0.5f, 1}, .font_size = 13, .line_height = 18});
  CodeEditorView* view = nullptr;
  text_input::TextInputView* other = nullptr;
  std::shared_ptr<text_input::TextInput> other_input = text_input::TextInput::create({});
  std::vector<EditorEvent> events;
  ui::Subscription sub = editor->subscribe([this](const EditorEvent& e) { events.push_back(e); });

  // Runs before the first fixture object is built. That order matters because window is a QWidget
  // member, and a QWidget may not be constructed before the QApplication.
  static void SetUpTestSuite() {
    orvo::test::qt_app();
    text_input::install_default_bindings();
  }

  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    view = new CodeEditorView(editor);
    view->setObjectName("code-editor");
    other = new text_input::TextInputView(other_input);
    layout->addWidget(view);
    layout->addWidget(other);
    window.resize(500, 400);
    window.show();
    // Focus events need an active window, so activation is waited for before focus is asked for,
    // and focus before a test body sends keys. A failed ASSERT here makes gtest skip the body.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }));
    // Taking focus above is itself something the editor reports. Pending events are run first and
    // the list cleared after, so a test starts from an empty list and not with a late Focus.
    QCoreApplication::processEvents();
    events.clear();
  }

  // Paints until the background parse has given a tree (or refused the text).
  // A 10 MiB line takes over 20 s to parse in the sanitizer build when other
  // tests share the machine.
  void wait_for_parse() {
    // Painting is what starts a parse, so the predicate repaints on each round and qWaitFor runs
    // the event loop in between. Both flags are needed: a parse already under way no longer counts
    // as needed, yet has no result. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] {
      view->repaint();
      return !editor->needs_parse() && !editor->parse_in_flight();
    }, 90000));
  }
  // For text that must parse. The wait also ends when the parser gave nothing, as with the deep
  // nesting case below, so the tree is checked separately.
  void wait_for_tree() {
    wait_for_parse();
    ASSERT_TRUE(editor->tree());
  }

  // Call this before looking at events, so that notifications which travel through the event loop
  // have arrived. Three passes leave room for work that one pass queues for the next.
  void deliver() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};

TEST_F(Editor, ReadOnlyRefusesEditsButSelectsAndCopies) {
  editor->set_text("fn main() {}\n");
  editor->set_read_only(true);
  view->repaint();
  // The paste step needs something to insert; with an empty clipboard it would leave the text
  // alone even in an editable editor.
  QApplication::clipboard()->setText("pasted");
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  // The steps share one document, and its text is compared after each. Backspace first goes to the
  // line end and Delete to the line start, so there is a character to remove. Tab stays last
  // because it takes the focus away, which the check after the loop expects.
  const std::vector<Step> steps = {
      {"typing", [&] { QTest::keyClicks(view, "xyz"); }},
      {"enter", [&] { QTest::keyClick(view, Qt::Key_Return); }},
      {"paste", [&] { QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier); }},
      {"backspace", [&] { QTest::keyClick(view, Qt::Key_End); QTest::keyClick(view, Qt::Key_Backspace); }},
      {"delete", [&] { QTest::keyClick(view, Qt::Key_Home); QTest::keyClick(view, Qt::Key_Delete); }},
      {"cut", [&] { QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier); QTest::keyClick(view, Qt::Key_X, Qt::ControlModifier); }},
      {"undo", [&] { QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier); }},
      {"tab", [&] { QTest::keyClick(view, Qt::Key_Tab); }},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(editor->text(), "fn main() {}\n") << s.what;
  }
  // Read-only, Tab moved the focus on.
  EXPECT_FALSE(view->hasFocus());
  view->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }));
  // Selection and copy still work.
  QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
  // From offset 0, two steps right select bytes 0 to 2, the word "fn". The clipboard was given
  // "pasted" earlier, so finding "fn" there shows that the copy ran.
  QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(editor->input()->selection, (ByteRange{0, 2}));
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "fn");
  deliver();
  // The list has not been cleared since SetUp, so this also covers the set_text call at the top:
  // replacing the text from code is not reported as Changed.
  for (const auto& e : events) EXPECT_NE(e.kind, EditorEventKind::Changed);

  // Editable, Tab types a tab and keeps the focus.
  editor->set_read_only(false);
  // "fn" is still selected, so the x replaces it and the tab follows: "fn main() {}" becomes "x",
  // a tab, then " main() {}".
  QTest::keyClicks(view, "x");
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_EQ(editor->text(), "x\t main() {}\n");
  EXPECT_TRUE(view->hasFocus());
}

TEST_F(Editor, FourEvents) {
  editor->set_text("ab");
  view->repaint();
  // set_text leaves the caret at offset 0. End moves it behind "ab", so the first case appends and
  // gives "abc".
  QTest::keyClick(view, Qt::Key_End);
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<EditorEvent> expected;
    const char* text_after;
  };
  // Order matters: a case starts from the text, focus and read-only state the one before left.
  // Focus must go out before it can come back in, and the read-only case is last because nothing
  // switches it off again.
  const std::vector<Case> table = {
      {"typing", [&] { QTest::keyClicks(view, "c"); }, {{EditorEventKind::Changed}}, "abc"},
      {"enter inserts a break and tells",
       [&] { QTest::keyClick(view, Qt::Key_Return); },
       {{EditorEventKind::Changed}, {EditorEventKind::Enter, false}},
       "abc\n"},
      {"secondary enter only tells",
       [&] { QTest::keyClick(view, Qt::Key_Return, Qt::ControlModifier); },
       {{EditorEventKind::Enter, true}},
       "abc\n"},
      {"focus moves out", [&] { other->setFocus(); }, {{EditorEventKind::Blur}}, "abc\n"},
      {"focus moves in", [&] { view->setFocus(); }, {{EditorEventKind::Focus}}, "abc\n"},
      {"read-only enter only tells",
       [&] {
         editor->set_read_only(true);
         QTest::keyClick(view, Qt::Key_Return);
       },
       {{EditorEventKind::Enter, false}},
       "abc\n"},
  };
  for (const Case& c : table) {
    events.clear();
    c.act();
    deliver();
    // Whole lists are compared, so an extra event, a missing one or a wrong order fails. A plain
    // Enter must report Changed before Enter, and the flag in Enter is true only with Control
    // held.
    EXPECT_EQ(events, c.expected) << c.what;
    EXPECT_EQ(editor->text(), c.text_after) << c.what;
  }
}

TEST_F(Editor, ReplacingTheTextStartsANewHistory) {
  editor->set_text("file A");
  view->repaint();
  QTest::keyClick(view, Qt::Key_End);
  QTest::keyClicks(view, " edited");
  ASSERT_EQ(editor->text(), "file A edited");
  // Events from typing in file A are delivered before the list is cleared. Otherwise a late
  // Changed could turn up after the switch and be blamed on file B.
  deliver();
  events.clear();
  editor->set_text("file B");
  EXPECT_EQ(editor->input()->selection, (ByteRange{0, 0}));
  view->repaint();
  // An undo that reached across the replacement would bring back some of file A. Redo is tried as
  // well, since it must find nothing either.
  QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(editor->text(), "file B");
  QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(editor->text(), "file B");
  deliver();
  for (const auto& e : events) EXPECT_NE(e.kind, EditorEventKind::Changed) << "nobody edited file B";
}

TEST_F(Editor, PositionsInCjkCombiningAndEmojiText) {
  // UTF-8 lengths 3, 3, 1+2 (e + combining acute), 4 (a surrogate pair in
  // UTF-16), 1.
  const std::string line = "中文e\u0301\U0001F600x";
  editor->set_text(line + "\n" + line + "\n");
  view->repaint();
  const auto& layout = *editor->input()->layout;
  // Byte offsets of the caret stops in the line: 中 is 0 to 3, 文 3 to 6, e with its accent 6 to 9,
  // the emoji 9 to 13 and x 13 to 14. Offset 7 is left out because it falls between the e and its
  // combining accent.
  std::vector<std::size_t> boundaries = {0, 3, 6, 9, 13, 14};
  float last_x = -1;
  for (std::size_t b : boundaries) {
    // Measured on the second line, which starts at byte 15 (14 bytes and a newline), so a mix-up
    // of line and document offsets shows. Its top is at 18, one line height down. Going from
    // offset to point and back must return the same byte.
    const auto p = layout.point_for_offset(line.size() + 1 + b);
    EXPECT_GT(p.x, last_x) << b;
    last_x = p.x;
    EXPECT_EQ(p.y, 18.0f);
    EXPECT_EQ(layout.offset_for_point(p.x, p.y + 1), line.size() + 1 + b) << b;
  }
  // The caret after the emoji, as input methods see it: UTF-16 units of its line.
  editor->input()->collapse(line.size() + 1 + 13);
  // Byte 13 of the line is UTF-16 unit 6: two for 中文, two for e and its accent, two for the
  // emoji's surrogate pair. The surrounding text is the caret's line without its newline.
  EXPECT_EQ(view->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2 + 2 + 2);
  EXPECT_EQ(view->inputMethodQuery(Qt::ImSurroundingText).toString(), QString::fromStdString(line));
  // Moving down from the first line keeps the column across the wide characters.
  editor->input()->collapse(6);
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(editor->input()->head(), line.size() + 1 + 6);

  // Colours given in bytes land on the right UTF-16 columns.
  LineCache cache(QFont(), 18);
  const std::string coloured = "中文e\u0301\U0001F600 fn x";
  // "fn" starts at byte 14 (3 + 3 + 3 + 4 and a space) but at UTF-16 unit 7. Using the byte offset
  // as a column would colour text seven units too far right.
  const std::size_t fn = coloured.find("fn");
  const auto shaped = cache.shape(coloured, {LineColor{fn, fn + 2, ui::Hsla{0, 1, 0.5f, 1}}});
  ASSERT_EQ(shaped->formats().size(), 1);
  EXPECT_EQ(shaped->formats()[0].start, 2 + 2 + 2 + 1);
  EXPECT_EQ(shaped->formats()[0].length, 2);

  // A tab reaches the next stop of four spaces.
  editor->set_text("\tx\n    x\n  \tx");
  view->repaint();
  const auto& tabbed = *editor->input()->layout;
  // The three x characters are at offsets 1, 7 and 12: after a tab, after four spaces, and after
  // two spaces and a tab. The last one tells a tab stop from a fixed width, as a tab always four
  // spaces wide would put it at column six.
  EXPECT_EQ(tabbed.point_for_offset(1).x, tabbed.point_for_offset(7).x);
  EXPECT_EQ(tabbed.point_for_offset(12).x, tabbed.point_for_offset(7).x);
}

TEST_F(Editor, ColoursArriveFromTheBackgroundParse) {
  editor->set_language("rust");
  editor->set_text("fn main() {\n    let s = \"x\";\n}\n");
  EXPECT_EQ(editor->tree(), nullptr) << "the first parse is not on the UI thread";
  wait_for_tree();
  // Edits re-parse on the UI thread.
  QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClicks(view, "pub ");
  // One repaint and no waiting: needs_parse can be false on the next line only if the paint itself
  // dealt with the edit.
  view->repaint();
  EXPECT_FALSE(editor->needs_parse());
  const auto spans = highlight(*editor->language(), editor->tree(), editor->text(), 0, editor->text().size());
  ASSERT_FALSE(spans.empty());
  EXPECT_EQ(spans.front().start, 0u);
  EXPECT_EQ(spans.front().kind, TokenKind::Keyword);  // pub

  // "text" and unknown names drop the colours.
  editor->set_language("text");
  view->repaint();
  EXPECT_EQ(editor->language(), nullptr);
  EXPECT_FALSE(editor->needs_parse());
  editor->set_language("graphql");
  EXPECT_EQ(editor->language(), nullptr);
}

TEST_F(Editor, ANewTextDropsTheParseInFlight) {
  editor->set_language("c");
  std::string big;
  // About 8 MB of source, enough for the parse to be still running when the lines below replace
  // the text or delete the view.
  for (int i = 0; i < 200000; ++i) big += "int f" + std::to_string(i) + "(int a) { return a * 2 + 1; }\n";
  editor->set_text(big);
  view->repaint();
  ASSERT_TRUE(editor->parse_in_flight());
  editor->set_text("int x = 1;\n");
  wait_for_tree();
  // The root node ends where the parsed text ends. For the short text that is byte 11, while a
  // tree left from the big one would end millions of bytes later.
  EXPECT_EQ(ts_node_end_byte(ts_tree_root_node(editor->tree())), editor->text().size());

  // A view closed in the middle of a parse leaves the editor to the next one.
  editor->set_text(big);
  view->repaint();
  ASSERT_TRUE(editor->parse_in_flight());
  // Deleting a child widget also takes it out of its parent and layout. The pointer is set again
  // at once, because wait_for_tree repaints through view and it is that repaint which starts the
  // parse anew.
  delete view;
  EXPECT_FALSE(editor->parse_in_flight());
  view = new CodeEditorView(editor);
  window.layout()->addWidget(view);
  wait_for_tree();
}

TEST_F(Editor, LargeAndHostileDocumentsPaintOnlyTheLinesInView) {
  std::string big;
  while (big.size() < 10u * 1024 * 1024) big += "    let value_" + std::to_string(big.size()) + " = compute(\"中文\", 42);\n";
  std::string one_line;
  while (one_line.size() < 10u * 1024 * 1024) one_line += "var a" + std::to_string(one_line.size()) + "=[1,'中'];";
  struct Case {
    const char* what;
    std::string text;
    const char* language;
    bool coloured;  // the runtime parses it
  };
  const std::vector<Case> table = {
      {"10 MiB of source", big, "rust", true},
      {"deep nesting", std::string(200000, '['), "json", false},
      {"a 10 MiB line", one_line, "javascript", true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    editor->set_language(c.language);
    editor->set_text(c.text);
    view->repaint();
    EXPECT_LE(view->lines_painted(), 30u);
    wait_for_parse();
    EXPECT_EQ(editor->tree() != nullptr, c.coloured);
    // The caret is moved away from the start before typing. In the two documents that are a single
    // line, End takes it behind the whole text, so the edit lands at a far offset.
    QTest::keyClick(view, Qt::Key_PageDown);
    QTest::keyClick(view, Qt::Key_End);
    view->repaint();
    QTest::keyClicks(view, "x");
    view->repaint();
    EXPECT_EQ(editor->text().size(), c.text.size() + 1);
    EXPECT_EQ(editor->text()[editor->input()->head() - 1], 'x');
    // The edit reaches the tree, on the UI thread or through the background.
    wait_for_parse();
    if (c.coloured) EXPECT_EQ(ts_node_end_byte(ts_tree_root_node(editor->tree())), editor->text().size());
    const auto before = editor->input()->scroll_offset;
    // The wheel turns on both axes at once, so the same event can move a tall document and one
    // that is a single long line.
    QWheelEvent wheel(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(-600, 600),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    view->repaint();
    EXPECT_NE(editor->input()->scroll_offset, before);
    EXPECT_LE(view->lines_painted(), 30u);
  }
}

// The line index kept by edits matches one built afresh, and its points
// count bytes from the line start.
TEST(LineIndexEdits, MatchAFreshIndex) {
  // A fixed seed repeats the same edits on each run with a given standard library, so the step
  // number printed on failure can be reached again.
  std::mt19937 rng(7);
  std::string text = "first\nsecond 中文\n\nfourth";
  LineIndex index(text);
  const std::vector<std::string> inserts = {"", "x", "\n", "\n\n", "a\nb", "中\n"};
  for (int step = 0; step < 500; ++step) {
    // Both ends are raw byte positions and may fall inside a multi-byte character. The upper bound
    // includes text.size(), so edits at the very end occur, and the removed range of up to four
    // bytes is cut off there.
    const std::size_t start = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
    const std::size_t old_end = std::min(text.size(), start + std::uniform_int_distribution<std::size_t>(0, 4)(rng));
    const std::string& ins = inserts[rng() % inserts.size()];
    text.replace(start, old_end - start, ins);
    // The text is changed first, and the index then gets the new text with old_end still counted
    // in the old one. Replacing the newline of "ab\ncd" by "a\nb" passes start 2, old end 3 and
    // new end 5. Later steps build on this index, so the first mismatch stops the test.
    index.edit(text, start, old_end, start + ins.size());
    const LineIndex fresh(text);
    ASSERT_EQ(index.line_count(), fresh.line_count()) << step;
    for (std::size_t j = 0; j < fresh.line_count(); ++j) ASSERT_EQ(index.line_start(j), fresh.line_start(j)) << step;
  }
  // 中 takes bytes 3 to 5 and x is byte 6, so its column is 3. The final newline at byte 7 opens a
  // third, empty line starting at 8. No newline ends that line, so its end is the text size passed
  // in.
  const LineIndex lines("ab\n中x\n");
  EXPECT_EQ(lines.line_of(2), 0u);  // the newline ends line 0
  EXPECT_EQ(lines.point(6).row, 1u);
  EXPECT_EQ(lines.point(6).column, 3u);
  EXPECT_EQ(lines.line_count(), 3u);
  EXPECT_EQ(lines.line_end(2, 8), 8u);
}

// Each mode's token colours read on its own background: a contrast ratio of
// at least 3 (the comment's and punctuation's too).
TEST(EditorThemeModes, TokensReadOnTheirBackground) {
  // Relative luminance as WCAG defines it: the sRGB channels are made linear, then weighted by how
  // bright they look. Black gives 0 and white 1.
  auto luminance = [](ui::Hsla c) {
    const QColor q = c.to_qcolor();
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(q.redF()) + 0.7152 * channel(q.greenF()) + 0.0722 * channel(q.blueF());
  };
  for (EditorMode mode : {EditorMode::Dark, EditorMode::Light}) {
    const EditorTheme t = EditorTheme::for_mode(mode);
    const double bg = luminance(t.editor_background);
    for (std::size_t k = 0; k < kTokenKindCount; ++k) {
      const double fg = luminance(t.token_color(static_cast<TokenKind>(k)));
      // The lighter of the two goes on top, so one formula serves dark and light backgrounds.
      // Black on white gives 1.05 / 0.05 = 21, and equal colours give 1.
      const double ratio = (std::max(fg, bg) + 0.05) / (std::min(fg, bg) + 0.05);
      EXPECT_GE(ratio, 3.0) << (mode == EditorMode::Dark ? "dark " : "light ") << k;
    }
  }
  // Switching the mode replaces the theme; the same mode keeps what was written.
  set_editor_mode(EditorMode::Dark);
  // editor_theme() hands out the live theme, so this write changes it in place. Asking again for
  // the mode already set must not overwrite it.
  editor_theme().editor_background = ui::Hsla{0, 0, 0.05f, 1};
  set_editor_mode(EditorMode::Dark);
  EXPECT_EQ(editor_theme().editor_background, (ui::Hsla{0, 0, 0.05f, 1}));
  set_editor_mode(EditorMode::Light);
  EXPECT_EQ(editor_theme(), EditorTheme::for_mode(EditorMode::Light));
  // The theme is shared by the whole process. Going back from Light leaves Dark for later tests,
  // without the background written above.
  set_editor_mode(EditorMode::Dark);
}

}  // namespace
}  // namespace orvo::code_editor
