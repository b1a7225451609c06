// The workspace's answer to its browsers' events: the migration prefill as
// a table, the favourites reload and the wizard hook on a live workspace.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QTest>

#include "db/open.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "shell/browser_events.h"
#include "workspace_model/neighbours.h"
#include "workspace_model/workspace.h"

namespace orvo::shell {

using namespace workspace_model;  // the model the shell draws
namespace {

using Migrate = browser::BrowserEvent::MigrateRequested;

// The answer holds the connection's position in the list, not its id, and that position is capped
// by the number of profiles: id 33 sits at position 2, but with 2 profiles the expected source is
// 1.
TEST(MigrationPrefill, Table) {
  const std::vector<state::Connection> three = {{11, "a", 0}, {22, "b", 0}, {33, "c", 0}};
  struct Case {
    const char* label;
    Migrate event;
    std::uint64_t id;
    // A count of its own, so a row can have fewer profiles than the three connections, or none.
    std::size_t profiles;
    // Empty only when the id is not in the list; with no profiles there is still a prefill, just
    // without a source.
    std::optional<MigrationPrefill> want;
  };
  // With items, the folder is normalised ("/a" becomes "a/", "/" becomes "") and the non-empty
  // items are joined by newlines with none at the end. Without items, the folder text itself is
  // passed on unchanged, blanks included.
  const Case cases[] = {
      {"two objects under a/", {"a/", {"a/1.txt", "a/2.txt"}}, 11, 3,
       MigrationPrefill{0, "a/", "a/1.txt\na/2.txt", "a/"}},
      {"one folder row, sent as is", {"b/c/", {}}, 11, 3, MigrationPrefill{0, std::nullopt, "b/c/", ""}},
      {"a folder row is not normalised", {" /b/c ", {}}, 11, 3, MigrationPrefill{0, std::nullopt, " /b/c ", ""}},
      {"empty items are left out", {"/a", {"", "a/1.txt", "", "a/2.txt", ""}}, 11, 3,
       MigrationPrefill{0, "a/", "a/1.txt\na/2.txt", "a/"}},
      {"only empty items", {"a", {""}}, 11, 3, MigrationPrefill{0, "a/", "", "a/"}},
      {"objects at the root", {"/", {"x.txt"}}, 11, 3, MigrationPrefill{0, "", "x.txt", ""}},
      {"the second connection as source", {"a/", {"a/1.txt"}}, 22, 3,
       MigrationPrefill{1, "a/", "a/1.txt", "a/"}},
      {"fewer profiles than connections", {"", {}}, 33, 2, MigrationPrefill{1, std::nullopt, "", ""}},
      {"no profiles: the wizard's own source", {"a/", {}}, 22, 0, MigrationPrefill{std::nullopt, std::nullopt, "a/", ""}},
      {"a connection no longer saved", {"a/", {"a/1.txt"}}, 44, 3, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(migration_prefill(c.event, c.id, three, c.profiles), c.want) << c.label;
}

TEST(BrowserEvents, FavouritesReloadAndTheWizardHook) {
  test::qt_app();
  ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
  db::process_slot().set(std::nullopt);
  auto ws = Workspace::create();
  // The load runs on after create() returns, so the connections and profiles are set only once it
  // has ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
  ws->state.connections = {{7, "a", 0}, {8, "b", 0}};
  // Two profiles keep position 1 in range; with none the prefill would carry no source.
  ws->profiles.resize(2);

  std::vector<MigrationPrefill> opened;
  neighbours().open_migration_wizard = [&](Workspace&, const MigrationPrefill& p) { opened.push_back(p); };
  int redraws = 0;
  auto watch = ws->observe([&] { ++redraws; });

  // Id 9 belongs to neither connection, so there is no prefill: the hook is not called and no
  // redraw is asked for.
  ui::update(*ws, [](Workspace& w) { on_browser_event(w, 9, {Migrate{"a/", {"a/1.txt"}}}); });
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(redraws, 0);
  // Id 8 is the second connection, hence source 1 below.
  ui::update(*ws, [](Workspace& w) { on_browser_event(w, 8, {Migrate{"a/", {"a/1.txt"}}}); });
  EXPECT_EQ(opened, (std::vector<MigrationPrefill>{{1, "a/", "a/1.txt", "a/"}}));
  EXPECT_EQ(redraws, 1);

  // A browser changed favorites.json: the list is read again, every namespace.
  const favorites::FavoriteList two = {{"n", "a/", true}, {"m", "b.txt", false}};
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("favorites.json")));
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"), favorites::to_json(two)));
  // The list is read in the background, so the result is waited for.
  ui::update(*ws, [](Workspace& w) { on_browser_event(w, 8, {browser::BrowserEvent::FavoritesChanged{}}); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ws->favorites == two; }, 10000));
  // The hook outlives this test and refers to the local vector, so it must be cleared before
  // returning.
  neighbours().open_migration_wizard = nullptr;
}

}  // namespace
}  // namespace orvo::shell
