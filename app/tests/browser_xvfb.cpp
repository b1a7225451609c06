// The browser view as a real window on a virtual X server: a connection to
// a moto bucket opened through the workspace, with the real database,
// listed, sorted by each header, selected with keys and clicks, typed
// ahead, entered, switched to tiles; local files dropped on the list are
// uploaded, a row dropped on a folder is moved there. Screens in both
// palettes under build/ui-screens/browser/ for a person to look at.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/navigation.h"
#include "browser/view/hooks.h"
#include "browser/view/view.h"
#include "db/open.h"
#include "framework/list_view.h"
#include "support/browser_window.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/storage_client.h"
#include "workspace/render_state.h"

namespace orvo::browser::view {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> names_shown(const Browser& b) {
  std::vector<std::string> out;
  for (std::size_t p = 0; p < b.visible->size(); ++p) out.push_back(b.visible_row(p)->name());
  return out;
}

struct Window : test::BrowserWindow {
  Window() : BrowserWindow("browser") {}
  void click_row(const std::string& path, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(view->file_list(), Qt::LeftButton, mods, at(path));
    QTest::qWait(30);
  }
  void double_click_row(const std::string& path) {
    QTest::mouseDClick(view->file_list(), Qt::LeftButton, {}, at(path));
    QTest::qWait(30);
  }
  void drop(QPoint pos, const QMimeData* mime) {
    QWidget* list = view->file_list();
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(list, &enter);
    QDropEvent e(pos, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(list, &e);
    QTest::qWait(30);
  }
};

TEST(BrowserXvfb, ListSortSelectTypeEnterDropAndTiles) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const auto profiles = test::save_moto_profiles(1, "photos");
  const auto client = test::client_for(test::moto(), profiles[0].bucket);
  const std::string long_name =
      "quarterly-report-of-the-northern-region-with-every-appendix-table-chart-and-the-final-review-notes-of-the-board-"
      "2024.pdf";
  for (const auto& [key, bytes] : std::vector<std::pair<std::string, std::size_t>>{{"docs/a.txt", 3000},
                                                                                   {"docs/b.txt", 9000},
                                                                                   {"photos/2024/beach.jpg", 120000},
                                                                                   {"music/song.mp3", 5000},
                                                                                   {"readme.md", 1200},
                                                                                   {"recipes.txt", 300},
                                                                                   {"zeta.bin", 70000},
                                                                                   {long_name, 4000},
                                                                                   {"<b>x&amp;.txt", 10},
                                                                                   {"deep/a//b/c/leaf.txt", 5}}) {
    test::put_object(client, key, std::string(bytes, 'x'));
  }
  db::spawn_open();

  Window w;
  ASSERT_NO_FATAL_FAILURE(w.open_first_connection());
  Browser& b = w.b();
  EXPECT_EQ(names_shown(b).front(), "deep");  // folders first, by name

  // Sort by each header.
  auto click = [&](const char* id) {
    ASSERT_TRUE(w.find(id)) << id;
    w.click(w.find(id));
  };
  click("sort:2");  // 大小: largest first among the files
  EXPECT_EQ(b.sort_key, SortKey::Size);
  EXPECT_EQ(names_shown(b)[4], "zeta.bin");
  click("sort:1");
  EXPECT_EQ(b.sort_key, SortKey::Modified);
  EXPECT_FALSE(b.sort_ascending);
  click("sort:0");
  EXPECT_EQ(b.sort_key, SortKey::Name);
  EXPECT_TRUE(b.sort_ascending);

  // Keys and clicks select; typing selects by name.
  w.click_row("readme.md");
  EXPECT_EQ(b.selected_entries().size(), 1u);
  w.key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(b.selected_entries().size(), 2u);
  w.click_row(long_name, Qt::ControlModifier);
  EXPECT_EQ(b.selected_entries().size(), 3u);

  // The list in both palettes, with folder sizes of each kind and the
  // status bar while indexing.
  ui::update(b, [&](Browser& x) {
    std::vector<RowHandle> rows;
    for (std::size_t i = 0; i < x.rows->size(); ++i) {
      auto row = std::make_shared<Row>((*x.rows)[i]);
      if (row->path() == "docs/") row->size = InlineText<15>("11.7 KB");
      if (row->path() == "photos/") row->size = InlineText<15>("约 117.2 KB");
      if (row->path() == "music/") row->size = {};
      rows.push_back(std::move(row));
    }
    x.rows = std::make_shared<const RowList>(RowList::of(std::move(rows)));
    x.totals_pending = true;
    x.indexer->state.state = indexer::RunRunning{1234, 4, 0};
    data::apply_view(x);
    x.notify();
  });
  QTest::qWait(100);
  w.screens("list");

  QTest::mouseClick(w.view->file_list(), Qt::LeftButton, {}, QPoint(400, w.view->file_list()->height() - 4));
  w.view->setFocus();
  QTest::keyClicks(w.view, "re");
  QTest::qWait(30);
  ASSERT_EQ(b.selected_entries().size(), 1u);
  EXPECT_EQ(b.selected_entries()[0].path, "readme.md");

  // A row dragged onto a folder moves there once the prompt is answered;
  // local files dropped on the list upload into the shown folder.
  std::unique_ptr<QMimeData> dragged;
  const DragRunner installed_drag = drag_runner();
  drag_runner() = [&](QWidget*, QMimeData* mime, const QPixmap&) { dragged.reset(mime); };
  const QPoint from = w.at("readme.md");
  QTest::mousePress(w.view->file_list(), Qt::LeftButton, {}, from);
  QTest::mouseMove(w.view->file_list(), from + QPoint(40, 0));
  QTest::mouseRelease(w.view->file_list(), Qt::LeftButton, {}, from + QPoint(40, 0));
  drag_runner() = installed_drag;
  ASSERT_TRUE(dragged);
  w.drop(w.at("docs/"), dragged.get());
  QMessageBox* prompt = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    prompt = w.launched.window->findChild<QMessageBox*>("prompt");
    return prompt && prompt->isVisible();
  }));
  EXPECT_EQ(prompt->text(), "移动所选对象？");
  for (auto* answer : prompt->buttons()) {
    if (answer->text() == "继续") QTest::mouseClick(answer, Qt::LeftButton);
  }
  // A move copies first and deletes the source after: wait for both.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return test::read_object(client, "docs/readme.md") == std::string(1200, 'x') &&
               test::read_object(client, "readme.md") == "<missing>";
      },
      30000));
  // The prompt had the keyboard: back to the main window.
  w.launched.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.launched.window));

  const auto local = std::filesystem::temp_directory_path() / "browser-xvfb-drop";
  std::filesystem::create_directories(local);
  for (const char* name : {"one.txt", "two.txt"}) std::ofstream(local / name) << name;
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString((local / "one.txt").string())),
                 QUrl::fromLocalFile(QString::fromStdString((local / "two.txt").string()))});
  w.drop(QPoint(400, w.view->file_list()->height() - 4), &files);
  // The two uploads run side by side: either may end first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::read_object(client, "two.txt") == "two.txt"; }, 20000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return test::read_object(client, "one.txt") == "one.txt"; }, 20000));
  EXPECT_TRUE(w.find("transfers-strip")->isVisible());
  w.screens("transfers");
  click("icon-button-传输");
  EXPECT_FALSE(b.transfers_open);

  // The preview pane, drawn empty until it has content of its own.
  click("icon-button-检查器");
  EXPECT_TRUE(w.find("preview-pane")->isVisible());
  w.screens("preview-open");
  click("icon-button-检查器");

  // Enter a folder with a double click; tiles; an empty folder.
  w.double_click_row("docs/");
  ASSERT_NO_FATAL_FAILURE(w.listed("docs/"));
  EXPECT_EQ(names_shown(b), (std::vector<std::string>{"a.txt", "b.txt", "readme.md"}));
  w.key(Qt::Key_Backspace);
  ASSERT_NO_FATAL_FAILURE(w.listed(""));
  click("icon-button-平铺");
  EXPECT_EQ(b.view_mode, ViewMode::Tiles);
  w.click_row("recipes.txt");
  w.click_row(long_name, Qt::ControlModifier);
  w.screens("tiles");
  click("icon-button-列表");
  ui::update(b, [](Browser& x) { navigate_to(x, "photos/2024/none/", true); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !b.loading; }, 20000));
  QTest::qWait(50);
  EXPECT_TRUE(b.visible->empty());
  w.screens("empty-folder");

  // A deep folder whose path holds an empty name.
  ui::update(b, [](Browser& x) { navigate_to(x, "deep/a//b/c/", true); });
  ASSERT_NO_FATAL_FAILURE(w.listed("deep/a//b/c/"));
  ASSERT_TRUE(w.find("crumb:5"));
  w.screens("deep-breadcrumb");
  click("crumb:3");
  EXPECT_EQ(b.folder, "deep/a//");
}

}  // namespace
}  // namespace orvo::browser::view
