// The text input widget in a real offscreen window: keys through the
// keymap, typing, the mouse, input methods, secret inputs, pasting and the
// CJK font, with elements found by their ids.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QRawFont>
#include <QStyleHints>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include "framework/dispatch.h"
#include "support/qt_app.h"
#include "support/typing.h"
#include "text_input/actions.h"
#include "text_input/bindings.h"
#include "text_input/text_input_view.h"
#include "text_input/utf16.h"

namespace orvo::text_input {
namespace {

ORVO_UI_ACTION(WorkspaceUp, "workspace::Up");

using test::type_text;

// googletest builds a fresh fixture for each test, so text, undo history, events and logs start
// empty, while the keymap and the application font are set once for the suite. Members are
// destroyed in reverse order: sub ends before the events vector its callback writes to, and
// window, declared first, goes last and deletes the views as its children.
struct Window : ::testing::Test {
  QWidget window;
  std::shared_ptr<TextInput> name;
  std::shared_ptr<TextInput> notes;
  TextInputView* name_view = nullptr;
  TextInputView* notes_view = nullptr;
  std::vector<TextInputEvent> events;
  ui::Subscription sub;
  std::vector<std::string> workspace_log;

  static void SetUpTestSuite() {
    // The application object has to exist before the font is set.
    orvo::test::qt_app();
    QApplication::setFont(QFont(orvo::test::fixed_test_font()));
    install_default_bindings();
    std::vector<ui::KeyBinding> app;
    // The binding holds only in the Workspace context, which SetUp puts on the window. Both inputs
    // sit inside it, so Up can reach either an input's own binding or this one.
    app.push_back(std::move(*ui::KeyBinding::make("up", std::make_unique<WorkspaceUp>(), "Workspace")));
    ui::Keymap::global().add_bindings(std::move(app));
  }

  void SetUp() override {
    TextInputStyle style;
    style.text_color = {0, 0, 0, 1};
    style.cursor_color = {0, 0, 0, 1};
    style.selection_color = {0.6f, 0.5f, 0.8f, 1};
    style.font_size = 13;
    style.line_height = 18;
    name = TextInput::create(style);
    notes = TextInput::create(style);
    // The two inputs share one style and differ only in this switch, which decides how Up and line
    // breaks are handled.
    notes->set_multiline(true);
    sub = name->subscribe([this](const TextInputEvent& e) { events.push_back(e); });
    ui::set_key_context(&window, "Workspace");
    ui::on_action<WorkspaceUp>(&window, [this] { workspace_log.push_back("up"); });
    auto* layout = new QVBoxLayout(&window);
    name_view = new TextInputView(name);
    name_view->setObjectName("name-input");
    notes_view = new TextInputView(notes);
    notes_view->setObjectName("notes-input");
    layout->addWidget(name_view);
    layout->addWidget(notes_view);
    window.resize(400, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    // Keyboard focus needs an active window; on an inactive one setFocus() is only remembered. A
    // failure here is fatal, so googletest skips the test body.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  TextInputView* focus(const char* id) {
    auto* v = window.findChild<TextInputView*>(id);
    EXPECT_TRUE(v) << id;
    v->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return v->hasFocus(); }));
    // repaint() paints before it returns, whereas update() would wait for the event loop.
    v->repaint();
    return v;
  }
};

TEST_F(Window, TypingAndEditingKeysGoThroughTheKeymap) {
  auto* v = focus("name-input");
  QTest::keyClicks(v, "hello world");
  EXPECT_EQ(name->text(), "hello world");
  QTest::keyClick(v, Qt::Key_Backspace);
  QTest::keyClick(v, Qt::Key_Left, Qt::ControlModifier);
  QTest::keyClick(v, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
  // Backspace leaves "hello worl", 10 bytes long. Ctrl+Left moves from 10 to the start of the word
  // at 6, and Ctrl+Shift+Right selects from there back to 10.
  EXPECT_EQ(name->selection, (ByteRange{6, 10}));
  QTest::keyClick(v, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(name->text(), "hello ");
  EXPECT_EQ(QApplication::clipboard()->text(), "worl");
  QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(name->text(), "hello worl");
  QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(name->text(), "hello ");
  QTest::keyClick(v, Qt::Key_A, Qt::ControlModifier);
  // With everything selected, the typed characters replace the old text instead of being added to
  // it.
  type_text(v, QString::fromUtf8("你好"));
  EXPECT_EQ(name->text(), "你好");

  // Dropping what the typing reported leaves only the events of the next two keys to compare.
  events.clear();
  QTest::keyClick(v, Qt::Key_Return);
  QTest::keyClick(v, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_EQ(events, (std::vector<TextInputEvent>{TextInputEvent::Submit, TextInputEvent::Cancel}));
  EXPECT_EQ(name->text(), "你好");
}

TEST_F(Window, NestedInputContextBeatsTheWorkspaceOnlyWhereItBindsTheKey) {
  auto* single = focus("name-input");
  QTest::keyClick(single, Qt::Key_Up);
  // The key is sent to the input, which has no binding for it when single-line, so the search goes
  // on outwards to the window's context.
  EXPECT_EQ(workspace_log, std::vector<std::string>{"up"}) << "a single-line input leaves Up to the workspace";

  auto* multi = focus("notes-input");
  QTest::keyClicks(multi, "ab");
  QTest::keyClick(multi, Qt::Key_Return);
  QTest::keyClicks(multi, "cd");
  EXPECT_EQ(notes->text(), "ab\ncd");
  multi->repaint();
  QTest::keyClick(multi, Qt::Key_Up);
  EXPECT_EQ(workspace_log.size(), 1u) << "the multi-line input takes Up";
  // The caret was at offset 5, column 2 of "cd". Up keeps the column, which gives offset 2, the
  // end of "ab". Ctrl+Down then goes to the end of the text, 5.
  EXPECT_EQ(notes->head(), 2u);
  QTest::keyClick(multi, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(notes->head(), 5u);
}

TEST_F(Window, ClicksPlaceTheCaretAndDoubleClicksSelectWords) {
  auto* v = focus("name-input");
  QTest::keyClicks(v, "hello world");
  v->repaint();
  // Widths from the one fixed font file.
  QFont f = default_input_font(v->font(), std::nullopt, 13);
  QFontMetricsF fm(f);
  const double hello = fm.horizontalAdvance("hello");
  const int y = v->height() / 2;
  // One pixel left of the right edge of "hello" is nearer to the boundary after the "o" than to
  // the one before it, so the caret lands at 5. A click far right of the text is clamped to its
  // end, 11.
  QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(static_cast<int>(hello) - 1, y));
  EXPECT_EQ(name->selection, (ByteRange{5, 5}));
  QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(390, y));
  EXPECT_EQ(name->selection, (ByteRange{11, 11}));
  QTest::mouseDClick(v, Qt::LeftButton, {}, QPoint(static_cast<int>(hello / 2), y));
  EXPECT_EQ(name->selection, (ByteRange{0, 5}));
  // Shift-click extends from the caret.
  QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(1, y));
  // Without this pause the next press could count as the second half of a double click and select
  // a word. After it, the shift-click runs from the caret at 0 to 5, with the moving end on the
  // right, so the selection is not reversed.
  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 10);
  QTest::mouseClick(v, Qt::LeftButton, Qt::ShiftModifier, QPoint(static_cast<int>(hello) - 1, y));
  EXPECT_EQ(name->selection, (ByteRange{0, 5}));
  EXPECT_FALSE(name->selection_reversed);
}

TEST_F(Window, InputMethodCompositionAndSecretInputs) {
  auto* v = focus("name-input");
  // The attribute puts the input method's caret after two characters; the nonzero length makes it
  // visible.
  QInputMethodEvent pre("ni", {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 2, 1)});
  QCoreApplication::sendEvent(v, &pre);
  // Composed text is held in the input's own text and marked by a range, so the next preedit
  // replaces "ni" rather than following it.
  EXPECT_EQ(name->text(), "ni");
  EXPECT_EQ(name->marked_range, (ByteRange{0, 2}));
  EXPECT_EQ(v->inputMethodQuery(Qt::ImSurroundingText).toString(), "ni");
  EXPECT_EQ(v->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
  QInputMethodEvent pre2("nihao", {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 5, 1)});
  QCoreApplication::sendEvent(v, &pre2);
  // The commit event carries no preedit. Its string takes the place of the marked text, the mark
  // goes away, and the whole composition counts as one undo step.
  QInputMethodEvent commit;
  commit.setCommitString("你好");
  QCoreApplication::sendEvent(v, &commit);
  EXPECT_EQ(name->text(), "你好");
  EXPECT_FALSE(name->marked_range);
  EXPECT_EQ(name->history.undo.size(), 1u);
  // The caret is at byte 6, since each of the two characters takes three bytes in UTF-8, but Qt
  // counts positions in UTF-16 units, which gives 2.
  EXPECT_EQ(v->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2) << "UTF-16 units";
  v->repaint();
  const QRectF caret = v->inputMethodQuery(Qt::ImCursorRectangle).toRectF();
  EXPECT_GT(caret.x(), 10);
  // This is the line_height from SetUp, not the height of the font.
  EXPECT_EQ(caret.height(), 18);

  // Cancelling a composition removes it and records nothing.
  QInputMethodEvent pre3("x", {});
  QCoreApplication::sendEvent(v, &pre3);
  // An event with neither preedit nor commit string is how a composition is dropped.
  QInputMethodEvent cancel;
  QCoreApplication::sendEvent(v, &cancel);
  EXPECT_EQ(name->text(), "你好");
  EXPECT_EQ(name->history.undo.size(), 1u);

  // A secret input hands the input method nothing.
  name->masked = true;
  const auto hints = Qt::InputMethodHints(v->inputMethodQuery(Qt::ImHints).toInt());
  EXPECT_TRUE(hints.testFlag(Qt::ImhHiddenText));
  EXPECT_TRUE(hints.testFlag(Qt::ImhSensitiveData));
  EXPECT_TRUE(v->inputMethodQuery(Qt::ImSurroundingText).toString().isEmpty());
  // The position is reported as 0 although the text is not empty, so the length of the secret does
  // not show either.
  EXPECT_EQ(v->inputMethodQuery(Qt::ImCursorPosition).toInt(), 0);
  QInputMethodEvent secret_pre("abc", {});
  QCoreApplication::sendEvent(v, &secret_pre);
  EXPECT_FALSE(name->marked_range) << "no composition in a secret input";
  EXPECT_EQ(name->text(), "你好");
  QInputMethodEvent secret_commit;
  secret_commit.setCommitString("z");
  QCoreApplication::sendEvent(v, &secret_commit);
  // Only composition is refused; committed text is still inserted at the caret.
  EXPECT_EQ(name->text(), "你好z");
}

TEST_F(Window, PasteInterceptorRunsAfterTheEventAndMayDecline) {
  auto* v = focus("name-input");
  QApplication::clipboard()->setText("a\nb");
  int asked = 0;
  bool take = true;
  // take is captured by reference, so changing it later changes the answer of the function already
  // installed.
  name->paste_interceptor = std::make_shared<std::function<bool()>>([&] {
    ++asked;
    return take;
  });
  QTest::keyClick(v, Qt::Key_V, Qt::ControlModifier);
  // The interceptor is run from the event loop, so pending events must be processed before the
  // count and the text are checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(name->text(), "");
  take = false;
  QTest::keyClick(v, Qt::Key_V, Qt::ControlModifier);
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, 2);
  // Declining lets the normal paste go ahead, and a single-line input turns the line break into a
  // space: "a\nb" becomes "a b".
  EXPECT_EQ(name->text(), "a b");
}

TEST_F(Window, ChineseTextIsShapedWithTheCjkFont) {
  QFont latin("DejaVu Sans");
  QFont f = default_input_font(latin, std::nullopt, 13);
  QTextLayout layout(QString::fromUtf8("名称 name"), f);
  layout.beginLayout();
  // Glyph runs exist only for text placed in a line, so one must be created between beginLayout()
  // and endLayout().
  layout.createLine();
  layout.endLayout();
  bool cjk = false;
  // A layout gives separate runs where the font changes, so mixed text has a run per font used;
  // one in the CJK font is enough.
  for (auto& run : layout.glyphRuns()) {
    if (run.rawFont().familyName() == "WenQuanYi Micro Hei") cjk = true;
  }
  EXPECT_TRUE(cjk);

  // And the widget draws it: the grabbed picture is not blank.
  auto* v = focus("name-input");
  type_text(v, QString::fromUtf8("中文"));
  const QImage img = v->grab().toImage();
  int dark = 0;
  for (int x = 0; x < 40; ++x) {
    for (int y = 0; y < img.height(); ++y) {
      // The style draws text in black, so dark pixels are ink. The first 40 columns are enough for
      // the start of the text.
      if (qGray(img.pixel(x, y)) < 100) ++dark;
    }
  }
  EXPECT_GT(dark, 20);
}

}  // namespace
}  // namespace orvo::text_input
