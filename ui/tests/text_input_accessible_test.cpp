// The text input as assistive tools see it: driven only through its
// accessible interfaces (text, editable text, actions), in an offscreen
// window. The events a tool hears need the platform's bridge: they are
// checked in accessibility_events_xvfb.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "support/qt_app.h"
#include "text_input/bindings.h"
#include "text_input/text_input_view.h"

namespace orvo::text_input {
namespace {

// Two inputs in one shown window: a single-line one with a placeholder and a multi-line one. Tests
// act through the accessible interfaces of the views and check the models behind them. Only the
// single-line input's events are collected.
struct Inputs : ::testing::Test {
  QWidget window;
  std::shared_ptr<TextInput> name;
  std::shared_ptr<TextInput> notes;
  // Owned by the window, which becomes their parent through the layout.
  TextInputView* name_view = nullptr;
  TextInputView* notes_view = nullptr;
  std::vector<TextInputEvent> events;
  // Declared last so that it is destroyed first, before the vector its callback writes to.
  ui::Subscription sub;

  // Runs before the first fixture is constructed. That order matters because `window` is a member,
  // and a QWidget needs the application to exist.
  static void SetUpTestSuite() {
    orvo::test::qt_app();
    QApplication::setFont(QFont(orvo::test::fixed_test_font()));
    install_default_bindings();
  }

  void SetUp() override {
    TextInputStyle style;
    style.font_size = 13;
    style.line_height = 18;
    name = TextInput::create(style);
    name->placeholder = std::make_shared<const std::string>("请输入名称");
    notes = TextInput::create(style);
    notes->set_multiline(true);
    sub = name->subscribe([this](const TextInputEvent& e) { events.push_back(e); });
    auto* layout = new QVBoxLayout(&window);
    name_view = new TextInputView(name);
    name_view->setAccessibleName("名称");
    notes_view = new TextInputView(notes);
    notes_view->setAccessibleName("备注");
    layout->addWidget(name_view);
    layout->addWidget(notes_view);
    window.resize(400, 300);
    window.show();
    // Without an active window hasFocus() stays false, and the focus checks would fail.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // Qt owns the returned interface, so nothing here deletes it. The helpers below follow it
  // without a null check.
  static QAccessibleInterface* iface(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }
  static QAccessibleTextInterface* text(QWidget* w) { return iface(w)->textInterface(); }
  static QAccessibleEditableTextInterface* editable(QWidget* w) { return iface(w)->editableTextInterface(); }
  static QString value(QWidget* w) { return iface(w)->text(QAccessible::Value); }
};

// Checks what a tool reads before any edit, then flips read-only on and off to show that states
// are computed at the time of asking.
TEST_F(Inputs, NameDescriptionRoleAndStates) {
  QAccessibleInterface* single = iface(name_view);
  ASSERT_TRUE(single && single->isValid());
  EXPECT_EQ(single->role(), QAccessible::EditableText);
  EXPECT_EQ(single->text(QAccessible::Name), "名称");
  EXPECT_EQ(single->text(QAccessible::Description), "请输入名称") << "the placeholder describes the input";
  EXPECT_EQ(single->text(QAccessible::Value), "");
  ASSERT_TRUE(single->textInterface());
  ASSERT_TRUE(single->editableTextInterface());
  const QAccessible::State s = single->state();
  EXPECT_TRUE(s.editable);
  EXPECT_TRUE(s.focusable);
  EXPECT_TRUE(s.selectableText);
  EXPECT_FALSE(s.readOnly);
  EXPECT_FALSE(s.multiLine);
  EXPECT_FALSE(s.passwordEdit);
  EXPECT_TRUE(iface(notes_view)->state().multiLine);

  // A read-only input says so, and edits from outside change nothing.
  notes->set_read_only(true);
  EXPECT_TRUE(iface(notes_view)->state().readOnly);
  EXPECT_FALSE(iface(notes_view)->state().editable);
  // The read-only flag must hold for tools as well as for keys, so this call has to leave the
  // model empty.
  editable(notes_view)->insertText(0, "x");
  EXPECT_EQ(notes->text(), "");
  notes->set_read_only(false);
  EXPECT_FALSE(iface(notes_view)->state().readOnly);

  // Focus through the tool's own action.
  ASSERT_TRUE(single->actionInterface());
  EXPECT_TRUE(single->actionInterface()->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
  single->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  EXPECT_TRUE(name_view->hasFocus());
  EXPECT_TRUE(single->state().focused);
}

// Each change made by a tool must reach the model, the reported value, the owner's events and the
// undo history. The steps build on one another, so the text of one check is the start of the next.
TEST_F(Inputs, EditsGoThroughTheModelLikeTypedText) {
  auto* ed = editable(name_view);
  auto* tx = text(name_view);
  ed->insertText(0, "你好世界");
  EXPECT_EQ(name->text(), "你好世界");
  EXPECT_EQ(value(name_view), "你好世界");
  // Four characters of three UTF-8 bytes each: the model holds 12 bytes, the tool sees 4 units.
  EXPECT_EQ(tx->characterCount(), 4);
  // Offsets count UTF-16 units: the emoji takes two.
  ed->insertText(2, "🙂");
  EXPECT_EQ(name->text(), "你好🙂世界");
  EXPECT_EQ(tx->characterCount(), 6);
  EXPECT_EQ(tx->text(2, 4), "🙂");
  // The end is exclusive: units 2 and 3 are the emoji's surrogate pair, so it goes whole.
  ed->deleteText(2, 4);
  EXPECT_EQ(name->text(), "你好世界");
  ed->replaceText(0, 2, "再见");
  EXPECT_EQ(name->text(), "再见世界");
  ed->insertText(100, "!");
  EXPECT_EQ(name->text(), "再见世界!") << "an offset past the end appends";
  QCoreApplication::processEvents();
  // Three insertions, one deletion and one replacement. The replacement counts once, not as a
  // deletion plus an insertion.
  EXPECT_EQ(events.size(), 5u) << "the owner hears each edit";

  // Each edit is one step of the input's own undo history.
  name->undo();
  // Takes back the appended "!"; the next undo takes back the whole replacement of "你好" in one
  // step.
  EXPECT_EQ(value(name_view), "再见世界");
  name->undo();
  EXPECT_EQ(value(name_view), "你好世界");

  // A single-line input takes no line break (as when pasting); a multi-line one does.
  ed->replaceText(0, tx->characterCount(), "第一行\n第二行");
  // The line break becomes a space, so the two lines do not run together.
  EXPECT_EQ(name->text(), "第一行 第二行");
  editable(notes_view)->insertText(0, "第一行\n第二行");
  EXPECT_EQ(notes->text(), "第一行\n第二行");
}

// Tools count UTF-16 units while the model counts UTF-8 bytes. In "ab🙂cd" the emoji fills units 2
// to 3 but bytes 2 to 5, so offsets after it differ by two.
TEST_F(Inputs, CaretAndSelectionInUtf16Offsets) {
  auto* tx = text(name_view);
  editable(name_view)->insertText(0, "ab🙂cd");
  tx->setSelection(0, 1, 4);
  int s = -1;
  int e = -1;
  tx->selection(0, &s, &e);
  EXPECT_EQ(std::pair(s, e), std::pair(1, 4));
  // Unit 1 is byte 1; unit 4, just after the emoji, is byte 6.
  EXPECT_EQ(name->selection, (ByteRange{1, 6}));
  EXPECT_EQ(tx->selectionCount(), 1);
  EXPECT_EQ(tx->cursorPosition(), 4);
  // Backwards: the caret sits at the start.
  tx->setSelection(0, 5, 2);
  tx->selection(0, &s, &e);
  // The range is reported in ascending order even when set backwards; only the caret tells the
  // direction.
  EXPECT_EQ(std::pair(s, e), std::pair(2, 5));
  EXPECT_EQ(tx->cursorPosition(), 2);
  tx->removeSelection(0);
  EXPECT_EQ(tx->selectionCount(), 0);
  // Dropping the selection leaves the caret where it was, at the head.
  EXPECT_EQ(tx->cursorPosition(), 2);
  tx->setCursorPosition(6);
  // Unit 6 is the end of the text, byte 8.
  EXPECT_EQ(name->head(), 8u);
  // An end past the text is cut to its length.
  EXPECT_EQ(tx->text(0, 100), "ab🙂cd");

  // Typing after a tool moved the caret lands there.
  tx->setCursorPosition(1);
  name_view->setFocus();
  QTest::keyClicks(name_view, "x");
  EXPECT_EQ(value(name_view), "axb🙂cd");
}

// A masked input gives away neither text nor length, caret or selection, yet a tool can still fill
// it in. As it reports no characters, the offsets a tool sends cannot address the real content.
TEST_F(Inputs, MaskedInputExposesNothingOfItsContent) {
  name->masked = true;
  ui::update(*name, [](TextInput& t) { t.set_text("secret"); });
  // Something must be selected, or the zero selection count below would prove nothing.
  name->select_all();
  auto* tx = text(name_view);
  EXPECT_EQ(value(name_view), "");
  EXPECT_EQ(tx->characterCount(), 0);
  EXPECT_EQ(tx->text(0, 6), "");
  EXPECT_EQ(tx->selectionCount(), 0);
  EXPECT_EQ(tx->cursorPosition(), 0);
  EXPECT_EQ(tx->characterRect(0), QRect());
  EXPECT_TRUE(iface(name_view)->state().passwordEdit);
  EXPECT_FALSE(iface(name_view)->state().selectableText);

  // Setting the contents replaces them; inserting types at the caret.
  editable(name_view)->replaceText(0, 0, "新密码");
  // The range 0 to 0 is all a tool can name here, and it stands for the whole content: "secret" is
  // gone.
  EXPECT_EQ(name->text(), "新密码");
  editable(name_view)->insertText(0, "1");
  // The offset 0 is not used: the character lands at the caret, after the text just set.
  EXPECT_EQ(name->text(), "新密码1");
  editable(name_view)->deleteText(0, 0);
  // An empty deletion must not be taken as "delete everything", unlike the replacement above.
  EXPECT_EQ(name->text(), "新密码1");
  name_view->setFocus();
  QTest::keyClicks(name_view, "2");
  EXPECT_EQ(name->text(), "新密码12");
}

// Disabling the widget is enough: the test never sets the model itself read-only, and the view
// must still report it so and refuse edits.
TEST_F(Inputs, DisabledInputIsReadOnly) {
  // Filled in while still enabled, since later edits are refused.
  editable(name_view)->insertText(0, "固定");
  name_view->setEnabled(false);
  const QAccessible::State s = iface(name_view)->state();
  EXPECT_TRUE(s.readOnly);
  EXPECT_FALSE(s.editable);
  editable(name_view)->insertText(0, "改");
  editable(name_view)->replaceText(0, 2, "改");
  EXPECT_EQ(name->text(), "固定");
  EXPECT_EQ(value(name_view), "固定") << "its value is still read";
}

// Goes both ways between offsets and screen positions, and the two must agree.
TEST_F(Inputs, CharacterRectsAndPointsMeetOnScreen) {
  editable(name_view)->insertText(0, "文件名称");
  name_view->repaint();  // the layout comes from the last paint
  auto* tx = text(name_view);
  const QRect r = tx->characterRect(1);
  // An empty rectangle would make the comparisons below meaningless, so the test stops here.
  ASSERT_FALSE(r.isEmpty());
  const QRect view_on_screen(name_view->mapToGlobal(QPoint(0, 0)), name_view->size());
  EXPECT_TRUE(view_on_screen.contains(r)) << "screen coordinates";
  EXPECT_GT(r.left(), tx->characterRect(0).left());
  // The centre of the second character leads back to offset 1.
  EXPECT_EQ(tx->offsetAtPoint(r.center()), 1);
  // A point 50 px beyond the corner belongs to no character, and must not snap to the nearest one.
  EXPECT_EQ(tx->offsetAtPoint(view_on_screen.bottomRight() + QPoint(50, 50)), -1);
}

}  // namespace
}  // namespace orvo::text_input
