// Opening connections in browsers through the workspace: the real connect
// job against moto, the four-browser list and its busy rule, and one road
// from a saved profile (keys in the Secret Service) to a search result.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>

#include "browser/connect.h"
#include "browser/navigation.h"
#include "browser/search.h"
#include "persistence/writer.h"
#include "support/index_db.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/storage_client.h"
#include "support/test_env.h"
#include "shell/connect.h"
#include "workspace_model/workspace.h"

namespace orvo::browser {
namespace {

using namespace std::chrono_literals;
using test::pump_until;
using workspace_model::Workspace;

profiles::Profile moto_profile(const std::string& name, const std::string& bucket) {
  const auto& s3 = test::moto();
  profiles::Profile p;
  p.name = name;
  p.endpoint = s3.endpoint;
  p.region = s3.region;
  p.bucket = bucket;
  p.access_key_id = s3.access_key;
  p.secret_access_key = s3.secret_key;
  return p;
}

void put(const profiles::Profile& p, const std::string& key) {
  EXPECT_EQ(test::write_keys(test::client_for(test::moto(), p.bucket), {key}), "");
}

// A pane that is busy while the test says so.
struct BusyPane : workspace_model::BrowserPane {
  bool is_busy = true;
  void focus() override {}
  void reveal(const std::string&) override {}
  bool busy() const override { return is_busy; }
};

// A loaded workspace without saved connections, given `n` moto connections
// (fresh buckets) in memory, opening them through the real connect task.
struct Connect : ::testing::Test {
  // The server is started (forked) before this process has threads of its own.
  bool app = ((void)test::moto(), test::qt_app(), (void)test::process_database(), true);
  ui::Handle<Workspace> ws;
  QWidget window;

  Connect() {
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
    shell::install_connect();
    ws = Workspace::create();
    ws->windows.main_window = &window;
    EXPECT_TRUE(pump_until([&] { return !ws->loading; }));
  }
  ~Connect() override {
    workspace_model::neighbours() = {};
    persistence::wait_for_queued_saves(5s);
  }
  void add(int n) {
    for (int i = 0; i < n; ++i) {
      ws->profiles.push_back(moto_profile("c" + std::to_string(ws->profiles.size()), test::fresh_bucket(test::moto())));
    }
    ws->state.sync_connections(ws->profiles);
  }
  std::uint64_t id(std::size_t i) const { return ws->state.connections[i].id; }
  void select(std::size_t i) {
    ui::update(*ws, [&](Workspace& w) { w.select_connection(i, &window); });
  }
  bool settle() { return pump_until([&] { return !ws->opening.connecting; }); }
  std::vector<std::uint64_t> open_ids() const {
    std::vector<std::uint64_t> out;
    for (const auto& b : ws->browsers) out.push_back(b.id);
    return out;
  }
  Browser* model(std::uint64_t conn) const {
    for (const auto& b : ws->browsers) {
      if (b.id != conn) continue;
      auto* pane = dynamic_cast<ModelPane*>(b.browser.get());
      return pane ? pane->browser().get() : nullptr;
    }
    return nullptr;
  }
};

TEST_F(Connect, OpensABrowserAndRevealsAWaitingPath) {
  add(2);
  put(ws->profiles[0], "photos/cat.jpg");
  ui::update(*ws, [&](Workspace& w) { w.open_connection_path(0, "photos/cat.jpg", &window); });
  EXPECT_EQ(ws->opening.connecting, id(0));
  ASSERT_TRUE(settle());
  EXPECT_EQ(*ws->status, workspace_model::kConnected);
  ASSERT_EQ(open_ids(), std::vector<std::uint64_t>{id(0)});
  EXPECT_TRUE(ws->opening.pending_paths.empty());
  Browser* b = model(id(0));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(*b->connection_name, "c0");
  EXPECT_EQ(b->namespace_key, profiles::storage_identity(ws->profiles[0]));
  EXPECT_EQ(b->folder, "photos/");
  ASSERT_TRUE(pump_until([&] { return b->namespace_id.has_value() && !b->selected_entries().empty(); }));
  EXPECT_EQ(b->selected_entries()[0].path, "photos/cat.jpg");

  // An empty bucket is a success; a new browser comes last.
  select(1);
  ASSERT_TRUE(settle());
  EXPECT_EQ(open_ids(), (std::vector<std::uint64_t>{id(0), id(1)}));
  EXPECT_TRUE(model(id(1))->folder.empty());
}

TEST_F(Connect, AFailureIsShownAndKeepsThePendingPath) {
  add(1);
  struct Broken {
    std::string endpoint, bucket, says;
  };
  const std::vector<Broken> cases = {
      {test::moto().endpoint, "no-such-bucket-" + std::to_string(::getpid()), "存储桶不存在（NoSuchBucket）"},
      {"http://127.0.0.1:9", "bk", "无法连接到服务器（连接被拒绝）"},  // nothing listens there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    ws->profiles[0].endpoint = c.endpoint;
    ws->profiles[0].bucket = c.bucket;
    ui::update(*ws, [&](Workspace& w) { w.open_connection_path(0, "docs/a.txt", &window); });
    ASSERT_TRUE(settle());
    EXPECT_TRUE(ws->browsers.empty());
    ASSERT_TRUE(ws->opening.connect_errors.contains(id(0)));
    const std::string& text = ws->opening.connect_errors.at(id(0));
    EXPECT_TRUE(text.starts_with("连接“" + profiles::display_name(ws->profiles[0]) + "”失败：")) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(*ws->status, text);
    EXPECT_EQ(ws->opening.pending_paths.at(id(0)), "docs/a.txt");
  }

  // The bucket appears: the next selection opens it and reveals the path.
  ws->profiles[0].endpoint = test::moto().endpoint;
  ws->profiles[0].bucket = test::fresh_bucket(test::moto());
  put(ws->profiles[0], "docs/a.txt");
  select(0);
  EXPECT_FALSE(ws->opening.connect_errors.contains(id(0)));
  ASSERT_TRUE(settle());
  EXPECT_EQ(*ws->status, workspace_model::kConnected);
  ASSERT_NE(model(id(0)), nullptr);
  EXPECT_EQ(model(id(0))->folder, "docs/");
  EXPECT_EQ(model(id(0))->history.pending_reveal, std::optional<std::string>("docs/a.txt"));
}

TEST_F(Connect, ANewerStartWinsAndAnOpenOneIsOnlyRaised) {
  add(3);
  // The same connection twice, then another: only the last attempt lands.
  select(0);
  select(0);
  select(1);
  EXPECT_EQ(ws->opening.connecting, id(1));
  ASSERT_TRUE(settle());
  EXPECT_EQ(open_ids(), std::vector<std::uint64_t>{id(1)});
  EXPECT_TRUE(ws->opening.connect_errors.empty());
  pump_until([] { return false; }, 300ms);  // a dropped attempt's answer would land meanwhile
  EXPECT_EQ(open_ids(), std::vector<std::uint64_t>{id(1)});

  // An open one selected while another connects: the connect goes on, and
  // its browser comes after the raised one.
  select(2);
  select(1);
  EXPECT_EQ(ws->opening.connecting, id(2));
  ASSERT_TRUE(settle());
  EXPECT_EQ(open_ids(), (std::vector<std::uint64_t>{id(1), id(2)}));
}

TEST_F(Connect, FourStayOpenAndBusyOnesAreKept) {
  add(6);
  for (std::size_t i = 0; i < 5; ++i) {
    select(i);
    ASSERT_TRUE(settle());
  }
  EXPECT_EQ(open_ids(), (std::vector<std::uint64_t>{id(1), id(2), id(3), id(4)}));
  EXPECT_EQ(ws->browser_subscriptions.size(), 4u);
  // The dropped one comes back as a fresh browser at the root.
  select(0);
  EXPECT_EQ(ws->opening.connecting, id(0));
  ASSERT_TRUE(settle());
  EXPECT_EQ(open_ids(), (std::vector<std::uint64_t>{id(2), id(3), id(4), id(0)}));

  // A busy least recent browser is passed over for the next idle one.
  auto busy = std::make_shared<BusyPane>();
  ws->browsers[0].browser = busy;
  select(5);
  ASSERT_TRUE(settle());
  EXPECT_EQ(open_ids(), (std::vector<std::uint64_t>{id(2), id(4), id(0), id(5)}));

  // All older ones busy: the list grows past four until one is idle at a
  // later selection.
  std::vector<std::shared_ptr<BusyPane>> held;
  for (std::size_t k = 1; k < 4; ++k) {
    held.push_back(std::make_shared<BusyPane>());
    ws->browsers[k].browser = held.back();
  }
  select(1);
  ASSERT_TRUE(settle());
  EXPECT_EQ(open_ids(), (std::vector<std::uint64_t>{id(2), id(4), id(0), id(5), id(1)}));
  busy->is_busy = false;
  select(1);
  EXPECT_EQ(open_ids(), (std::vector<std::uint64_t>{id(4), id(0), id(5), id(1)}));
  EXPECT_FALSE(ws->browser_subscriptions.contains(id(2)));
}

TEST(ConnectEndToEnd, ASavedProfileIsOpenedIndexedAndSearched) {
  (void)test::moto();
  test::qt_app();
  (void)test::process_database();
  ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
  shell::install_connect();
  const auto saved = test::save_moto_profiles(1, "e2e");
  std::vector<std::string> keys = {"notes/2024/quarterly-summary.md", "notes/todo.txt", "a//b", "名字/报告.txt"};
  for (int i = 0; i < 300; ++i) keys.push_back("data/part-" + std::to_string(i) + ".bin");
  ASSERT_EQ(test::write_keys(test::client_for(test::moto(), saved[0].bucket), keys), "");

  auto ws = Workspace::create();
  QWidget window;
  ws->windows.main_window = &window;
  ASSERT_TRUE(pump_until([&] { return !ws->loading; }));
  ASSERT_EQ(ws->profiles.size(), 1u);
  EXPECT_FALSE(ws->profiles[0].secret_access_key.empty());  // from the Secret Service
  ui::update(*ws, [&](Workspace& w) { w.select_connection(0, &window); });
  ASSERT_TRUE(pump_until([&] { return !ws->opening.connecting; }));
  ASSERT_EQ(ws->browsers.size(), 1u) << *ws->status;
  auto b = dynamic_cast<ModelPane&>(*ws->browsers[0].browser).browser();
  EXPECT_TRUE(b->folder.empty());
  ASSERT_TRUE(pump_until([&] {
    return b->indexer->state.indexed_at && std::holds_alternative<indexer::RunIdle>(b->indexer->state.state);
  }));
  EXPECT_EQ(b->indexer->state.objects, 304 + 6);  // and the folders notes/, notes/2024/, a/, a//, 名字/, data/
  ASSERT_TRUE(pump_until([&] { return !b->listing.loading; }));
  EXPECT_EQ(b->folder_model.rows->size(), 4u);  // notes/, a/, 名字/, data/

  ui::update(*b, [](Browser& x) {
    open_search(Searcher(x));
    x.search.input->replace_range(0, 0, "ARTERLY-sum", false, false);
  });
  ASSERT_TRUE(pump_until([&] { return b->search.results->size() == 1 && !b->search.running; }));
  ui::update(*b, [](Browser& x) { x.search.input->emit(text_input::TextInputEvent::Submit); });
  EXPECT_EQ(b->folder, "notes/2024/");
  ASSERT_TRUE(pump_until([&] { return !b->listing.loading && !b->selected_entries().empty(); }));
  EXPECT_EQ(b->selected_entries()[0].path, "notes/2024/quarterly-summary.md");
  workspace_model::neighbours() = {};
  persistence::wait_for_queued_saves(5s);
}

}  // namespace
}  // namespace orvo::browser
