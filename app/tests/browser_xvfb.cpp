// The browser view as a real window on a virtual X server: a connection to
// a moto bucket opened through the workspace, with the real database,
// listed, sorted by each header, selected with keys and clicks, typed
// ahead, entered, switched to tiles; local files dropped on the list are
// uploaded, a row dropped on a folder is moved there. Screens in both
// palettes under build/ui-screens/browser/ for a person to look at. In a
// big folder: a search result double-clicked, a result opened from another
// folder, a new folder and a renamed file each selected and scrolled into
// view; Home, End and the page keys in 100,000 rows; the tiles read back
// over the accessibility bus.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QTest>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/navigation.h"
#include "browser/operations.h"
#include "browser/view/overlays.h"
#include "browser/view/search_panel.h"
#include "browser/view/view.h"
#include "db/open.h"
#include "framework/list_view.h"
#include "framework/prompt.h"
#include "indexing/indexer.h"
#include "shell/render_state.h"
#include "support/browser_window.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/storage_client.h"

namespace orvo::browser::view {
namespace {

using namespace std::chrono_literals;

// Qt joins the accessibility bus only when asked before the application starts.
const bool kAccessibilityAsked = (setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1), true);

// Starts the session's accessibility bus as a screen reader would and waits
// for Qt's bridge to join it: empty when it did, else why not.
std::string join_the_accessibility_bus() {
  QProcess start;
  start.start("/usr/bin/dbus-send", {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                     "org.a11y.Bus.GetAddress"});
  if (!start.waitForFinished(20000) || start.exitCode() != 0) {
    return "the accessibility bus did not start: " + start.readAllStandardError().toStdString();
  }
  if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 15000)) return "Qt did not join the accessibility bus";
  return {};
}

// Every list of the process `pid` as the accessibility bus shows it: a line
// per list, its children's names after "LIST", tab-separated. Read by an
// AT-SPI client in a process of its own, as a screen reader reads; this
// process keeps answering it meanwhile.
std::vector<std::vector<std::string>> lists_on_the_bus(qint64 pid) {
  static const char* const kReader = R"(
import sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
desktop = Atspi.get_desktop(0)
apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
app = next((a for a in apps if a is not None and a.get_process_id() == int(sys.argv[1])), None)
if app is None:
    sys.exit("the program is not on the accessibility bus")
def walk(node, depth):
    if node is None or depth > 40:
        return
    if node.get_role() == Atspi.Role.LIST:
        names = [node.get_child_at_index(i).get_name() for i in range(node.get_child_count())]
        print("\t".join(["LIST"] + names))
    for i in range(node.get_child_count()):
        walk(node.get_child_at_index(i), depth + 1)
walk(app, 0)
)";
  QProcess reader;
  QEventLoop loop;
  QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&reader, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  reader.start("/usr/bin/python3", {"-c", kReader, QString::number(pid)});
  // A loop of its own, not a polling wait: each of the reader's questions
  // is answered at once.
  loop.exec();
  EXPECT_EQ(reader.state(), QProcess::NotRunning);
  EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
  std::vector<std::vector<std::string>> lists;
  for (const QString& line : QString::fromUtf8(reader.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    QStringList parts = line.split('\t');
    if (parts.isEmpty() || parts.front() != "LIST") continue;
    parts.pop_front();
    std::vector<std::string> names;
    for (const QString& name : parts) names.push_back(name.toStdString());
    lists.push_back(std::move(names));
  }
  return lists;
}

std::vector<std::string> names_shown(const Browser& b) {
  std::vector<std::string> out;
  for (std::size_t p = 0; p < b.folder_model.visible->size(); ++p) out.push_back(b.visible_row(p)->name());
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
  std::vector<std::string> selected() const {
    std::vector<std::string> out;
    for (const auto& e : b().selected_entries()) out.push_back(e.path);
    return out;
  }
  // Whether the row of `path` is painted whole inside the list.
  bool shown_whole(const std::string& path) const {
    for (std::uint32_t r = 0; r < b().folder_model.rows->size(); ++r) {
      if ((*b().folder_model.rows)[r].path() != path) continue;
      const auto rect = view->element_rect("file:" + std::to_string(r));
      return rect && view->file_list()->rect().contains(*rect);
    }
    return false;
  }
  // The search box filled with `query`, its one result waited for.
  void search_one(const std::string& query) {
    click(find("icon-button-搜索"));
    ASSERT_TRUE(b().search.mode);
    ui::update(b(), [](Browser& x) { x.search.input->set_text(std::string_view()); });  // the last query stays
    QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(query));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b().search.running && b().search.match_count == 1; }, 20000))
        << b().search.match_count;
    QTest::qWait(50);
  }
  // Result 0's centre in the window's coordinates.
  QPoint first_result() const {
    search::SearchPanel* panel = view->overlays()->panel();
    const auto rect = panel ? panel->result_rect(0) : std::nullopt;
    EXPECT_TRUE(rect);
    return rect ? panel->results()->mapTo(launched.window, rect->center()) : QPoint();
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
  EXPECT_EQ(b.folder_model.sort_key, SortKey::Size);
  EXPECT_EQ(names_shown(b)[4], "zeta.bin");
  click("sort:1");
  EXPECT_EQ(b.folder_model.sort_key, SortKey::Modified);
  EXPECT_FALSE(b.folder_model.sort_ascending);
  click("sort:0");
  EXPECT_EQ(b.folder_model.sort_key, SortKey::Name);
  EXPECT_TRUE(b.folder_model.sort_ascending);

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
    for (std::size_t i = 0; i < x.folder_model.rows->size(); ++i) {
      auto row = std::make_shared<Row>((*x.folder_model.rows)[i]);
      if (row->path() == "docs/") row->size = InlineText<15>("11.7 KB");
      if (row->path() == "photos/") row->size = InlineText<15>("约 117.2 KB");
      if (row->path() == "music/") row->size = {};
      rows.push_back(std::move(row));
    }
    x.folder_model.rows = std::make_shared<const RowList>(RowList::of(std::move(rows)));
    x.folder_model.totals_pending = true;
    x.indexer->state.state = indexer::RunRunning{1234, 4, 0};
    data::apply_view(data::ListedRows(x));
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
  EXPECT_FALSE(b.layout.transfers_open);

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
  EXPECT_EQ(b.layout.mode, ViewMode::Tiles);
  w.click_row("recipes.txt");
  w.click_row(long_name, Qt::ControlModifier);
  w.screens("tiles");
  click("icon-button-列表");
  ui::update(b, [](Browser& x) { navigate_to(Navigator(x), "photos/2024/none/", true); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !b.listing.loading; }, 20000));
  QTest::qWait(50);
  EXPECT_TRUE(b.folder_model.visible->empty());
  w.screens("empty-folder");

  // A deep folder whose path holds an empty name.
  ui::update(b, [](Browser& x) { navigate_to(Navigator(x), "deep/a//b/c/", true); });
  ASSERT_NO_FATAL_FAILURE(w.listed("deep/a//b/c/"));
  ASSERT_TRUE(w.find("crumb:5"));
  w.screens("deep-breadcrumb");
  click("crumb:3");
  EXPECT_EQ(b.folder, "deep/a//");
}


TEST(BrowserXvfb, PlacesInABigFolderListKeysAndTilesOnTheBus) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ASSERT_EQ(join_the_accessibility_bus(), "");
  const auto profiles = test::save_moto_profiles(1, "places");
  const auto client = test::client_for(test::moto(), profiles[0].bucket);
  std::vector<std::string> keys;
  char name[32];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(name, sizeof name, "big/f-%06d.txt", i);
    keys.emplace_back(name);
  }
  for (int i = 0; i < 8; ++i) keys.push_back("tiles/d" + std::to_string(i) + "/x");
  ASSERT_EQ(test::write_keys(client, keys), "");
  db::spawn_open();

  Window w;
  ASSERT_NO_FATAL_FAILURE(w.open_first_connection());
  Browser& b = w.b();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return b.indexer && b.indexer->state.status_loaded &&
               std::holds_alternative<indexer::RunIdle>(b.indexer->state.state) && b.namespace_id;
      },
      60000));
  QWindow* window = w.launched.window->windowHandle();

  // A result double-clicked in its own folder: the first click opens it,
  // the second must not fall on the rows the panel uncovered.
  ui::update(b, [](Browser& x) { navigate_to(Navigator(x), "big/", true); });
  ASSERT_NO_FATAL_FAILURE(w.listed("big/"));
  ASSERT_NO_FATAL_FAILURE(w.search_one("f-002345"));
  QTest::mouseDClick(window, Qt::LeftButton, {}, w.first_result());
  QTest::qWait(100);
  EXPECT_FALSE(b.search.mode);
  EXPECT_EQ(w.selected(), std::vector<std::string>{"big/f-002345.txt"});
  EXPECT_TRUE(!b.preview.entry || b.preview.entry->path == "big/f-002345.txt") << b.preview.entry->path;
  EXPECT_TRUE(w.shown_whole("big/f-002345.txt"));
  w.screens("result-revealed");

  // A result of another folder, selected and shown once its rows arrive.
  ui::update(b, [](Browser& x) {
    x.listing.cache.clear();
    navigate_to(Navigator(x), "", true);
  });
  ASSERT_NO_FATAL_FAILURE(w.listed(""));
  ASSERT_NO_FATAL_FAILURE(w.search_one("f-001777"));
  QTest::mouseClick(window, Qt::LeftButton, {}, w.first_result());
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.folder == "big/" && !b.listing.loading; }, 20000));
  QTest::qWait(100);
  EXPECT_EQ(w.selected(), std::vector<std::string>{"big/f-001777.txt"});
  EXPECT_TRUE(w.shown_whole("big/f-001777.txt"));

  // A renamed file (to the end of the order) and a new folder (to its
  // top): each selected and shown when the listing brings its row.
  ui::ScopedRecordedPrompts prompts;
  auto edit_name = [&](const std::string& text) {
    ui::update(b, [&](Browser& x) {
      x.name_editor.input->set_text(std::string_view(text));
      operations::on_name_edit_event(operations::NameEditing(x), text_input::TextInputEvent::Changed,
                                     w.launched.window);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.name_editor.checking; }, 20000));
    ASSERT_FALSE(b.name_editor.error) << *b.name_editor.error;
    ui::update(b, [&](Browser& x) {
      operations::on_name_edit_event(operations::NameEditing(x), text_input::TextInputEvent::Submit, w.launched.window);
    });
  };
  w.key(Qt::Key_F2);
  ASSERT_TRUE(b.name_editor.edit);
  ASSERT_NO_FATAL_FAILURE(edit_name("g-renamed.txt"));
  ASSERT_EQ(prompts.shown.size(), 1u);
  prompts.answer(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.selected() == std::vector<std::string>{"big/g-renamed.txt"}; }, 30000))
      << (w.selected().empty() ? "none" : w.selected().front());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !b.listing.loading; }, 20000));
  QTest::qWait(100);
  EXPECT_TRUE(w.shown_whole("big/g-renamed.txt"));
  ui::update(b, [&](Browser& x) {
    operations::begin_rename(operations::NameEditing(x), NameEdit{NameEdit::NewFolder{"big/"}}, w.launched.window);
  });
  ASSERT_NO_FATAL_FAILURE(edit_name("新文件夹"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.selected() == std::vector<std::string>{"big/新文件夹/"}; }, 30000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !b.listing.loading; }, 20000));
  QTest::qWait(100);
  EXPECT_TRUE(w.shown_whole("big/新文件夹/"));

  // Home, End and the page keys in 100,000 rows.
  std::vector<Entry> many;
  many.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    std::snprintf(name, sizeof name, "n-%06d.txt", i);
    Entry e;
    e.name = name;
    e.path = std::string("big/") + name;
    e.size = 1;
    many.push_back(std::move(e));
  }
  ui::update(b, [&](Browser& x) {
    x.folder_model.rows = data::rows_from_cached(std::move(many));
    data::apply_view(data::ListedRows(x));
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.folder_model.visible->size() == 100000; }, 20000));
  w.view->setFocus();
  w.key(Qt::Key_End);
  EXPECT_EQ(b.selection_model.cursor, 99999u);
  EXPECT_EQ(w.selected(), std::vector<std::string>{"big/n-099999.txt"});
  EXPECT_TRUE(w.shown_whole("big/n-099999.txt"));
  w.screens("end-of-100000");
  EXPECT_TRUE(w.shown_whole("big/n-099999.txt"));  // a new palette keeps the place
  w.key(Qt::Key_Home);
  EXPECT_EQ(w.selected(), std::vector<std::string>{"big/n-000000.txt"});
  EXPECT_TRUE(w.shown_whole("big/n-000000.txt"));
  w.key(Qt::Key_PageDown);
  const std::size_t page = b.selection_model.cursor.value_or(0);
  EXPECT_GT(page, 5u);
  EXPECT_TRUE(w.shown_whole((*b.folder_model.rows)[(*b.folder_model.visible)[page]].path()));
  w.key(Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(b.selection_model.rows.size(), 100000 - page);
  w.key(Qt::Key_PageUp, Qt::ShiftModifier);
  EXPECT_EQ(b.selection_model.cursor, 99999u - page);
  EXPECT_TRUE(w.shown_whole((*b.folder_model.rows)[(*b.folder_model.visible)[99999 - page]].path()));

  // Eight folders in tiles: every tile on the accessibility bus.
  ui::update(b, [](Browser& x) { navigate_to(Navigator(x), "tiles/", true); });
  ASSERT_NO_FATAL_FAILURE(w.listed("tiles/"));
  w.click(w.find("icon-button-平铺"));
  ASSERT_EQ(b.layout.mode, ViewMode::Tiles);
  QTest::qWait(100);
  ASSERT_LT(w.view->layout().columns, 8u);
  const std::vector<std::string> folders{"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"};
  const auto lists = lists_on_the_bus(QCoreApplication::applicationPid());
  EXPECT_NE(std::find(lists.begin(), lists.end(), folders), lists.end()) << lists.size() << " lists";
  w.screens("tiles-eight-folders");
  w.click(w.find("icon-button-列表"));
}

}  // namespace
}  // namespace orvo::browser::view
