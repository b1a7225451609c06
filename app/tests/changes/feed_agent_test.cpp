// The change feed end to end: the real tool server, driven by the MCP
// client library in node, writes into a moto bucket and its journal row
// reaches the desktop's name index through the shared database file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <QTest>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "changes/feed.h"
#include "db/open.h"
#include "search/load.h"
#include "search/query.h"
#include "search/registry.h"
#include "store/rows.h"
#include "support/agent_env.h"
#include "support/build_tree.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/test_env.h"
#include "workspace/agent_config.h"
#include "workspace_model/workspace.h"

namespace orvo::changes {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(ChangeFeedEndToEnd, AToolServerWriteReachesTheNameIndexWithinTwoSeconds) {
  ASSERT_FALSE(test::env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty())
      << "no D-Bus session: run under dbus-run-session with an unlocked keyring";
  test::qt_app();
  const profiles::Profile moto = test::save_moto_profiles(1, "moto").front();
  namespace ac = workspace::agent_config;
  ac::Config config;
  config.workspaces.push_back({"w", {ac::MountConfig{"docs", moto.name, "", "docs", ac::MountMode::Full}}, {}});
  auto written = ac::save(config);
  ASSERT_TRUE(written) << written.error().full();

  // The desktop's database, at the path the tool server opens too.
  auto path = db::default_path();
  ASSERT_TRUE(path);
  fs::create_directories(path->parent_path());
  auto database = db::open(*path, false);
  ASSERT_TRUE(database) << database.error().full();
  auto conn = db::open_connection(*path);
  ASSERT_TRUE(conn) << conn.error().full();
  auto ns = store::namespace_id(*conn, profiles::storage_identity(moto));
  ASSERT_TRUE(ns) << ns.error().full();
  search::begin_load(*ns, *database, 1);
  search::install_index(*ns, 1, search::NameIndex{});

  auto slot = std::make_shared<db::OpenSlot>();
  slot->set(*database);
  db::process_slot().set(std::nullopt);
  auto ws = workspace_model::Workspace::create();
  ws->change_feed = follow_changes(workspace_model::followed_browsers(ws), slot);
  QWidget window;
  window.show();
  QTest::qWait(300);  // the feed's start-up has read the journal's end

  const Json env = test::agent_child_env();
  Json setup{{"agent", test::build_file(ORVO_AGENT_BIN)}, {"workspace", "w"}, {"env", env},
             {"path", "/docs/written-by-agent.txt"}, {"content", "from the agent\n"}};
  test::RunResult r = test::run({"node", test::source_file(ORVO_FEED_SCRIPT)}, {{"ORVO_FEED_E2E", setup.dump()}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  const auto written_at = std::chrono::steady_clock::now();
  auto shown = [&] {
    return !search::run_query(*ns, "written-by-agent", nullptr, ++search::SEARCH_SEQUENCE).matches.ids.empty();
  };
  EXPECT_TRUE(QTest::qWaitFor(shown, 2000)) << "not in the name index 2 s after the write";
  std::printf("write to name index: %lld ms after the client ended\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - written_at)
                                         .count()));
  ws.reset();
  search::forget_index(*ns);
}

}  // namespace
}  // namespace orvo::changes
