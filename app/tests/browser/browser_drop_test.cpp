// Drops on the browser view's real widgets over a moto bucket: which objects
// a drop of rows moves, and which folder local files dropped upload into.
// rclone reads the bucket back after each.

#include <gtest/gtest.h>

#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browser/navigation.h"
#include "browser/operations_fixture.h"
#include "browser/view/drag.h"
#include "browser/view/view.h"
#include "framework/list_view.h"
#include "framework/prompt.h"
#include "platform/files.h"
#include "preview/preview.h"

[[maybe_unused]] static const bool kPreviewInstalled = (orvo::preview::install(), true);

namespace orvo::browser::view {
namespace {

using Tree = std::set<std::string>;

struct Drop : OperationsFixture {
  ui::ScopedRecordedPrompts prompts;
  ui::Handle<Browser> b;
  std::unique_ptr<BrowserView> view;
  std::vector<std::unique_ptr<QMimeData>> drags;
  DragRunner installed_drag = drag_runner();
  std::filesystem::path local = test::fresh_dir("drop");

  Drop() {
    drag_runner() = [this](QWidget*, QMimeData* mime, const QPixmap&) { drags.emplace_back(mime); };
    b = browser(false, direct);
    b->layout.width = 1000;
    view = std::make_unique<BrowserView>(b);
    view->resize(1000, 600);
    view->show();
    view->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
  }
  ~Drop() override {
    view.reset();
    drag_runner() = installed_drag;
  }

  Tree tree() { return test::rclone_tree(srv, bucket); }
  // Waits until the bucket reads `expected` and the browser is done with
  // what it started (the refresh after a move or an upload included).
  void expect_tree(const Tree& expected) {
    EXPECT_TRUE(test::pump_until([&] { return tree() == expected; })) << testing::PrintToString(tree());
    EXPECT_TRUE(test::pump_until([&] { return !b->busy() && !b->listing.loading; }));
    QTest::qWait(20);
  }
  void show(const std::string& folder) {
    ui::update(*b, [&](Browser& x) { navigate_to(Navigator(x), folder, true); });
    ASSERT_TRUE(test::pump_until([&] { return b->folder == folder && !b->listing.loading && b->folder_model.rows; }));
    QTest::qWait(20);
  }
  QPoint at(const std::string& path) const {
    for (std::uint32_t r = 0; r < b->folder_model.rows->size(); ++r) {
      if ((*b->folder_model.rows)[r].path() != path) continue;
      const auto rect = view->element_rect("file:" + std::to_string(r));
      EXPECT_TRUE(rect) << path;
      return rect ? rect->center() : QPoint();
    }
    ADD_FAILURE() << "no row " << path;
    return {};
  }
  void click(const std::string& path, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(view->file_list(), Qt::LeftButton, mods, at(path));
    QTest::qWait(20);
  }
  // A drag started on `path` as the pointer starts one: press, move away.
  const QMimeData* drag_from(const std::string& path) {
    QWidget* list = view->file_list();
    const QPoint p = at(path);
    const QPoint away = p + QPoint(30, 0);
    QMouseEvent press(QEvent::MouseButtonPress, p, list->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(list, &press);
    QMouseEvent move(QEvent::MouseMove, away, list->mapToGlobal(away), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(list, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, away, list->mapToGlobal(away), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(list, &release);
    QTest::qWait(20);
    return drags.empty() ? nullptr : drags.back().get();
  }
  void drop(QWidget* target, QPoint pos, const QMimeData* mime) {
    ASSERT_TRUE(target && mime);
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDropEvent e(pos, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &e);
    QTest::qWait(20);
  }
  QWidget* crumb(int n) const { return view->findChild<QWidget*>(QStringLiteral("crumb:%1").arg(n)); }
  // Confirms the move the last drop asked about, the one prompt since the
  // last confirmed.
  std::size_t confirmed = 0;
  void confirm_move() {
    ASSERT_EQ(prompts.shown.size(), confirmed + 1);
    EXPECT_EQ(prompts.shown.back().request.message, "移动所选对象？");
    prompts.answer(0);
    ++confirmed;
  }
  // Files made under `local`, each holding its name, and the web
  // addresses among them that a drop must leave out.
  QMimeData* local_files(const std::vector<std::string>& names, const QList<QUrl>& web = {}) {
    auto* mime = new QMimeData;
    QList<QUrl> urls = web;
    for (const std::string& n : names) {
      EXPECT_TRUE(platform::replace_file(local / n, n));
      urls.push_back(QUrl::fromLocalFile(QString::fromStdString((local / n).string())));
    }
    mime->setUrls(urls);
    drags.emplace_back(mime);
    return mime;
  }
};

// Selected rows dropped on a folder row move there, those and no others;
// onto a file row, the list's background or their own folder nothing moves
// and nothing is asked. A crumb takes rows into its folder.
TEST_F(Drop, RowsMoveIntoTheFolderUnderTheDrop) {
  for (const char* key : {"s/f0", "s/f1", "s/f2", "s/f3", "s/d0/k", "s/d1/k"}) put(key, key);
  show("s/");
  click("s/f0");
  click("s/f2", Qt::ControlModifier);
  click("s/f3", Qt::ControlModifier);
  const QMimeData* three = drag_from("s/f2");
  ASSERT_TRUE(three);
  QWidget* list = view->file_list();
  drop(list, at("s/f1"), three);
  drop(list, QPoint(500, list->height() - 5), three);
  const QMimeData* folder = drag_from("s/d1/");
  drop(list, at("s/d1/"), folder);
  EXPECT_TRUE(prompts.shown.empty());
  const Tree seeded{"s/", "s/f0", "s/f1", "s/f2", "s/f3", "s/d0/", "s/d0/k", "s/d1/", "s/d1/k"};
  EXPECT_EQ(tree(), seeded);

  drop(list, at("s/d0/"), three);
  confirm_move();
  expect_tree({"s/", "s/f1", "s/d0/", "s/d0/f0", "s/d0/f2", "s/d0/f3", "s/d0/k", "s/d1/", "s/d1/k"});
  EXPECT_EQ(body("s/d0/f2"), "s/f2");

  // Inside s/d0/: f2 dragged alone onto the crumb of s/, then f3 onto the
  // root's crumb.
  show("s/d0/");
  ASSERT_TRUE(crumb(2));
  drop(crumb(1), QPoint(2, 2), drag_from("s/d0/f2"));
  confirm_move();
  expect_tree({"s/", "s/f1", "s/f2", "s/d0/", "s/d0/f0", "s/d0/f3", "s/d0/k", "s/d1/", "s/d1/k"});
  drop(crumb(0), QPoint(2, 2), drag_from("s/d0/f3"));
  confirm_move();
  expect_tree({"f3", "s/", "s/f1", "s/f2", "s/d0/", "s/d0/f0", "s/d0/k", "s/d1/", "s/d1/k"});
  // Its own folder's crumb takes nothing.
  drop(crumb(2), QPoint(2, 2), drag_from("s/d0/f0"));
  EXPECT_EQ(prompts.shown.size(), confirmed);
}

// Local files go into the folder under the drop: a folder row's, a crumb's,
// else (a file row, the background) the shown folder's; tiles the same.
TEST_F(Drop, LocalFilesUploadIntoTheFolderUnderTheDrop) {
  for (const char* key : {"s/f0", "s/d0/k", "s/d1/k"}) put(key, key);
  show("s/");
  QWidget* list = view->file_list();
  Tree expected{"s/", "s/f0", "s/d0/", "s/d0/k", "s/d1/", "s/d1/k"};
  drop(list, at("s/d1/"), local_files({"a.txt", "c d"}, {QUrl("https://example.com/b")}));
  expected.insert({"s/d1/a.txt", "s/d1/c d"});
  expect_tree(expected);
  EXPECT_EQ(body("s/d1/c d"), "c d");
  drop(list, at("s/f0"), local_files({"on-file"}));
  expected.insert("s/on-file");
  expect_tree(expected);
  drop(list, QPoint(500, list->height() - 5), local_files({"on-background"}));
  expected.insert("s/on-background");
  expect_tree(expected);
  drop(crumb(0), QPoint(2, 2), local_files({"on-root"}));
  expected.insert("on-root");
  expect_tree(expected);
  // Web addresses alone: no transfer starts.
  const std::size_t jobs = b->transfers->jobs().size();
  drop(list, at("s/d0/"), local_files({}, {QUrl("https://example.com/b")}));
  EXPECT_EQ(b->transfers->jobs().size(), jobs);

  QTest::mouseClick(view->findChild<QWidget*>("icon-button-平铺"), Qt::LeftButton);
  QTest::qWait(20);
  ASSERT_EQ(b->layout.mode, ViewMode::Tiles);
  drop(list = view->file_list(), at("s/d0/"), local_files({"in-tile"}));
  expected.insert("s/d0/in-tile");
  expect_tree(expected);
  EXPECT_TRUE(prompts.shown.empty());
}

}  // namespace
}  // namespace orvo::browser::view
