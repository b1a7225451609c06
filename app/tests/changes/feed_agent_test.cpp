// The change feed end to end: the real tool server, driven by the MCP
// client library in node, changes a bucket and its journal row reaches the
// desktop through the shared database file: a new file the name index, an
// edit or a rewrite the open browser's row, on moto and on RGW.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <QTest>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "browser/browser.h"
#include "browser/connect.h"
#include "browser/data.h"
#include "changes/feed.h"
#include "db/open.h"
#include "objects/connect.h"
#include "profiles/profiles.h"
#include "search/load.h"
#include "search/query.h"
#include "search/registry.h"
#include "store/rows.h"
#include "support/agent_env.h"
#include "support/build_tree.h"
#include "support/process.h"
#include "support/rgw.h"
#include "storage/objects.h"
#include "support/storage_client.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/test_env.h"
#include "workspace/agent_config.h"
#include "workspace_model/workspace.h"

namespace orvo::changes {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The name index starts out empty, so a hit for the new file can only come from what the feed did
// with the journal row. The order matters: database, index, feed and window must be in place
// before the tool server writes.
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
  // The parent folder may not exist yet in the test's environment; an existing one is no error.
  fs::create_directories(path->parent_path());
  auto database = db::open(*path, false);
  ASSERT_TRUE(database) << database.error().full();
  auto conn = db::open_connection(*path);
  ASSERT_TRUE(conn) << conn.error().full();
  auto ns = store::namespace_id(*conn, profiles::storage_identity(moto));
  ASSERT_TRUE(ns) << ns.error().full();
  // Both calls carry the same load number, 1, so the empty index is installed as the result of the
  // load just begun.
  search::begin_load(*ns, *database, 1);
  search::install_index(*ns, 1, search::NameIndex{});

  auto slot = std::make_shared<db::OpenSlot>();
  slot->set(*database);
  // The process-wide slot is emptied before the workspace is created; the feed under test gets its
  // database from the slot passed to it.
  db::process_slot().set(std::nullopt);
  auto ws = workspace_model::Workspace::create();
  ws->change_feed = follow_changes(workspace_model::followed_browsers(ws), slot);
  // A window has to be shown, because a pass with no window open does no database work.
  QWidget window;
  window.show();
  // Rows already in the journal at start-up are skipped as old, so a write made before this point
  // could go unseen.
  QTest::qWait(300);  // the feed's start-up has read the journal's end

  const Json env = test::agent_child_env();
  Json setup{{"agent", test::build_file(ORVO_AGENT_BIN)}, {"workspace", "w"}, {"env", env},
             {"path", "/docs/written-by-agent.txt"}, {"content", "from the agent\n"}};
  test::RunResult r = test::run({"node", test::source_file(ORVO_FEED_SCRIPT)}, {{"ORVO_FEED_E2E", setup.dump()}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  // The two seconds run from the client's end, which leaves out the start of node and of the tool
  // server.
  const auto written_at = std::chrono::steady_clock::now();
  auto shown = [&] {
    // The query is a part of the file name, and each poll takes the next search sequence number.
    return !search::run_query(*ns, "written-by-agent", nullptr, ++search::SEARCH_SEQUENCE).matches.ids.empty();
  };
  // qWaitFor keeps the Qt event loop running between polls. EXPECT rather than ASSERT lets a miss
  // still reach the timing line and the clean-up.
  EXPECT_TRUE(QTest::qWaitFor(shown, 2000)) << "not in the name index 2 s after the write";
  std::printf("write to name index: %lld ms after the client ended\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - written_at)
                                         .count()));
  // The workspace, and the feed it holds, is let go before the index that the feed writes to.
  ws.reset();
  search::forget_index(*ns);
}

// The size the open browser shows for `path`; none when it has no such row.
std::optional<std::uint64_t> shown_size(const browser::Browser& b, const std::string& path) {
  // No rows yet, as before the first listing, counts as no such row, not as size 0.
  if (!b.folder_model.rows) return std::nullopt;
  for (std::size_t i = 0; i < b.folder_model.rows->size(); ++i) {
    const auto& row = (*b.folder_model.rows)[i];
    if (row.path() == path && !row.entry.is_dir) return row.entry.size;
  }
  return std::nullopt;
}

// A browser shows docs/ with notes.txt; the agent then edits the file, or
// writes it anew over its etag, and the row takes the new size without a
// refresh, as the index does, whose etag is the new object's.
void row_follows_agent_change(const test::S3Server& srv, const std::string& tool) {
  // Both tools run through the same lines, so the trace tells which one failed.
  SCOPED_TRACE(tool);
  ASSERT_FALSE(test::env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty())
      << "no D-Bus session: run under dbus-run-session with an unlocked keyring";
  test::qt_app();
  profiles::Profile p;
  p.name = "peer";
  p.endpoint = srv.endpoint;
  p.region = srv.region;
  // A new bucket for each call keeps the second tool from meeting the object the first one
  // changed.
  p.bucket = test::fresh_bucket(srv);
  p.access_key_id = srv.access_key;
  p.secret_access_key = srv.secret_key;
  auto saved = profiles::save_profiles({p});
  ASSERT_TRUE(saved) << saved.error().full();
  namespace ac = workspace::agent_config;
  ac::Config config;
  // This mount makes the tool's path /docs/notes.txt the bucket key docs/notes.txt, which the
  // direct client and the browser's row use.
  config.workspaces.push_back({"w", {ac::MountConfig{"docs", p.name, "", "docs", ac::MountMode::Full}}, {}});
  auto written = ac::save(config);
  ASSERT_TRUE(written) << written.error().full();
  const std::string before = "hello\n";
  const storage::StorageClient direct = test::client_for(srv, p.bucket);
  test::put_object(direct, "docs/notes.txt", before);

  auto path = db::default_path();
  ASSERT_TRUE(path);
  fs::create_directories(path->parent_path());
  auto database = db::open(*path, false);
  ASSERT_TRUE(database) << database.error().full();
  const std::string identity = profiles::storage_identity(p);
  auto ns = database->submit_write([identity](db::Connection& c) { return store::namespace_id(c, identity); }).wait();
  ASSERT_TRUE(ns) << ns.error().full();
  auto client = objects::connect(p);
  ASSERT_TRUE(client) << client.error().full();
  auto b = browser::Browser::create(*client, browser::shared_text(p.name), identity);
  b->database = *database;
  // The feed matches a journal row to a browser by namespace and folder; a browser without a
  // namespace id is passed over.
  b->namespace_id = *ns;

  auto slot = std::make_shared<db::OpenSlot>();
  slot->set(*database);
  db::process_slot().set(std::nullopt);
  auto ws = workspace_model::Workspace::create();
  ws->browsers.push_back({1, std::make_shared<browser::ModelPane>(b)});
  ws->change_feed = follow_changes(workspace_model::followed_browsers(ws), slot);
  QWidget window;
  window.show();
  ui::update(*b, [](browser::Browser& x) {
    x.folder = "docs/";
    browser::data::load_listing(x);
  });
  // Both conditions are needed: loading is also false before a listing starts, and a row alone
  // does not show that the listing has ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !b->listing.loading && shown_size(*b, "docs/notes.txt"); }, 20000));
  ASSERT_EQ(shown_size(*b, "docs/notes.txt"), before.size());

  // 28 bytes against the 6 of the first text: the lengths must differ, since the row is judged by
  // its size.
  const std::string after = "hello, changed by the agent\n";
  const Json env = test::agent_child_env();
  Json setup{{"agent", test::build_file(ORVO_AGENT_BIN)}, {"workspace", "w"}, {"env", env}, {"tool", tool}};
  if (tool == "edit") {
    // The old text is the object's whole content, so the edit leaves the same bytes as the
    // rewrite.
    setup["arguments"] = {{"path", "/docs/notes.txt"}, {"old", "hello\n"}, {"new", after}};
  } else {
    // The rewrite is conditional on the etag the object has now, so it is read from the server
    // just before.
    const auto head = test::await([&]() { return direct.head("docs/notes.txt"); });
    ASSERT_TRUE(head && head->etag);
    setup["arguments"] = {{"path", "/docs/notes.txt"}, {"content", after}, {"if_match", *head->etag}};
  }
  test::RunResult r = test::run({"node", test::source_file(ORVO_FEED_SCRIPT)}, {{"ORVO_FEED_E2E", setup.dump()}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Json answer = Json::parse(r.out);
  const auto changed_at = std::chrono::steady_clock::now();

  // An absent row compares unequal to any size, so a gap while the folder is listed again just
  // prolongs the wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown_size(*b, "docs/notes.txt") == after.size(); }, 3000))
      << "the row still shows " << shown_size(*b, "docs/notes.txt").value_or(0) << " bytes 3 s after the " << tool;
  std::printf("%s to the open browser's row: %lld ms after the client ended\n", tool.c_str(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - changed_at)
                                         .count()));
  // What the index holds once the browser has listed the folder again.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !b->listing.loading; }, 5000));
  QTest::qWait(300);
  // A connection of its own reads what has been committed to the file, not what the browser holds
  // in memory.
  auto conn = db::open_connection(*path);
  ASSERT_TRUE(conn) << conn.error().full();
  auto st = conn->prepare(
      "SELECT o.size, o.etag FROM objects o JOIN dirs d ON d.id = o.dir"
      " WHERE d.ns = ?1 AND d.path = 'docs/' AND o.name = 'notes.txt' AND o.is_dir = 0");
  ASSERT_TRUE(st) << st.error().full();
  st->bind(1, *ns);
  // A failed step and an empty result both stop here. Parameters count from 1, columns from 0.
  ASSERT_TRUE(st->step().value_or(false)) << "no index row";
  EXPECT_EQ(st->int64(0), static_cast<std::int64_t>(after.size()));
  const std::string etag = answer["data"]["etag"].get<std::string>();
  // The index keeps etags without quotes, so the answer's are stripped first. A match shows that
  // the row describes the new object, beyond its size.
  EXPECT_EQ(st->opt_text(1), storage::strip_etag_quotes(etag)) << "the index's etag is not the changed object's";

  // No name index was installed here, so there is none to forget.
  ws.reset();
}

TEST(ChangeFeedEndToEnd, AnAgentsEditOrRewriteReachesTheOpenBrowsersRowOnMoto) {
  // A failed ASSERT leaves just the helper, so "write" is still tried after "edit" has failed.
  for (const char* tool : {"edit", "write"}) row_follows_agent_change(test::moto(), tool);
}

TEST(ChangeFeedEndToEnd, AnAgentsEditOrRewriteReachesTheOpenBrowsersRowOnRgw) {
  for (const char* tool : {"edit", "write"}) row_follows_agent_change(test::rgw(), tool);
}

}  // namespace
}  // namespace orvo::changes
