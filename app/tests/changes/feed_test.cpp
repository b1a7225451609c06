// The change feed against a real database file with the sqlite3 CLI as the
// second writer, test browsers in the workspace, a real name index and the
// manual clock. A pass is one step of the clock; the feed arms its next wait
// only when the pass has ended, which is what the tests wait for.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <shared_mutex>

#include <QTest>
#include <QWidget>

#include "changes/feed.h"
#include "changes/keys.h"
#include "db/open.h"
#include "search/load.h"
#include "search/query.h"
#include "search/registry.h"
#include "store/rows.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/test_browser.h"
#include "support/test_env.h"
#include "workspace_model/workspace.h"

namespace orvo::changes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FeedKeys, Table) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      // text, folder key, parent key
      {"", "", ""},
      {"/", "", ""},
      {"a.txt", "a.txt/", ""},
      {"/a.txt", "a.txt/", ""},
      {"docs/a.txt", "docs/a.txt/", "docs/"},
      {"docs/sub/", "docs/sub/", "docs/"},
      {" /docs/sub// ", "docs/sub/", "docs/"},
      {"/docs", "docs/", ""},
      {"\u3000docs/\t", "docs/", ""},
      {"a//b", "a//b/", "a//"},  // inner runs of "/" stay
  };
  for (const auto& [in, folder, parent] : cases) {
    EXPECT_EQ(folder_key(in), folder) << '"' << in << '"';
    EXPECT_EQ(parent_key(in), parent) << '"' << in << '"';
  }
}

using test::TestBrowser;

std::string sqlite3(const fs::path& db, const std::string& sql) {
  test::RunResult r = test::run({"sqlite3", "-bail", "-cmd", ".timeout 10000", db.string(), sql});
  EXPECT_EQ(r.exit_code, 0) << "sqlite3: " << r.err;
  return r.out;
}

template <class T>
T must(Result<T> r) {
  if (!r) ADD_FAILURE() << r.error().full();
  return std::move(*r);
}

// A workspace in a shown window over a real database file whose journal the
// sqlite3 CLI writes; namespaces "a" and "b" with a name index for "a" whose
// reloads are counted.
struct Fixture {
  bool app = (test::qt_app(), true);
  ui::ScopedManualTimers timers;
  fs::path path = test::fresh_dir("feed") / "metadata.sqlite";
  db::Database database = must(db::open(path, false));
  db::Connection conn = must(db::open_connection(path));
  std::int64_t a = must(store::namespace_id(conn, "a"));
  std::int64_t b = must(store::namespace_id(conn, "b"));
  std::shared_ptr<db::OpenSlot> slot = std::make_shared<db::OpenSlot>();
  ui::Handle<workspace_model::Workspace> ws;
  QWidget window;
  std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>>(0);

  explicit Fixture(bool ready = true) {
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
    db::process_slot().set(std::nullopt);
    ws = workspace_model::Workspace::create();
    ws->change_feed.reset();
    window.show();
    if (ready) slot->set(database);
    static std::atomic<std::uint64_t> generation{1000};
    const std::uint64_t gen = ++generation;
    search::begin_load(
        a,
        [db = database, loads = loads](std::int64_t ns) {
          ++*loads;
          std::atomic<std::uint64_t> unread{0};
          return search::load_names_blocking(db, ns, unread);
        },
        gen);
    search::install_index(a, gen, search::NameIndex{});
  }
  ~Fixture() {
    ws.reset();
    search::forget_index(a);
  }

  std::shared_ptr<TestBrowser> add_browser(std::optional<std::int64_t> ns, std::string folder) {
    auto browser = std::make_shared<TestBrowser>(ns, std::move(folder));
    ws->browsers.push_back({ws->browsers.size() + 1, browser});
    return browser;
  }
  void start(std::chrono::milliseconds db_wait = kDatabaseWait) {
    ws->change_feed = follow_changes(workspace_model::followed_browsers(ws), slot, db_wait);
    ASSERT_TRUE(QTest::qWaitFor([&] { return timers.active() == 1; }, 10000)) << "start-up never ended";
  }
  // One pass: the clock moves a second, then the pass runs to its end.
  void pass() {
    timers.advance(kPassInterval);
    ASSERT_TRUE(QTest::qWaitFor([&] { return timers.active() == 1; }, 20000)) << "the pass never ended";
  }
  std::int64_t last_seen() const { return ws->change_feed->last_seen(); }
  // Rows of the journal, each "ns|path|kind".
  void journal(const std::vector<std::tuple<std::int64_t, std::string, std::string>>& rows) {
    std::string sql = "BEGIN;";
    for (const auto& [ns, p, kind] : rows) {
      sql += "INSERT INTO changes (ns, path, kind, at) VALUES (" + std::to_string(ns) + ", '" + p + "', '" + kind +
             "', strftime('%s','now'));";
    }
    sqlite3(path, sql + "COMMIT;");
  }
  // An object row of namespace `ns` as the tool server's write leaves it.
  std::int64_t object(std::int64_t ns, const std::string& dir, const std::string& name) {
    sqlite3(path, "INSERT OR IGNORE INTO dirs (ns, path, last_used) VALUES (" + std::to_string(ns) + ", '" + dir +
                      "', 0); INSERT INTO objects (dir, name, is_dir, size) SELECT id, '" + name +
                      "', 0, 1 FROM dirs WHERE ns = " + std::to_string(ns) + " AND path = '" + dir + "';");
    return std::stoll(sqlite3(path, "SELECT o.id FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = " +
                                        std::to_string(ns) + " AND d.path = '" + dir + "' AND o.name = '" + name +
                                        "';"));
  }
  std::vector<std::int64_t> found(const std::string& query) const {
    search::QueryOutcome out = search::run_query(a, query, nullptr, ++search::SEARCH_SEQUENCE);
    return out.matches.ids;
  }
};

TEST(ChangeFeed, RowsBeforeTheStartAreSkippedAndLaterOnesHandedOn) {
  Fixture f;
  auto docs = f.add_browser(f.a, "docs/");
  std::vector<std::tuple<std::int64_t, std::string, std::string>> old;
  for (int i = 0; i < 100; ++i) old.emplace_back(f.a, "docs/old" + std::to_string(i), "delete");
  f.journal(old);
  f.start();
  EXPECT_EQ(f.last_seen(), 100);
  f.pass();
  EXPECT_EQ(docs->reloads, 0);
  EXPECT_EQ(*f.loads, 0);

  const std::int64_t id = f.object(f.a, "docs/", "fresh-name.txt");
  f.journal({{f.a, "docs/fresh-name.txt", "write"}});
  EXPECT_TRUE(f.found("fresh-name").empty());
  f.pass();
  EXPECT_EQ(f.last_seen(), 101);
  EXPECT_EQ(docs->reloads, 1);
  EXPECT_EQ(docs->forgotten, std::vector<std::string>{"docs/"});
  EXPECT_EQ(f.found("fresh-name"), std::vector<std::int64_t>{id});
  EXPECT_EQ(*f.loads, 0);  // applied name by name, not reloaded
}

TEST(ChangeFeed, ADatabaseReadyLateHandsOnEveryRow) {
  Fixture f(false);
  auto root = f.add_browser(f.a, "");
  f.journal({{f.a, "x.txt", "write"}, {f.a, "y.txt", "write"}});
  f.start(200ms);  // the database is not there within the wait
  EXPECT_EQ(f.last_seen(), 0);
  f.pass();  // still no database: nothing read
  EXPECT_EQ(root->reloads, 0);
  f.slot->set(f.database);
  f.pass();
  EXPECT_EQ(f.last_seen(), 2);
  EXPECT_EQ(root->reloads, 1);
}

TEST(ChangeFeed, NoWindowOpenReadsNothing) {
  Fixture f;
  auto root = f.add_browser(f.a, "/");
  f.start();
  f.window.hide();
  f.journal({{f.a, "x.txt", "write"}});
  f.timers.advance(kPassInterval);
  // Armed again at once: the pass ended before any database work.
  EXPECT_EQ(f.timers.active(), 1u);
  EXPECT_EQ(f.last_seen(), 0);
  f.window.show();
  f.pass();
  EXPECT_EQ(f.last_seen(), 1);
  EXPECT_EQ(root->reloads, 1);
}

TEST(ChangeFeed, DeletionsAndUnknownPathsReloadTheNameIndexOncePerPass) {
  Fixture f;
  f.start();
  const std::int64_t id = f.object(f.a, "k/", "kept.txt");
  std::vector<std::tuple<std::int64_t, std::string, std::string>> rows;
  for (int i = 0; i < 50; ++i) rows.emplace_back(f.a, "gone/" + std::to_string(i), "delete");
  rows.emplace_back(f.a, "not-indexed.txt", "write");
  rows.emplace_back(f.b, "gone.txt", "delete");  // no name index: skipped
  f.journal(rows);
  f.pass();
  // The count moves when the reload starts; its names are there once it is
  // installed. The reload read the whole namespace.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.found("kept") == std::vector<std::int64_t>{id}; }, 10000));
  EXPECT_EQ(*f.loads, 1);
  QTest::qWait(200);
  EXPECT_EQ(*f.loads, 1);

  // "Delete" is not the writers' "delete": the path is looked up as a write.
  const std::int64_t other = f.object(f.a, "k/", "cased.txt");
  f.journal({{f.a, "k/cased.txt", "Delete"}});
  f.pass();
  EXPECT_EQ(f.found("cased"), std::vector<std::int64_t>{other});
  QTest::qWait(200);
  EXPECT_EQ(*f.loads, 1);
}

TEST(ChangeFeed, BrowsersReloadWhenARowTouchesTheirFolder) {
  Fixture f;
  struct Shown {
    std::optional<std::int64_t> ns;
    const char* folder;
  };
  const Shown shown[] = {{f.a, "docs/"}, {f.a, "/docs"}, {f.a, " docs/ "}, {f.a, ""},
                         {f.a, "docs/sub/"}, {f.b, "docs/"}, {std::nullopt, "docs/"}};
  std::vector<std::shared_ptr<TestBrowser>> browsers;
  for (const Shown& s : shown) browsers.push_back(f.add_browser(s.ns, s.folder));
  f.start();

  using Rows = std::vector<std::tuple<std::int64_t, std::string, std::string>>;
  const std::pair<Rows, std::vector<int>> cases[] = {
      {{{f.a, "docs/a.txt", "write"}}, {1, 1, 1, 0, 0, 0, 0}},
      {{{f.a, "docs/", "write"}}, {1, 1, 1, 1, 0, 0, 0}},
      {{{f.a, "docs/sub/", "delete"}}, {1, 1, 1, 0, 1, 0, 0}},
      {{{f.a, "a.txt", "delete"}}, {0, 0, 0, 1, 0, 0, 0}},
      {{{f.a, "", "write"}}, {0, 0, 0, 0, 0, 0, 0}},
      {{{f.b, "docs/b.txt", "write"}}, {0, 0, 0, 0, 0, 1, 0}},
      // Three rows for one folder: one reload.
      {{{f.a, "docs/1", "write"}, {f.a, "docs/2", "delete"}, {f.a, "/docs/3", "write"}}, {1, 1, 1, 0, 0, 0, 0}},
  };
  for (const auto& [rows, want] : cases) {
    std::vector<int> before;
    for (const auto& b : browsers) before.push_back(b->reloads);
    f.journal(rows);
    f.pass();
    for (std::size_t i = 0; i < browsers.size(); ++i) {
      EXPECT_EQ(browsers[i]->reloads - before[i], want[i])
          << std::get<1>(rows.front()) << " in browser " << i << " on \"" << browsers[i]->folder << '"';
    }
  }
  // The entry is dropped under the folder's own text.
  EXPECT_EQ(browsers[1]->forgotten.front(), "/docs");
  EXPECT_EQ(browsers[2]->forgotten.front(), " docs/ ");
}

TEST(ChangeFeed, AFailedReadIsRetriedAndAFailedLookupStillReloadsBrowsers) {
  Fixture f;
  auto docs = f.add_browser(f.a, "docs/");
  f.start();
  f.object(f.a, "docs/", "retried.txt");
  f.journal({{f.a, "docs/retried.txt", "write"}});
  sqlite3(f.path, "ALTER TABLE changes RENAME TO changes_away;");
  f.pass();
  EXPECT_EQ(f.last_seen(), 0);
  EXPECT_EQ(docs->reloads, 0);
  sqlite3(f.path, "ALTER TABLE changes_away RENAME TO changes;");
  f.pass();
  EXPECT_EQ(f.last_seen(), 1);
  EXPECT_EQ(docs->reloads, 1);
  EXPECT_EQ(f.found("retried").size(), 1u);

  // The lookup fails: no name index changes, the browser reloads all the same.
  f.object(f.a, "docs/", "unresolved.txt");
  f.journal({{f.a, "docs/unresolved.txt", "write"}, {f.a, "docs/x", "delete"}});
  sqlite3(f.path, "ALTER TABLE objects RENAME TO objects_away;");
  f.pass();
  sqlite3(f.path, "ALTER TABLE objects_away RENAME TO objects;");
  EXPECT_EQ(f.last_seen(), 3);
  EXPECT_EQ(docs->reloads, 2);
  QTest::qWait(200);
  EXPECT_TRUE(f.found("unresolved").empty());
  EXPECT_EQ(*f.loads, 0);
}

TEST(ChangeFeed, ABacklogIsReadInPagesWithinOnePass) {
  Fixture f;
  auto bulk = f.add_browser(f.a, "bulk/");
  f.start();
  sqlite3(f.path,
          "BEGIN; INSERT INTO dirs (ns, path, last_used) VALUES (" + std::to_string(f.a) +
              ", 'bulk/', 0);"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000) "
              "INSERT INTO objects (dir, name, is_dir, size) SELECT (SELECT id FROM dirs WHERE path = 'bulk/'), "
              "'paged' || i || '.bin', 0, 1 FROM n;"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000) "
              "INSERT INTO changes (ns, path, kind, at) SELECT " +
              std::to_string(f.a) + ", 'bulk/paged' || i || '.bin', 'write', strftime('%s','now') FROM n; COMMIT;");
  f.pass();
  EXPECT_EQ(f.last_seen(), 25000);
  EXPECT_EQ(bulk->reloads, 1);
  auto slot = search::index_of(f.a);
  std::shared_lock lock(slot->lock);
  EXPECT_EQ(slot->index.size(), 25000u);
  EXPECT_EQ(*f.loads, 0);
}

}  // namespace
}  // namespace orvo::changes
