// The workspace right after construction, its start-up load as the UI thread
// sees it, and the sidebar filter's events.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QTest>

#include "db/open.h"
#include "paths/paths.h"
#include "profiles/profiles.h"
#include "support/qt_app.h"
#include "support/sample_profile.h"
#include "support/test_env.h"
#include "workspace_model/workspace.h"

namespace orvo::workspace_model {
namespace {

using namespace std::chrono_literals;

// The process's database slot is set once: this program's one test opens it
// (as "no database") part way through, so the first loads are still waiting.
TEST(Workspace, ConstructionLoadAndFilter) {
  test::qt_app();
  ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
  ASSERT_TRUE(profiles::save_profiles({test::sample_profile("one"), test::sample_profile("two")}));
  {
    state::State saved;
    saved.collapsed = true;
    ASSERT_TRUE(paths::create_config_dir_for(paths::config_file(state::kFileName)));
    std::ofstream(paths::config_file(state::kFileName)) << state::to_json(saved);
  }

  auto ws = Workspace::create();
  auto dropped = Workspace::create();
  QTest::qWait(100);
  EXPECT_TRUE(ws->loading) << "the load waits for the database";
  EXPECT_TRUE(ws->profiles.empty());
  EXPECT_TRUE(ws->state.connections.empty());
  EXPECT_EQ(*ws->status, "就绪");
  EXPECT_EQ(*ws->sidebar.filter_input->placeholder, "全部连接");
  EXPECT_EQ(ws->sidebar.filter_input->key_context, "TextInput");
  EXPECT_EQ(ws->sidebar.filter_input->style.font_size, 12);
  EXPECT_EQ(ws->sidebar.filter_input->style.line_height, 16);
  EXPECT_FALSE(ws->selection);
  EXPECT_FALSE(ws->saving);
  EXPECT_FALSE(ws->dialog);
  EXPECT_TRUE(ws->persist);

  int redraws = 0;
  auto watch = ws->observe([&] { ++redraws; });
  std::weak_ptr<Workspace> gone = dropped;
  dropped.reset();  // closed while its load runs: the load must never touch it
  EXPECT_TRUE(gone.expired());

  db::process_slot().set(std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
  QTest::qWait(50);  // the dropped workspace's load ends too, and finds nothing to apply
  ASSERT_EQ(ws->profiles.size(), 2u);
  EXPECT_TRUE(ws->state.collapsed);
  EXPECT_EQ(ws->state.connections.size(), 2u);
  EXPECT_EQ(ws->state.next_id, 2u);
  EXPECT_EQ(*ws->status, "就绪");
  EXPECT_GE(redraws, 1);

  // The filter: Changed copies the text, Submit changes nothing, Cancel empties both.
  redraws = 0;
  ws->sidebar.filter_input->replace_range(0, 0, "Tw", false, false);
  QTest::qWait(1);
  EXPECT_EQ(ws->sidebar.filter_text, "Tw");
  EXPECT_EQ(redraws, 1);
  ws->sidebar.filter_input->submit();
  QTest::qWait(1);
  EXPECT_EQ(ws->sidebar.filter_text, "Tw");
  EXPECT_EQ(ws->sidebar.filter_input->text(), "Tw");
  EXPECT_EQ(redraws, 2);
  ws->sidebar.filter_input->cancel();
  QTest::qWait(1);
  EXPECT_EQ(ws->sidebar.filter_text, "");
  EXPECT_EQ(ws->sidebar.filter_input->text(), "");
  EXPECT_EQ(redraws, 3);

}

}  // namespace
}  // namespace orvo::workspace_model
