// The browser's search panel and overlays as a real window on a virtual X
// server: a moto bucket opened through the workspace with the real
// database and indexed; a search typed into the box, its status line read,
// the cursor moved with the keys, a file result opened; a result's menu
// running a command; the menus of a file, a folder, several entries, the
// background and the root crumb; the name editor and the properties card
// closed with Escape; the three toasts. Screens in both palettes under
// build/ui-screens/browser-overlays/ for a person to look at.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>

#include "browser/browser.h"
#include "browser/navigation.h"
#include "browser/search.h"
#include "browser/view/overlays.h"
#include "browser/view/search_panel.h"
#include "browser/view/view.h"
#include "db/open.h"
#include "framework/list_view.h"
#include "support/browser_window.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/storage_client.h"

namespace orvo::browser::view {
namespace {

struct Window : test::BrowserWindow {
  Window() : BrowserWindow("browser-overlays") {}
  search::SearchPanel* panel() const { return view->overlays()->panel(); }

  void press_row(const std::string& path, Qt::MouseButton button, Qt::KeyboardModifiers mods = {}) {
    if (button == Qt::RightButton) {
      QTest::mousePress(view->file_list(), button, mods, at(path));
      QTest::mouseRelease(view->file_list(), button, mods, at(path));
    } else {
      QTest::mouseClick(view->file_list(), button, mods, at(path));
    }
    QTest::qWait(50);
  }
  QString status() const { return find<QLabel>("search-status")->text(); }
  std::optional<std::size_t> result_of(const std::string& path) const {
    const auto& rows = b().search.results;
    for (std::size_t i = 0; rows && i < rows->size(); ++i) {
      if ((*rows)[i].path() == path) return i;
    }
    return std::nullopt;
  }
  QPoint result_at(std::size_t i) const {
    const auto rect = panel()->result_rect(i);
    EXPECT_TRUE(rect) << i;
    return rect ? rect->center() : QPoint();
  }
  bool menu_open() const {
    auto* layer = find("browser-menu-layer");
    return b().context_menu && layer && layer->isVisible();
  }
  void click_menu(const QString& label) {
    for (int i = 0;; ++i) {
      QWidget* row = find(QStringLiteral("browser-menu:%1").arg(i));
      ASSERT_TRUE(row && row->isVisible()) << label.toStdString();
      if (row->accessibleName() != label) continue;
      click(row);
      return;
    }
  }
  // Escape from wherever the keyboard is.
  void escape() {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : view, Qt::Key_Escape);
    QTest::qWait(50);
  }
  void close_menu() {
    QTest::mouseClick(find("browser-menu-layer"), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::qWait(50);
  }
};

TEST(BrowserOverlaysXvfb, SearchMenusCardsAndToasts) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const auto profiles = test::save_moto_profiles(1, "overlays");
  const auto client = test::client_for(test::moto(), profiles[0].bucket);
  for (const char* key : {"docs/report-2024.pdf", "docs/old-reports/q1.txt", "docs/notes.txt", "docs/Report final.txt",
                          "archive/reporting/summary.csv", "报告/年度report.md", "<b>report&amp;.txt", "readme.md",
                          "photos/beach.jpg"}) {
    test::put_object(client, key, "x");
  }
  db::spawn_open();

  Window w;
  ASSERT_NO_FATAL_FAILURE(w.open_first_connection());
  Browser& b = w.b();
  // Indexed to the end, so that the search finds every name.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return b.indexer && b.indexer->state.status_loaded &&
               std::holds_alternative<indexer::RunIdle>(b.indexer->state.state) && b.namespace_id;
      },
      30000));

  // Search the whole bucket from docs/, typed into the box.
  ui::update(b, [](Browser& x) { navigate_to(Navigator(x), "docs/", true); });
  ASSERT_NO_FATAL_FAILURE(w.listed("docs/"));
  w.click(w.find("icon-button-搜索"));
  ASSERT_TRUE(w.panel() && w.panel()->isVisible());
  QTest::keyClicks(QApplication::focusWidget(), "report");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !b.search.running && b.search.match_count == 6; }, 20000))
      << b.search.match_count << " " << w.status().toStdString();
  EXPECT_EQ(w.status(), "整个桶 · 6 个结果 · 索引完整");
  w.screens("search-bucket-complete");

  w.key(Qt::Key_Down);
  w.key(Qt::Key_Down);
  EXPECT_EQ(b.search.cursor, 1u);
  w.key(Qt::Key_Up);
  w.key(Qt::Key_Up);
  EXPECT_EQ(b.search.cursor, 0u);

  // The current folder: docs/ and below.
  w.click(w.find("icon-button-搜索范围"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !b.search.running && b.search.match_count == 3; }, 20000)) << b.search.match_count;
  EXPECT_EQ(w.status(), "当前目录 · 3 个结果 · 索引完整");
  // The click left the keyboard in the box.
  EXPECT_TRUE(w.find("search-box")->isAncestorOf(QApplication::focusWidget()) ||
              QApplication::focusWidget() == w.find("search-box"));
  // A run in progress on an index still being built, held for the picture.
  ui::update(b, [](Browser& x) {
    x.search.running = true;
    x.indexer->state.status_loaded = false;
    x.notify();
  });
  EXPECT_EQ(w.status(), "当前目录 · 3 个结果 · 搜索中… · 索引部分 / 建立中");
  w.screens("search-folder-searching");
  ui::update(b, [](Browser& x) {
    x.search.running = false;
    x.indexer->state.status_loaded = true;
    x.notify();
  });

  // A right press on a result opens its menu; "复制路径" runs on it.
  const auto pdf = w.result_of("docs/report-2024.pdf");
  ASSERT_TRUE(pdf);
  QTest::mousePress(w.panel()->results(), Qt::RightButton, {}, w.result_at(*pdf));
  QTest::mouseRelease(w.panel()->results(), Qt::RightButton, {}, w.result_at(*pdf));
  QTest::qWait(50);
  ASSERT_TRUE(w.menu_open());
  EXPECT_TRUE(b.search.mode);
  w.screens("menu-of-a-result");
  w.click_menu("复制路径");
  EXPECT_FALSE(b.context_menu);
  EXPECT_EQ(QApplication::clipboard()->text(), "docs/report-2024.pdf");

  // A file result opens its folder with the file selected.
  w.click(w.panel()->results(), Qt::LeftButton, w.result_at(*w.result_of("docs/Report final.txt")));
  EXPECT_FALSE(b.search.mode);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto selected = b.selected_entries();
        return b.folder == "docs/" && selected.size() == 1 && selected[0].path == "docs/Report final.txt";
      },
      20000));

  // The menus of a file, a folder, several entries, the background and
  // the root crumb.
  w.press_row("docs/notes.txt", Qt::RightButton);
  ASSERT_TRUE(w.menu_open());
  w.screens("menu-file");
  w.close_menu();
  EXPECT_FALSE(b.context_menu);
  w.press_row("docs/old-reports/", Qt::RightButton);
  ASSERT_TRUE(w.menu_open());
  w.screens("menu-folder");
  w.escape();
  EXPECT_FALSE(b.context_menu);
  w.press_row("docs/notes.txt", Qt::LeftButton);
  w.press_row("docs/report-2024.pdf", Qt::LeftButton, Qt::ControlModifier);
  w.press_row("docs/notes.txt", Qt::RightButton);
  ASSERT_TRUE(w.menu_open());
  EXPECT_EQ(b.context_menu->entries.size(), 2u);
  w.screens("menu-several");
  w.close_menu();
  QTest::mousePress(w.view->file_list(), Qt::RightButton, {}, QPoint(400, w.view->file_list()->height() - 4));
  QTest::qWait(50);
  ASSERT_TRUE(w.menu_open());
  w.screens("menu-background");
  w.close_menu();
  QTest::mousePress(w.find("crumb:0"), Qt::RightButton, {}, QPoint(8, 8));
  QTest::qWait(50);
  ASSERT_TRUE(w.menu_open());
  w.screens("menu-root-crumb");
  w.close_menu();

  // The name editor: a folder that exists, then the check running.
  w.click(w.find("icon-button-新建文件夹"));
  ASSERT_TRUE(w.find("name-editor-layer") && w.find("name-editor-layer")->isVisible());
  QTest::keyClicks(QApplication::focusWidget(), "old-reports");
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.name_editor.error && *b.name_editor.error == "目标名称已存在"; }, 20000));
  EXPECT_EQ(w.find<QLabel>("name-editor-title")->text(), "新建文件夹");
  EXPECT_EQ(w.find<QLabel>("name-editor-message")->text(), "目标名称已存在");
  w.screens("name-editor-exists");
  ui::update(b, [](Browser& x) {
    x.name_editor.error = nullptr;
    x.name_editor.checking = true;
    x.notify();
  });
  // The editor may be drawn again on a later turn of the loop: wait for it.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return w.find<QLabel>("name-editor-message")->text() == QString::fromUtf8("检查目标名称…"); }, 5000))
      << w.find<QLabel>("name-editor-message")->text().toStdString();
  w.screens("name-editor-checking");
  w.escape();
  EXPECT_FALSE(b.name_editor.edit);

  // The properties of a file and of a folder, each closed with Escape.
  w.press_row("docs/report-2024.pdf", Qt::LeftButton);
  w.press_row("docs/report-2024.pdf", Qt::RightButton);
  w.click_menu("属性");
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.properties_panel.text && b.properties_panel.text->find("ETag") != std::string::npos; },
                              20000));
  EXPECT_EQ(w.find<QLabel>("properties-title")->text(), "属性");
  w.screens("properties-file");
  w.escape();
  EXPECT_FALSE(b.properties_panel.text);
  w.press_row("docs/old-reports/", Qt::RightButton);
  w.click_menu("属性");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return b.properties_panel.text && b.properties_panel.text->find("正在读取") == std::string::npos; }, 20000));
  w.screens("properties-folder");
  w.escape();
  EXPECT_FALSE(b.properties_panel.text);

  // The three toasts.
  const std::pair<StatusKind, const char*> toasts[] = {
      {StatusKind::Info, "操作完成"},
      {StatusKind::Warning, "索引失败，稍后重试：connection reset"},
      {StatusKind::Error, "操作失败：<Error>&amp; AccessDenied: the bucket refused the write"}};
  for (const auto& [kind, text] : toasts) {
    ui::update(b, [&](Browser& x) { x.set_status(shared_text(text), kind); });
    ASSERT_TRUE(w.find("browser-toast") && w.find("browser-toast")->isVisible());
    w.screens(std::string("toast-") + (kind == StatusKind::Info ? "info" : kind == StatusKind::Warning ? "warning" : "error"));
  }
}

}  // namespace
}  // namespace orvo::browser::view
