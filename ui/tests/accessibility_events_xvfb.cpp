// The accessibility events the kit's widgets send, on the real platform:
// a virtual X server and Qt's bridge active on the session's accessibility
// bus (offscreen, Qt drops every event). A recorder takes the events in
// place of the bridge.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <set>

#include "components/fitted_text.h"
#include "components/layout.h"
#include "framework/list_view.h"
#include "framework/overlay.h"
#include "scrollbar/list_scrollbar.h"
#include "support/accessibility_bus.h"
#include "support/accessible_events.h"
#include "support/qt_app.h"
#include "text_input/bindings.h"
#include "text_input/text_input_view.h"
#include "theme/theme.h"

namespace orvo {
namespace {

using test::AccessibleEventLog;

// Runs once before the first test. The application object comes first because the font, the key
// bindings and the accessibility switch are set up on top of it. A non-empty string from
// switch_on_accessibility is the reason it failed, and the fatal assertion shows it.
class Bridge : public ::testing::Environment {
 public:
  void SetUp() override {
    test::qt_app();
    QApplication::setFont(QFont(test::fixed_test_font()));
    text_input::install_default_bindings();
    const std::string why = test::switch_on_accessibility();
    ASSERT_TRUE(why.empty()) << why;
  }
};
// Initialising this constant registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so nothing here deletes it.
const auto* const kBridge = ::testing::AddGlobalTestEnvironment(new Bridge);

// Each test gets a new window. Widgets put in the layout become children of the window and are
// destroyed with it, so the tests create them with plain new.
struct Window : ::testing::Test {
  QWidget window;
  QVBoxLayout* layout = new QVBoxLayout(&window);

  // Called once the widgets are in the layout. A failed assertion in here leaves only this helper,
  // and the calling test goes on with its next line.
  void show() {
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // No window manager runs: the window takes the input focus itself.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
};

TEST_F(Window, TextInputTellsTextCaretAndSelection) {
  auto input = text_input::TextInput::create({});
  auto* view = new text_input::TextInputView(input);
  view->setAccessibleName("名称");
  layout->addWidget(view);
  show();
  view->setFocus();
  // Started after the window is shown and the view has the focus, so the events of that setup are
  // not counted with those of the typing.
  AccessibleEventLog log;
  QTest::keyClicks(view, "ab");
  auto inserted = log.of(QAccessible::TextInserted);
  ASSERT_EQ(inserted.size(), 2u);
  EXPECT_EQ(inserted[0].object, view);
  EXPECT_EQ(std::pair(inserted[0].position, inserted[0].inserted), std::pair(0, QString("a")));
  EXPECT_EQ(std::pair(inserted[1].position, inserted[1].inserted), std::pair(1, QString("b")));
  auto carets = log.of(QAccessible::TextCaretMoved);
  ASSERT_EQ(carets.size(), 2u);
  EXPECT_EQ(carets[1].position, 2);

  auto* iface = QAccessible::queryAccessibleInterface(view);
  log.clear();
  // Selects from 0 to 2 while the caret already stands at 2 after "ab", so the selection changes
  // and the caret does not.
  iface->textInterface()->setSelection(0, 0, 2);
  auto selections = log.of(QAccessible::TextSelectionChanged);
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_EQ(std::pair(selections[0].start, selections[0].end), std::pair(0, 2));
  EXPECT_TRUE(log.of(QAccessible::TextCaretMoved).empty()) << "the caret stayed at 2";

  log.clear();
  // Replacing the range 1 to 2 turns "ab" into "a中文". It has to arrive as a single update carrying
  // both the old and the new text, not as a removal followed by an insertion.
  iface->editableTextInterface()->replaceText(1, 2, "中文");
  auto updated = log.of(QAccessible::TextUpdated);
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].position, 1);
  EXPECT_EQ(updated[0].removed, "b");
  EXPECT_EQ(updated[0].inserted, "中文");

  log.clear();
  // The caret is behind "文", at 3 in "a中文", so Backspace takes the character at position 2.
  QTest::keyClick(view, Qt::Key_Backspace);
  auto removed = log.of(QAccessible::TextRemoved);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(std::pair(removed[0].position, removed[0].removed), std::pair(2, QString("文")));

  // A caret that only blinks tells nothing.
  log.clear();
  ui::update(*input, [](text_input::TextInput& t) { t.notify(); });
  EXPECT_TRUE(log.of(QAccessible::TextCaretMoved).empty());

  // Nothing of a masked input's text or caret is told.
  input->masked = true;
  log.clear();
  QTest::keyClicks(view, "xyz");
  // The range 0 to 0 is empty, yet the text is expected to be the new one alone: for a masked
  // input, replaceText sets the whole value. The check on the text also proves that the edit took
  // place, so the silence tested below is not that of a refused edit.
  iface->editableTextInterface()->replaceText(0, 0, "新密码");
  EXPECT_EQ(input->text(), "新密码");
  for (auto type : {QAccessible::TextInserted, QAccessible::TextRemoved, QAccessible::TextUpdated,
                    QAccessible::TextCaretMoved, QAccessible::TextSelectionChanged}) {
    EXPECT_TRUE(log.of(type).empty()) << "event " << type;
  }
}

TEST_F(Window, ListTellsCurrentRowSelectionAndRowsInView) {
  auto state = std::make_shared<ui::ListState>(100000, 20);
  auto* list = new ui::ListView(state);
  list->setFocusPolicy(Qt::StrongFocus);
  list->set_row_text([](std::size_t ix) { return QStringLiteral("对象 %1").arg(ix); });
  std::optional<std::size_t> current;
  std::set<std::size_t> selected;
  ui::ListView::RowAccess access;
  // The list asks these callbacks for its state, so each step below changes the variables first
  // and announces afterwards.
  access.current = [&] { return current; };
  access.selected = [&](std::size_t ix) { return selected.contains(ix); };
  list->set_row_access(access);
  layout->addWidget(list);
  show();
  list->setFocus();
  // Paints once before recording, so that the first view of the rows is already known and only the
  // later scroll counts as a change.
  list->repaint();

  AccessibleEventLog log;
  current = 4;
  list->announce_current_row();
  auto focus = log.of(QAccessible::Focus);
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0].name, "对象 4");

  selected = {4};
  // The same call reports an addition or a removal depending on what the selected callback says at
  // that moment: row 4 is in the set here and gone from it at the next call.
  list->announce_selection(4);
  auto added = log.of(QAccessible::SelectionAdd);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].name, "对象 4");
  ASSERT_EQ(log.of(QAccessible::StateChanged).size(), 1u);
  EXPECT_EQ(log.of(QAccessible::StateChanged)[0].name, "对象 4");
  selected.clear();
  list->announce_selection(4);
  EXPECT_EQ(log.of(QAccessible::SelectionRemove).size(), 1u);
  list->announce_selection();
  auto within = log.of(QAccessible::SelectionWithin);
  // The log has not been cleared since it was created, so the 3 covers all three
  // announce_selection calls, the one without a row included.
  ASSERT_EQ(within.size(), 3u);
  EXPECT_EQ(within[2].object, list);

  // Scrolling changes the rows in view: told once per change, at the paint.
  state->set_scroll_offset(2000);
  list->repaint();
  // The second paint finds the same rows in view and must add no event.
  list->repaint();
  auto visible = log.of(QAccessible::VisibleDataChanged);
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0].object, list);

  // A list without the focus moves no focus.
  list->clearFocus();
  // Cleared after the focus is given up, so that only the announcement for row 5 could leave a
  // focus event.
  log.clear();
  current = 5;
  list->announce_current_row();
  EXPECT_TRUE(log.of(QAccessible::Focus).empty());
}

TEST_F(Window, ToastIsAnnouncedScrollbarAndLabelsTellTheirChanges) {
  const auto t = theme::Theme::from_palette(theme::parse_palette(theme::DARK_PALETTE));
  auto state = std::make_shared<ui::ListState>(100000, 20);
  auto* list = new ui::ListView(state);
  auto* box = scrollbar::list_with_scrollbar(list, std::make_shared<scrollbar::ListScrollbarState>(), t.faint_foreground);
  auto* label = new text_fit::FittedText("旧名称.txt");
  layout->addWidget(box);
  layout->addWidget(label);
  show();
  // Gives the scrollbar a painted starting value before recording, which leaves the jump to 4000
  // as the single value change.
  box->repaint();

  AccessibleEventLog log;
  QWidget* toast = components::toast(components::ToastKind::Error, "上传失败", QString("503 SlowDown"), t, 1);
  ui::OverlayHost::of(&window)->show_toast(toast, std::chrono::seconds(5));
  auto alerts = log.of(QAccessible::Alert);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].object, toast);
  // The accessible name is the toast's title; the detail text "503 SlowDown" is not part of it.
  EXPECT_EQ(alerts[0].name, "上传失败");

  state->set_scroll_offset(4000);
  box->repaint();
  auto values = log.of(QAccessible::ValueChanged);
  ASSERT_EQ(values.size(), 1u);
  // The event must come from the strip inside the box, looked up by its object name, and not from
  // the box or the list.
  EXPECT_EQ(values[0].object, box->findChild<scrollbar::ScrollbarStrip*>("list-scrollbar"));
  EXPECT_EQ(values[0].value.toDouble(), 4000);

  log.clear();
  // The new text has to be told at once: neither a paint nor an event loop turn lies between the
  // change and the check.
  label->set_text("新名称.txt");
  auto names = log.of(QAccessible::NameChanged);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].object, label);
  EXPECT_EQ(names[0].name, "新名称.txt");
}

}  // namespace
}  // namespace orvo
