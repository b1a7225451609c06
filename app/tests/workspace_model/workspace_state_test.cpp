// A broken state file found at start-up: reported, moved aside, and the
// profiles still arrive. A program of its own: the other workspace tests
// drop a workspace whose load still runs, and that load, late on a busy
// machine, would find the broken file first.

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

TEST(WorkspaceState, BrokenStateFileIsReportedAndMovedAside) {
  test::qt_app();
  ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
  db::process_slot().set(std::nullopt);
  ASSERT_TRUE(profiles::save_profiles({test::sample_profile("one"), test::sample_profile("two")}));
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file(state::kFileName)));
  std::ofstream(paths::config_file(state::kFileName)) << "{\"grouped\": 1}";
  auto ws = Workspace::create();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
  EXPECT_EQ(*ws->status, "读取设置失败：invalid type: integer `1`, expected a boolean at line 1 column 13");
  EXPECT_EQ(ws->profiles.size(), 2u);
  EXPECT_FALSE(ws->state.collapsed);
  EXPECT_FALSE(std::filesystem::exists(paths::config_file(state::kFileName)));
}

}  // namespace
}  // namespace orvo::workspace_model
