// The code editor in a real offscreen window: the read-only switch, its four
// events, whole-text replacement and undo, positions in CJK, combining and
// emoji text, the background parse and the colours it brings, and large or
// hostile documents.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QVBoxLayout>

#include "code_editor/code_editor.h"
#include "code_editor/code_editor_view.h"
#include "support/qt_app.h"
#include "text_input/bindings.h"
#include "text_input/text_input_view.h"

namespace orvo::code_editor {
namespace {

using text_input::ByteRange;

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
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }));
    QCoreApplication::processEvents();
    events.clear();
  }

  // Paints until the background parse has given a tree (or refused the text).
  void wait_for_parse() {
    ASSERT_TRUE(QTest::qWaitFor([&] {
      view->repaint();
      return !editor->needs_parse() && !editor->parse_in_flight();
    }, 20000));
  }
  void wait_for_tree() {
    wait_for_parse();
    ASSERT_TRUE(editor->tree());
  }

  void deliver() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};

TEST_F(Editor, ReadOnlyRefusesEditsButSelectsAndCopies) {
  editor->set_text("fn main() {}\n");
  editor->set_read_only(true);
  view->repaint();
  QApplication::clipboard()->setText("pasted");
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Step> steps = {
      {"typing", [&] { QTest::keyClicks(view, "xyz"); }},
      {"enter", [&] { QTest::keyClick(view, Qt::Key_Return); }},
      {"paste", [&] { QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier); }},
      {"backspace", [&] { QTest::keyClick(view, Qt::Key_End); QTest::keyClick(view, Qt::Key_Backspace); }},
      {"delete", [&] { QTest::keyClick(view, Qt::Key_Home); QTest::keyClick(view, Qt::Key_Delete); }},
      {"cut", [&] { QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier); QTest::keyClick(view, Qt::Key_X, Qt::ControlModifier); }},
      {"undo", [&] { QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier); }},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(editor->text(), "fn main() {}\n") << s.what;
  }
  // Selection and copy still work.
  QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(editor->input()->selection, (ByteRange{0, 2}));
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "fn");
  deliver();
  for (const auto& e : events) EXPECT_NE(e.kind, EditorEventKind::Changed);

  // And back to editing.
  editor->set_read_only(false);
  QTest::keyClicks(view, "x");
  EXPECT_EQ(editor->text(), "x main() {}\n");
}

TEST_F(Editor, FourEvents) {
  editor->set_text("ab");
  view->repaint();
  QTest::keyClick(view, Qt::Key_End);
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<EditorEvent> expected;
    const char* text_after;
  };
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
  deliver();
  events.clear();
  editor->set_text("file B");
  EXPECT_EQ(editor->input()->selection, (ByteRange{0, 0}));
  view->repaint();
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
  std::vector<std::size_t> boundaries = {0, 3, 6, 9, 13, 14};
  float last_x = -1;
  for (std::size_t b : boundaries) {
    const auto p = layout.point_for_offset(line.size() + 1 + b);
    EXPECT_GT(p.x, last_x) << b;
    last_x = p.x;
    EXPECT_EQ(p.y, 18.0f);
    EXPECT_EQ(layout.offset_for_point(p.x, p.y + 1), line.size() + 1 + b) << b;
  }
  // The caret after the emoji, as input methods see it: UTF-16 units of its line.
  editor->input()->collapse(line.size() + 1 + 13);
  EXPECT_EQ(view->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2 + 2 + 2);
  EXPECT_EQ(view->inputMethodQuery(Qt::ImSurroundingText).toString(), QString::fromStdString(line));
  // Moving down from the first line keeps the column across the wide characters.
  editor->input()->collapse(6);
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(editor->input()->head(), line.size() + 1 + 6);
}

TEST_F(Editor, ColoursArriveFromTheBackgroundParse) {
  editor->set_language("rust");
  editor->set_text("fn main() {\n    let s = \"x\";\n}\n");
  EXPECT_EQ(editor->tree(), nullptr) << "the first parse is not on the UI thread";
  wait_for_tree();
  // Edits re-parse on the UI thread.
  QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClicks(view, "pub ");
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
  for (int i = 0; i < 200000; ++i) big += "int f" + std::to_string(i) + "(int a) { return a * 2 + 1; }\n";
  editor->set_text(big);
  view->repaint();
  ASSERT_TRUE(editor->parse_in_flight());
  editor->set_text("int x = 1;\n");
  wait_for_tree();
  EXPECT_EQ(ts_node_end_byte(ts_tree_root_node(editor->tree())), editor->text().size());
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
    QTest::keyClick(view, Qt::Key_PageDown);
    QTest::keyClick(view, Qt::Key_End);
    view->repaint();
    QTest::keyClicks(view, "x");
    view->repaint();
    EXPECT_EQ(editor->text().size(), c.text.size() + 1);
    EXPECT_EQ(editor->text()[editor->input()->head() - 1], 'x');
    const auto before = editor->input()->scroll_offset;
    QWheelEvent wheel(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(-600, 600),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    view->repaint();
    EXPECT_NE(editor->input()->scroll_offset, before);
    EXPECT_LE(view->lines_painted(), 30u);
  }
}

}  // namespace
}  // namespace orvo::code_editor
