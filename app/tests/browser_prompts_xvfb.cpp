// The delete prompt as a real window on a virtual X server: opened over the
// browser's window, answered with QTest, "取消" deleting nothing and "删除"
// deleting, its screens in both palettes saved under
// build/ui-screens/browser-prompts/ for a person to look at.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include "browser/browser.h"
#include "browser/operations.h"
#include "support/bucket_fixture.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "theme/theme.h"

namespace orvo::browser {
namespace {

QAbstractButton* button(QMessageBox* box, const QString& label) {
  for (auto* b : box->buttons()) {
    if (b->text() == label) return b;
  }
  return nullptr;
}

struct BrowserPrompts : test::BucketFixture {
  BrowserPrompts() { test::qt_app(); }
};

TEST_F(BrowserPrompts, DeletePromptIsAnsweredInARealWindow) {
  put("a/f.txt", "x");
  QWidget window;
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto b = Browser::create(direct, shared_text("t"), "ns");
  b->folder = "a/";

  auto open = [&] {
    ui::update(*b, [&](Browser& x) { operations::confirm_delete(x, {[] {
                                                                    Entry e;
                                                                    e.name = "f.txt";
                                                                    e.path = "a/f.txt";
                                                                    return e;
                                                                  }()},
                                                                  &window); });
    QMessageBox* box = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
      box = window.findChild<QMessageBox*>("prompt");
      return box && box->isVisible();
    }));
    return box;
  };

  QMessageBox* box = open();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), "删除所选对象？");
  EXPECT_EQ(box->informativeText(), "文件夹中的所有对象也会删除。此操作无法撤销。");
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  ASSERT_EQ(box->buttons().size(), 2);
  // The box is a window of its own, drawn in Qt's palette whichever the
  // program shows; both are kept so that a change there shows up here.
  for (bool light : {false, true}) {
    theme::set_light_theme(light);
    QTest::qWait(50);
    test::save_screen(box, "browser-prompts", std::string("delete") + (light ? "-light" : "-dark"));
  }
  QTest::mouseClick(button(box, "取消"), Qt::LeftButton);
  QTest::qWait(500);
  EXPECT_EQ(body("a/f.txt"), "x");
  EXPECT_EQ(*b->status_text, std::string(kReady));

  box = open();
  ASSERT_TRUE(box);
  QTest::keyClick(box, Qt::Key_Escape);
  QTest::qWait(500);
  EXPECT_EQ(body("a/f.txt"), "x");

  box = open();
  ASSERT_TRUE(box);
  QTest::mouseClick(button(box, "删除"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return *b->status_text != std::string(kReady); }, 30000));
  EXPECT_EQ(*b->status_text, "操作完成");
  EXPECT_EQ(body("a/f.txt"), "<missing>");
}

}  // namespace
}  // namespace orvo::browser
