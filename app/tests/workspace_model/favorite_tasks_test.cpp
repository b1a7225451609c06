// The favourites reload and removal tasks of a live workspace, against a
// real favorites.json.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QTest>

#include "db/open.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "workspace_model/favorite_tasks.h"

namespace orvo::workspace_model {
namespace {

namespace fs = std::filesystem;
using favorites::FavoriteList;

fs::path file() { return paths::config_file("favorites.json"); }

void write(const std::string& bytes) {
  ASSERT_TRUE(paths::create_config_dir_for(file()));
  ASSERT_TRUE(platform::replace_file(file(), bytes));
}

TEST(FavoriteTasks, ReloadAndRemoveReplaceTheListOrReportAndKeepIt) {
  test::qt_app();
  ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
  db::process_slot().set(std::nullopt);
  auto ws = Workspace::create();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
  int redraws = 0;
  auto watch = ws->observe([&] { ++redraws; });
  auto settle = [&](int expected) { return QTest::qWaitFor([&] { return redraws == expected; }, 10000); };

  // Every namespace of the file arrives.
  const FavoriteList two = {{"n", "a/", true}, {"m", "b.txt", false}};
  write(favorites::to_json(two));
  reload_favorites_task(ws);
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(ws->favorites, two);

  // A favourite already gone from the file: answered as the file stands,
  // and the file is left byte for byte.
  const std::string hand = R"([{"namespace":"n","path":"a/","is_dir":true}])";
  write(hand);
  remove_favorite_task(ws, {"m", "b.txt", false});
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(ws->favorites, (FavoriteList{{"n", "a/", true}}));
  EXPECT_EQ(*platform::read_file(file()), hand);

  // A file that cannot be parsed: the status says so, the list stays.
  write("[{\"namespace\":\"n\"}]");
  reload_favorites_task(ws);
  ASSERT_TRUE(settle(3));
  EXPECT_TRUE(ws->status->starts_with("读取收藏失败：reading favorites: ")) << *ws->status;
  EXPECT_EQ(ws->favorites, (FavoriteList{{"n", "a/", true}}));

  // A folder in place of the file: the removal fails and the list stays.
  fs::remove(file());
  fs::create_directory(file());
  remove_favorite_task(ws, {"n", "a/", true});
  ASSERT_TRUE(settle(4));
  EXPECT_TRUE(ws->status->starts_with("移除收藏失败：reading favorites")) << *ws->status;
  EXPECT_EQ(ws->favorites, (FavoriteList{{"n", "a/", true}}));

  // Closed before the answer: the answer is dropped.
  fs::remove(file());
  write(favorites::to_json(two));
  reload_favorites_task(ws);
  remove_favorite_task(ws, {"n", "a/", true});
  watch = {};
  ws.reset();
  QTest::qWait(300);
}

}  // namespace
}  // namespace orvo::workspace_model
