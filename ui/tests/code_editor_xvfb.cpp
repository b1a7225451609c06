// The code editor in a real window under a virtual X server (see
// widgets.cmake), driven with QTest: typing, shift-arrows, page keys and the
// wheel, switching the language, read-only and back. Screens of C++, Rust,
// Python and markdown in both palettes, read-only and editing, go to
// build/ui-screens/code-editor/ for a person to look at.

#include <filesystem>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "code_editor/code_editor.h"
#include "code_editor/code_editor_view.h"
#include "code_editor/editor_theme.h"
#include "support/qt_app.h"
#include "support/screens_dir.h"
#include "support/typing.h"
#include "text_input/bindings.h"

namespace orvo::code_editor {
namespace {

// The four samples are used by line number in Screens, which selects the line at index 2 and puts
// the caret two bytes into the line at index 4. An edited sample needs at least five lines, and
// those two bytes must not split a character.
const char* kCpp = R"(#include <vector>

// Sums the even numbers.
template <class T>
T sum_even(const std::vector<T>& v) {
  T total{};
  for (const auto& x : v) {
    if (x % 2 == 0) total += x;
  }
  return total;
}

int main() { return sum_even(std::vector<int>{1, 2, 3, 4}) == 6 ? 0 : 1; }
)";

const char* kRust = R"(use std::collections::HashMap;

/// Counts words, 中文 included.
fn count(text: &str) -> HashMap<&str, usize> {
    let mut out = HashMap::new();
    for w in text.split_whitespace() {
        *out.entry(w).or_insert(0) += 1;
    }
    out
}

fn main() {
    let c = count("a b a 中文");
    println!("{:?}", c.get("a"));
}
)";

const char* kPython = R"(import os


class Walker:
    """Lists files below a folder."""

    def __init__(self, root: str) -> None:
        self.root = root

    def files(self):
        for dirpath, _, names in os.walk(self.root):
            for n in names:
                yield os.path.join(dirpath, n)


if __name__ == "__main__":
    print(sum(1 for _ in Walker(".").files()))
)";

const char* kMarkdown = R"(# 说明 Notes

Some *emphasis*, **strong** text and `inline code`.

- a list item
- a [link](https://example.com)

```python
def greet(name):
    return f"hello {name}"
```

> A quote.
)";

using test::type_text;

// Runs for each picture. create_directories makes missing parents too and accepts a folder that is
// already there; a real failure throws and so fails the test.
std::filesystem::path screens_dir() {
  auto dir = orvo::test::screens_dir() / "code-editor";
  std::filesystem::create_directories(dir);
  return dir;
}

// The layout has no margins and holds only the editor, so a grabbed picture shows nothing else. At
// 400 pixels high and 20 per line, a page is about 20 lines, which the page key checks depend on.
struct RealWindow : ::testing::Test {
  QWidget window;
  std::shared_ptr<CodeEditor> editor = CodeEditor::create(text_input::TextInputStyle{
      .text_color = {0, 0, 0.9f, 1}, .cursor_color = {0, 0, 0.9f, 1}, .selection_color = {0.6f, 0.5f, 0.5f, 0.4f},
      .scrollbar_thumb_color = {0, 0, 0.5f, 0.6f}, .font_size = 13, .line_height = 20});
  CodeEditorView* view = nullptr;

  static void SetUpTestSuite() {
    test::qt_app();
    text_input::install_default_bindings();
  }

  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new CodeEditorView(editor);
    view->setObjectName("code-editor");
    layout->addWidget(view);
    window.resize(640, 400);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }));
  }

  // Replaces language and text, then repaints until the tree is there. Both conditions are checked
  // so that a tree does not count while the text still waits for a parse. Use it only for
  // documents that do get a tree; others fail after 20 seconds.
  void load(const char* language, const char* text) {
    editor->set_language(language);
    editor->set_text(text);
    ASSERT_TRUE(QTest::qWaitFor([&] {
      view->repaint();
      return editor->tree() && !editor->needs_parse();
    }, 20000));
  }

  // Paints and runs pending events before the grab, so the picture shows the state just set. An
  // existing picture of the same name is overwritten, and QImage::save returning false, for
  // example on a folder that can't be written, fails the test.
  void save(const std::string& name) {
    view->repaint();
    QCoreApplication::processEvents();
    const QImage shot = window.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(QString::fromStdString((screens_dir() / (name + ".png")).string())));
  }
};

TEST_F(RealWindow, DrivenWithKeysAndWheel) {
  load("rust", kRust);
  // Typed through the helper because QTest::keyClicks turns its characters into Latin-1, which has
  // no 编辑.
  type_text(view, QString::fromUtf8("// 编辑 "));
  EXPECT_TRUE(editor->text().starts_with("// 编辑 use"));
  QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
  // Down lands on the empty second line. The two steps right then take its newline and the first
  // slash of the comment below, two bytes in all.
  EXPECT_EQ(editor->input()->selection.len(), 2u);
  QTest::keyClick(view, Qt::Key_PageDown);
  const std::size_t after_page = editor->input()->head();
  EXPECT_GT(editor->lines().line_of(after_page), 10u);
  QTest::keyClick(view, Qt::Key_PageUp);
  EXPECT_LT(editor->input()->head(), after_page);

  // A long document scrolls with the wheel.
  std::string many;
  // 13 lines times 400 gives 5200 lines, or 104000 pixels at 20 each, far more than the window
  // shows.
  for (int i = 0; i < 400; ++i) many += kCpp;
  load("cpp", many.c_str());
  // An angle delta of 120 is one wheel notch, so this is three notches towards the user, which
  // scrolls down. The offset starts at the top and must become positive.
  QWheelEvent wheel(QPointF(200, 200), view->mapToGlobal(QPointF(200, 200)), QPoint(), QPoint(0, -360), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &wheel);
  view->repaint();
  EXPECT_GT(editor->input()->scroll_offset.y, 0.0f);

  // Switching the language re-parses; read-only refuses typing and back.
  load("python", kPython);
  editor->set_read_only(true);
  QTest::keyClicks(view, "zzz");
  EXPECT_EQ(editor->text(), kPython);
  editor->set_read_only(false);
  // The caret is still at the start after loading, so the accepted character goes in front of the
  // text. That also shows none of the refused z's were kept for later.
  QTest::keyClicks(view, "#");
  EXPECT_EQ(editor->text(), std::string("#") + kPython);
}

TEST_F(RealWindow, Screens) {
  struct Doc {
    const char* name;
    const char* language;
    const char* text;
  };
  const Doc docs[] = {{"cpp", "cpp", kCpp}, {"rust", "rust", kRust}, {"python", "python", kPython},
                      {"markdown", "markdown", kMarkdown}};
  // Two palettes, four documents and two states give 16 pictures. The mode is set before loading,
  // so the waiting repaints and the grab use the palette that the file name gives.
  for (EditorMode mode : {EditorMode::Dark, EditorMode::Light}) {
    set_editor_mode(mode);
    const std::string palette = mode == EditorMode::Dark ? "dark" : "light";
    for (const Doc& d : docs) {
      load(d.language, d.text);
      editor->set_read_only(true);
      // A selection on the third line shows in both modes.
      editor->input()->collapse(editor->lines().line_start(2));
      editor->input()->select_to(editor->lines().line_end(2, editor->text().size()));
      save(std::string(d.name) + "-" + palette + "-readonly");
      editor->set_read_only(false);
      editor->input()->collapse(editor->lines().line_start(4) + 2);
      editor->input()->cursor_moved = true;
      save(std::string(d.name) + "-" + palette + "-editing");
    }
  }
  // The mode outlives the fixture, so it is put back to Dark, where the loop also began.
  set_editor_mode(EditorMode::Dark);
}

}  // namespace
}  // namespace orvo::code_editor
