// The browser's prompts as real windows on a virtual X server: opened over
// the browser's window and answered with QTest (the delete prompt names what
// it deletes, Return and "取消" delete nothing and "删除" deletes; the rename
// and move prompts: "取消" and Escape move nothing, "继续" moves), drawn in
// the program's palette and wide enough for their sentences, their screens
// in both palettes saved under build/ui-screens/browser-prompts/ for a
// person to look at; and the path picker, choosing a file and a folder in
// one selection.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include "browser/browser.h"
#include "browser/operations.h"
#include "support/bucket_fixture.h"
#include "framework/path_picker.h"
#include "browser/operations_fixture.h"
#include "support/qt_app.h"
#include "support/test_env.h"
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

// A shown, exposed window for the prompts to open over.
std::unique_ptr<QWidget> shown_window() {
  auto window = std::make_unique<QWidget>();
  window->resize(900, 600);
  window->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  return window;
}

// `widget` saved in the dark and the light palette.
void save_both(QWidget* widget, const std::string& name) {
  for (bool light : {false, true}) {
    theme::set_light_theme(light);
    QTest::qWait(50);
    test::save_screen(widget, "browser-prompts", name + (light ? "-light" : "-dark"));
  }
}

QLabel* label_of(QMessageBox* box, const char* name) { return box->findChild<QLabel*>(name); }

// Drawn in the palette it opened in, and a sentence that fits the widest
// line on one line, not wrapped into a narrow column.
void expect_in_theme(QMessageBox* box) {
  const theme::Theme t = theme::current_theme();
  EXPECT_EQ(box->palette().color(QPalette::Window), t.background.to_qcolor());
  EXPECT_EQ(box->palette().color(QPalette::WindowText), t.foreground.to_qcolor());
  EXPECT_GE(box->width(), 300);
  for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
    QLabel* label = label_of(box, name);
    ASSERT_TRUE(label) << name;
    // Laid out at the label's width, each of its lines stays one line.
    const QFontMetrics metrics(label->font());
    const int lines = static_cast<int>(label->text().count('\n')) + 1;
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, label->contentsRect().width(), 10000),
                                               Qt::TextWordWrap, label->text());
    EXPECT_LT(wrapped.height(), (lines + 1) * metrics.lineSpacing()) << label->text().toStdString();
  }
}

QMessageBox* shown_prompt(QWidget& window);

// Opens a prompt in each palette with `open`, saves it, and closes it.
void save_each_palette(QWidget& window, const std::function<void()>& open, const std::string& name) {
  for (bool light : {false, true}) {
    theme::set_light_theme(light);
    open();
    QMessageBox* box = shown_prompt(window);
    ASSERT_TRUE(box);
    expect_in_theme(box);
    QTest::qWait(50);
    test::save_screen(box, "browser-prompts", name + (light ? "-light" : "-dark"));
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<QMessageBox*>("prompt"); }));
  }
  theme::set_light_theme(false);
}

QMessageBox* shown_prompt(QWidget& window) {
  QMessageBox* box = nullptr;
  EXPECT_TRUE(QTest::qWaitFor([&] {
    box = window.findChild<QMessageBox*>("prompt");
    return box && box->isVisible();
  }));
  return box;
}

TEST_F(BrowserPrompts, RenameAndMovePromptsAreAnsweredInARealWindow) {
  put("a/f.txt", "x");
  put("a/d/in.txt", "i");
  auto shown = shown_window();
  QWidget& window = *shown;
  auto b = Browser::create(direct, shared_text("t"), "ns");
  b->folder = "a/";
  auto ask = [&](bool rename) {
    ui::update(*b, [&](Browser& x) {
      if (rename) {
        operations::confirm_move(Work(x), {entry("a/f.txt")}, "a/g.txt", true, &window);
      } else {
        operations::drop_on_folder(Work(x), {entry("a/f.txt")}, "a/d/", &window);
      }
    });
    return shown_prompt(window);
  };
  for (bool rename : {true, false}) {
    QMessageBox* box = ask(rename);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), rename ? "确认重命名？" : "移动所选对象？");
    EXPECT_EQ(box->informativeText(), "先复制全部内容，再删除原对象。文件夹操作可在传输面板取消。");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    ASSERT_EQ(box->buttons().size(), 2);
    QTest::mouseClick(button(box, "取消"), Qt::LeftButton);
    QTest::qWait(300);
    box = ask(rename);
    ASSERT_TRUE(box);
    QTest::keyClick(box, Qt::Key_Escape);
    QTest::qWait(300);
    EXPECT_EQ(body("a/f.txt"), "x");
    save_each_palette(window, [&] { ask(rename); }, rename ? "rename" : "move");
  }
  QMessageBox* box = ask(false);
  ASSERT_TRUE(box);
  QTest::mouseClick(button(box, "继续"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return body("a/d/f.txt") == "x" && body("a/f.txt") == "<missing>"; }, 30000));
}

// Qt's own dialog, taught to return a file and a folder chosen together.
TEST_F(BrowserPrompts, PathPickerChoosesFilesAndFoldersAtOnce) {
  const auto local = test::fresh_dir("pick");
  std::filesystem::create_directories(local / "photos");
  { std::FILE* f = std::fopen((local / "c.txt").c_str(), "w"); std::fclose(f); }
  auto shown = shown_window();
  QWidget& window = *shown;
  bool answered = false;
  std::optional<ui::PickedPaths> got;
  ui::pick_paths(&window, ui::PathPickerOptions{true, true, true}).on_ready([&](std::optional<ui::PickedPaths> v) {
    got = std::move(v);
    answered = true;
  });
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    dialog = window.findChild<QFileDialog*>("path-picker");
    return dialog && dialog->isVisible();
  }));
  dialog->setDirectory(QString::fromStdString(local.string()));
  QTest::qWait(300);
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(name);
  name->setText("\"c.txt\" \"photos\"");
  save_both(dialog, "path-picker");
  auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
  ASSERT_TRUE(box);
  QTest::mouseClick(box->button(QDialogButtonBox::Open), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (ui::PickedPaths{local / "c.txt", local / "photos"}));
}

TEST_F(BrowserPrompts, DeletePromptIsAnsweredInARealWindow) {
  put("a/f.txt", "x");
  put("a/g.txt", "y");
  put("a/h.txt", "z");
  put("a/d/in.txt", "i");
  auto shown = shown_window();
  QWidget& window = *shown;
  auto b = Browser::create(direct, shared_text("t"), "ns");
  b->folder = "a/";

  auto ask = [&](std::vector<Entry> entries) {
    ui::update(*b, [&](Browser& x) { operations::confirm_delete(Work(x), std::move(entries), &window); });
  };
  auto open = [&] {
    ask({entry("a/f.txt")});
    return shown_prompt(window);
  };

  // What it deletes, named; the folder sentence only for a folder.
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    QString message;
    QString detail;
  };
  const Case cases[] = {
      {"delete-one", {"a/f.txt"}, "删除文件“f.txt”？", "此操作无法撤销。"},
      {"delete-three", {"a/f.txt", "a/g.txt", "a/h.txt"}, "删除所选的 3 个对象？",
       "“f.txt”、“g.txt”、“h.txt”\n此操作无法撤销。"},
      {"delete-folder", {"a/d/"}, "删除文件夹“d”？", "文件夹中的所有对象也会删除。此操作无法撤销。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> entries;
    for (const auto& p : c.paths) entries.push_back(entry(p));
    ask(entries);
    QMessageBox* box = shown_prompt(window);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), c.message);
    EXPECT_EQ(box->informativeText(), c.detail);
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<QMessageBox*>("prompt"); }));
    save_each_palette(window, [&] { ask(entries); }, c.name);
  }

  QMessageBox* box = open();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  ASSERT_EQ(box->buttons().size(), 2);
  // Return gives the safe answer: nothing is deleted.
  EXPECT_EQ(box->defaultButton(), button(box, "取消"));
  EXPECT_EQ(box->focusWidget(), button(box, "取消"));
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<QMessageBox*>("prompt"); }));
  QTest::qWait(500);
  EXPECT_EQ(body("a/f.txt"), "x");
  EXPECT_EQ(*b->status.text, std::string(kReady));

  box = open();
  ASSERT_TRUE(box);
  QTest::mouseClick(button(box, "取消"), Qt::LeftButton);
  QTest::qWait(500);
  EXPECT_EQ(body("a/f.txt"), "x");
  EXPECT_EQ(*b->status.text, std::string(kReady));

  box = open();
  ASSERT_TRUE(box);
  QTest::keyClick(box, Qt::Key_Escape);
  QTest::qWait(500);
  EXPECT_EQ(body("a/f.txt"), "x");

  box = open();
  ASSERT_TRUE(box);
  QTest::mouseClick(button(box, "删除"), Qt::LeftButton);
  // The notice, not the status line: a listing after the delete may set the
  // line back to its idle text before the wait looks.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return b->status.notice && b->status.notice->second && *b->status.notice->second == "操作完成"; }, 30000))
      << *b->status.text;
  EXPECT_EQ(body("a/f.txt"), "<missing>");
}

}  // namespace
}  // namespace orvo::browser
