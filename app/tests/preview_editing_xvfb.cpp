// Editing, saving and sharing a preview in the real window on a virtual X
// server: a browser of a moto bucket with the real database; 编辑, typing,
// 保存, a conflict raised by rclone, the save-as box, the real prompt after
// 关闭, and the share menu. Screens in both palettes under
// build/ui-screens/preview-editing/ for a person to look at.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTest>

#include "browser/browser.h"
#include "preview/unsaved.h"
#include "browser/view/view.h"
#include "code_editor/code_editor.h"
#include "text_input/text_input.h"
#include "db/open.h"
#include "framework/list_view.h"
#include "support/browser_window.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/storage_client.h"
#include "theme/theme.h"

namespace orvo::browser::view {
namespace {

struct Window : test::BrowserWindow {
  Window() : BrowserWindow("preview-editing") {}
  QWidget* panel() const { return find("preview-panel"); }
  // The control `label` of the panel, inside `within` when given.
  QWidget* control(const QString& label, const char* within = nullptr) const {
    QWidget* root = within ? find(within) : panel();
    return root ? root->findChild<QWidget*>(label) : nullptr;
  }
  void press(const QString& label, const char* within = nullptr) {
    QWidget* c = control(label, within);
    ASSERT_TRUE(c) << label.toStdString();
    // Icon buttons sit inside their labelled box.
    if (auto* icon = c->findChild<QWidget*>("icon-button-" + label)) c = icon;
    click(c);
  }
  void double_click_row(const std::string& path) {
    QTest::mouseDClick(view->file_list(), Qt::LeftButton, {}, at(path));
    QTest::qWait(30);
  }
  void type_in_editor(const QString& text) {
    QWidget* editor = find("preview-code-editor");
    ASSERT_TRUE(editor);
    click(editor);
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    QTest::qWait(30);
  }
  // The notice the user sees: the status line itself goes back to its
  // idle text as soon as the listing that follows a save has come in.
  std::string status() const {
    const auto& n = b().status.notice;
    return n && n->second ? *n->second : *b().status.text;
  }
};

TEST(PreviewEditingXvfb, EditSaveConflictSaveAsPromptAndShare) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const auto profiles = test::save_moto_profiles(1, "notes");
  const std::string bucket = profiles[0].bucket;
  const auto client = test::client_for(test::moto(), bucket);
  test::put_object(client, "todo.txt", "buy milk\n");
  test::put_object(client, "other.txt", "other\n");
  db::spawn_open();

  Window w;
  ASSERT_NO_FATAL_FAILURE(w.open_first_connection());
  Browser& b = w.b();
  const auto& p = b.preview;

  // Open the file and edit it: the unsaved-edits dot shows.
  ASSERT_NO_FATAL_FAILURE(w.double_click_row("todo.txt"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.layout.inspector_open && !p.loading && p.loaded_text == "buy milk\n"; }, 20000));
  ASSERT_NO_FATAL_FAILURE(w.press("编辑"));
  EXPECT_TRUE(p.editing);
  ASSERT_NO_FATAL_FAILURE(w.type_in_editor("and eggs"));
  EXPECT_EQ(p.editor->text(), "buy milk\nand eggs");
  EXPECT_TRUE(preview::load::has_unsaved_edits(p));
  w.settle();
  EXPECT_TRUE(w.find("preview-unsaved"));
  w.screens("unsaved-dot");

  // 保存 writes it.
  ASSERT_NO_FATAL_FAILURE(w.press("保存"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.status() == "已保存"; }, 20000)) << w.status();
  EXPECT_EQ(test::read_object(client, "todo.txt"), "buy milk\nand eggs");
  w.settle();
  EXPECT_FALSE(w.find("preview-unsaved"));

  // Another client changes it: the next save raises the conflict bar.
  auto other = test::run({"rclone", "rcat", "t:" + bucket + "/todo.txt"}, test::rclone_env(test::moto()),
                         "changed elsewhere\n");
  ASSERT_EQ(other.exit_code, 0) << other.err;
  ASSERT_NO_FATAL_FAILURE(w.type_in_editor(" and bread"));
  ASSERT_NO_FATAL_FAILURE(w.press("保存"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.conflict; }, 20000));
  w.settle();
  ASSERT_TRUE(w.find("preview-conflict") && w.find("preview-conflict")->isVisible());
  EXPECT_EQ(test::read_object(client, "todo.txt"), "changed elsewhere\n");

  // 另存为… opens the box with the focus in it; a name typed there is
  // where the copy goes, beside the file.
  ASSERT_NO_FATAL_FAILURE(w.press("另存为…", "preview-conflict"));
  w.settle();
  QWidget* box = w.find("preview-save-as");
  ASSERT_TRUE(box && box->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == box; }, 5000));
  QTest::keyClicks(box, "todo copy.txt");
  QTest::qWait(30);
  w.screens("conflict-save-as");
  // Redrawn in both palettes, the box still has its text and the focus.
  EXPECT_EQ(QApplication::focusWidget(), box);
  EXPECT_EQ(p.save_as_input->text(), "todo copy.txt");
  EXPECT_TRUE(w.control("保存副本", "preview-save-as-row"));
  // Enter in the box saves as 保存副本 does.
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return test::read_object(client, "todo copy.txt") == "buy milk\nand eggs and bread"; }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !p.conflict && !p.save_as_open; }, 20000));

  // With unsaved edits 关闭 asks in a real prompt; 不保存 closes the pane.
  ASSERT_NO_FATAL_FAILURE(w.type_in_editor("!"));
  ASSERT_NO_FATAL_FAILURE(w.press("关闭"));
  QMessageBox* prompt = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    prompt = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return prompt && prompt->isVisible();
  }, 5000));
  EXPECT_EQ(prompt->text(), "保存对文件的修改？");
  EXPECT_EQ(prompt->icon(), QMessageBox::Warning);
  ASSERT_EQ(prompt->buttons().size(), 3);
  for (bool light : {false, true}) {
    theme::set_light_theme(light);
    QTest::qWait(50);
    test::save_screen(prompt, "preview-editing", std::string("prompt") + (light ? "-light" : "-dark"));
  }
  QAbstractButton* dont_save = nullptr;
  for (auto* button : prompt->buttons()) {
    if (button->text() == "不保存") dont_save = button;
  }
  ASSERT_TRUE(dont_save);
  QTest::mouseClick(dont_save, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !b.layout.inspector_open; }, 5000));
  EXPECT_FALSE(p.editing);

  // The share menu: 1小时 puts an hour-long address on the clipboard.
  ASSERT_NO_FATAL_FAILURE(w.double_click_row("other.txt"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.layout.inspector_open && !p.loading && p.loaded_text == "other\n"; }, 20000));
  ASSERT_NO_FATAL_FAILURE(w.press("分享"));
  EXPECT_TRUE(p.share_menu_open);
  w.settle();
  ASSERT_TRUE(w.find("preview-share-menu") && w.find("preview-share-menu")->isVisible());
  w.screens("share-menu");
  ASSERT_NO_FATAL_FAILURE(w.press("1小时", "preview-share-menu"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.status() == "链接已复制"; }, 20000));
  EXPECT_FALSE(p.share_menu_open);
  EXPECT_NE(QGuiApplication::clipboard()->text().toStdString().find("X-Amz-Expires=3600&"), std::string::npos);
}

}  // namespace
}  // namespace orvo::browser::view
