// The confirmation prompt: the real message box opened window-modal without
// a nested event loop, answering through its reply; and the recorded
// prompts that tests install in its place.

#include <gtest/gtest.h>

#include <optional>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

#include "framework/prompt.h"
#include "framework/task.h"
#include "theme/theme.h"
#include "support/qt_app.h"

namespace orvo::ui {
namespace {

// Needs its own arrived flag because an empty index is a real answer: it is what dismissing the
// box gives.
struct Answer {
  bool arrived = false;
  std::optional<std::size_t> index;
};

// Waits until the box both exists and is visible. ASSERT macros need a function returning void, so
// a timeout is recorded with EXPECT here and callers check the pointer themselves.
QMessageBox* open_box(QWidget& window) {
  QMessageBox* box = nullptr;
  EXPECT_TRUE(QTest::qWaitFor([&] { return (box = window.findChild<QMessageBox*>("prompt")) && box->isVisible(); }));
  return box;
}

TEST(Prompt, TheMessageBoxAnswersTheChosenIndexOrNothing) {
  test::qt_app();
  QWidget window;
  window.resize(600, 400);
  window.show();

  enum class How { First, Second, Escape, Close };
  struct Case {
    How how;
    std::optional<std::size_t> expected;
  };
  // The expected value is the position in the answer list given to prompt: 0 for the first, 1 for
  // the second, and nothing for Escape or closing the box.
  const Case cases[] = {{How::First, 0}, {How::Second, 1}, {How::Escape, std::nullopt}, {How::Close, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    // Declared before the task, so it is destroyed after it. The callback holds a reference to it.
    Answer answer;
    auto reply = prompt(&window, PromptLevel::Warning, "删除连接？", "detail text", {"删除", "取消"});
    // No nested loop: the call is back before anyone answered.
    auto task = await_reply(&window, std::move(reply), [&](QWidget&, std::optional<std::size_t> v) {
      answer.arrived = true;
      answer.index = v;
    });
    QMessageBox* box = open_box(window);
    ASSERT_TRUE(box);
    EXPECT_FALSE(answer.arrived);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->text(), "删除连接？");
    EXPECT_EQ(box->informativeText(), "detail text");
    const auto buttons = box->buttons();
    ASSERT_EQ(buttons.size(), 2);
    // Shown in the given order, left to right.
    QAbstractButton* by_text[2] = {nullptr, nullptr};
    // Sorted by label because the order of buttons() need not be the order on screen. The x
    // positions below are what prove the layout.
    for (auto* b : buttons) by_text[b->text() == "取消" ? 1 : 0] = b;
    ASSERT_TRUE(by_text[0] && by_text[1]);
    EXPECT_LT(by_text[0]->mapTo(box, QPoint()).x(), by_text[1]->mapTo(box, QPoint()).x());
    switch (c.how) {
      case How::First:
        QTest::mouseClick(by_text[0], Qt::LeftButton);
        break;
      case How::Second:
        QTest::mouseClick(by_text[1], Qt::LeftButton);
        break;
      case How::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
      case How::Close:
        box->close();
        break;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.arrived; }));
    EXPECT_EQ(answer.index, c.expected);
    // The box has to be gone before the next round, or open_box could find the old one under the
    // same object name.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.findChild<QMessageBox*>("prompt"); }));
  }
}

// Return gives the named default answer, or the first when none is named;
// the box takes the program's colours of the moment it opens.
TEST(Prompt, ReturnGivesTheDefaultAnswerInTheProgramsColours) {
  test::qt_app();
  QWidget window;
  window.resize(600, 400);
  window.show();
  // One round names the second answer as default and the other names none, each in both themes.
  const std::optional<std::size_t> defaults[] = {1, std::nullopt};
  for (bool light : {false, true}) {
    // Has to come before prompt, since the box takes its colours when it opens.
    theme::set_light_theme(light);
    for (const auto& given : defaults) {
      Answer answer;
      auto task = await_reply(&window, prompt(&window, PromptLevel::Warning, "删除？", "d", {"删除", "取消"}, given),
                              [&](QWidget&, std::optional<std::size_t> v) {
                                answer.arrived = true;
                                answer.index = v;
                              });
      QMessageBox* box = open_box(window);
      ASSERT_TRUE(box);
      const theme::Theme t = theme::current_theme();
      EXPECT_EQ(box->palette().color(QPalette::Window), t.background.to_qcolor());
      EXPECT_EQ(box->palette().color(QPalette::ButtonText), t.foreground.to_qcolor());
      QTest::keyClick(box, Qt::Key_Return);
      ASSERT_TRUE(QTest::qWaitFor([&] { return answer.arrived; }));
      // A default of 1 expects 1, and no default expects 0, the first answer.
      EXPECT_EQ(answer.index, given.value_or(0));
      EXPECT_TRUE(QTest::qWaitFor([&] { return !window.findChild<QMessageBox*>("prompt"); }));
    }
  }
  // The theme setting outlives this test, so the dark theme is put back for the tests that follow.
  theme::set_light_theme(false);
}

TEST(Prompt, RecordedPromptsStandInAndAnswerInOrder) {
  test::qt_app();
  QWidget window;
  // While this object lives, prompt records its requests here and opens no box, so the window need
  // not be shown.
  ScopedRecordedPrompts fake;
  std::vector<std::optional<std::size_t>> got;
  // Keeps both tasks alive together, so two prompts are pending at once. It is declared after got,
  // which the callbacks write to, and so is destroyed first.
  std::vector<UiTask> tasks;
  for (int i = 0; i < 2; ++i) {
    tasks.push_back(await_reply(&window, prompt(&window, PromptLevel::Info, "m", "d", {"a", "b", "c"}),
                                [&](QWidget&, std::optional<std::size_t> v) { got.push_back(v); }));
  }
  ASSERT_EQ(fake.shown.size(), 2u);
  EXPECT_EQ(fake.shown[0].window, &window);
  EXPECT_EQ(fake.shown[0].request.answers, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(window.findChild<QMessageBox*>());
  // Answers the oldest pending prompt with index 2. The close that follows falls to the second
  // prompt, which gets no index.
  fake.answer(2);
  fake.close();
  // The answers reach the callbacks through the event loop, so wait for both before checking their
  // order.
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() == 2; }));
  EXPECT_EQ(got[0], 2u);
  EXPECT_EQ(got[1], std::nullopt);
}

}  // namespace
}  // namespace orvo::ui
