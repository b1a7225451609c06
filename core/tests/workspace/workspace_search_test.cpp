// Name search over the in-memory name index of a mount's namespace, with
// the index filled in a real metadata database file and reloaded when the
// database moved on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "db/open.h"
#include "runtime/runtime.h"
#include "search/registry.h"
#include "support/test_env.h"
#include "store/query.h"
#include "workspace/glob.h"
#include "workspace/search.h"

namespace orvo::test {
namespace {

using workspace::VfsError;
using workspace::glob::NameSearchPage;

struct SearchFixture : ::testing::Test {
  std::filesystem::path db_path = fresh_dir("search") / "metadata.sqlite";
  db::Database db = [this] {
    auto opened = db::open(db_path, true);
    EXPECT_TRUE(opened) << opened.error().full();
    return *opened;
  }();

  // No storage request is made: the endpoint is never dialled.
  workspace::Mount mount(std::string name, std::string prefix, std::string bucket = "b") {
    workspace::Mount m;
    m.name = std::move(name);
    m.profile.endpoint = "http://127.0.0.1:9";
    m.profile.region = "us-east-1";
    m.profile.bucket = std::move(bucket);
    m.profile.access_key_id = "k";
    m.profile.secret_access_key = "s";
    m.prefix = std::move(prefix);
    return m;
  }
  workspace::WorkspaceFs fs(std::vector<workspace::Mount> mounts, bool with_db = true) {
    auto f = workspace::validate_mounts(std::move(mounts), nullptr, with_db ? db : db::Database());
    EXPECT_TRUE(f) << f.error().full();
    return *f;
  }
  // Stores one folder's listing through the writer, as the desktop would.
  void listing(const workspace::Mount& m, std::string folder, std::vector<std::string> names) {
    std::vector<Entry> entries;
    for (auto& n : names) {
      Entry e;
      e.is_dir = n.ends_with('/');
      e.name = e.is_dir ? n.substr(0, n.size() - 1) : n;
      e.path = folder + n;
      e.size = 3;
      entries.push_back(std::move(e));
    }
    auto r = db.submit_write([key = workspace::storage_identity(m), folder, entries](db::Connection& c) {
                 return store::db_save_listing(c, key, folder, entries);
               }).wait();
    ASSERT_TRUE(r) << r.error().full();
  }
  void sql(const std::string& text) {
    auto r = db.submit_write([text](db::Connection& c) { return c.exec(text); }).wait();
    ASSERT_TRUE(r) << r.error().full();
  }
};

Result<NameSearchPage> search(const workspace::WorkspaceFs& f, std::string path, std::string query,
                              std::optional<std::string> cursor = {}, std::size_t limit = 100) {
  auto task = runtime::spawn([&f, path, query, cursor, limit]() {
    return workspace::glob::search_names(f, *workspace::path::parse(path), query, cursor, limit);
  });
  return *task.wait();
}

std::vector<std::string> paths(const NameSearchPage& p) {
  std::vector<std::string> out;
  for (const auto& e : p.entries) out.push_back(e.first.path);
  return out;
}

std::optional<VfsError::Kind> vfs_kind(const Result<NameSearchPage>& r) {
  if (r) return std::nullopt;
  const auto* v = workspace::as_vfs_error(r.error());
  return v ? std::optional(v->kind) : std::nullopt;
}

TEST_F(SearchFixture, WithoutDatabaseOrNamespace) {
  EXPECT_EQ(vfs_kind(search(fs({mount("m", "")}, false), "/m/", "a")), VfsError::Kind::IndexUnavailable);
  auto none = search(fs({mount("m", "")}), "/m/", "a");
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_TRUE(none->entries.empty());
  EXPECT_FALSE(none->age);
  EXPECT_FALSE(none->next_cursor);
  EXPECT_EQ(vfs_kind(search(fs({mount("m", "")}), "/x/", "a")), VfsError::Kind::OutsideWorkspace);
}

TEST_F(SearchFixture, FindsByFoldedNameInScopeRankedAndPaged) {
  const workspace::Mount m = mount("m", "team");
  listing(m, "", {"readme-outside", "team/"});
  listing(m, "team/", {"README.md", "docs/", "docs2/", ".tavik-trash/", "readme"});
  listing(m, "team/docs/", {"readme.txt", "deep/", "a-readme.md"});
  listing(m, "team/docs/deep/", {"Readme.rst"});
  listing(m, "team/docs2/", {"readme.txt"});
  listing(m, "team/.tavik-trash/", {"readme.md"});
  sql(fmt::format("UPDATE namespaces SET indexed_at = {}", store::now_seconds() - 30));
  auto f = fs({m});

  auto all = search(f, "/m/", "Readme");
  ASSERT_TRUE(all) << all.error().full();
  ASSERT_EQ(all->entries.size(), 6u);
  EXPECT_EQ(paths(*all), (std::vector<std::string>{"/m/readme", "/m/README.md", "/m/docs/deep/Readme.rst",
                                                   "/m/docs/readme.txt", "/m/docs2/readme.txt", "/m/docs/a-readme.md"}));
  EXPECT_FLOAT_EQ(all->entries[0].second, 1.0f);
  EXPECT_FLOAT_EQ(all->entries[1].second, 0.95f);
  EXPECT_FALSE(all->entries[0].first.etag);
  ASSERT_TRUE(all->age);
  EXPECT_GE(*all->age, 30);

  auto docs = search(f, "/m/docs", "readme");
  ASSERT_TRUE(docs) << docs.error().full();
  EXPECT_EQ(paths(*docs),
            (std::vector<std::string>{"/m/docs/deep/Readme.rst", "/m/docs/readme.txt", "/m/docs/a-readme.md"}));

  auto first = search(f, "/m/", "readme", std::nullopt, 2);
  EXPECT_EQ(first->entries.size(), 2u);
  EXPECT_EQ(first->next_cursor, "2");
  auto last = search(f, "/m/", "readme", "+4", 2);
  EXPECT_EQ(paths(*last), (std::vector<std::string>{"/m/docs2/readme.txt", "/m/docs/a-readme.md"}));
  EXPECT_FALSE(last->next_cursor);
  auto past = search(f, "/m/", "readme", "5", 2);
  EXPECT_EQ(past->entries.size(), 1u);
  EXPECT_FALSE(past->next_cursor);

  for (const char* bad : {"-1", "+", "x", "", "18446744073709551616", "1 "}) {
    EXPECT_EQ(vfs_kind(search(f, "/m/", "readme", std::string(bad))), VfsError::Kind::InvalidArgument) << bad;
  }
  auto zero = search(f, "/m/", "readme", std::nullopt, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().full(), "limit must be positive");
  for (std::string empty : {std::string(), std::string("\0\0", 2)}) {
    auto r = search(f, "/m/", empty);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->entries.empty());
    EXPECT_TRUE(r->age);
  }
}

TEST_F(SearchFixture, ReloadsWhenTheDatabaseMovedOn) {
  const workspace::Mount m = mount("m", "");
  listing(m, "", {"alpha.txt"});
  auto f = fs({m});
  EXPECT_EQ(paths(*search(f, "/m/", "alpha")), std::vector<std::string>{"/m/alpha.txt"});

  // Rows another process wrote reach this process's name index only by a
  // reload, which a new generation forces.
  auto other = db::open_connection(db_path);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("INSERT INTO objects (dir, name, is_dir, size) "
                          "SELECT id, 'alphabet.md', 0, 1 FROM dirs WHERE path = ''"));
  EXPECT_EQ(paths(*search(f, "/m/", "alpha")), std::vector<std::string>{"/m/alpha.txt"}) << "still fresh";
  ASSERT_TRUE(other->exec("INSERT INTO changes (ns, path, kind, at) SELECT id, 'alphabet.md', 'write', 0 FROM "
                          "namespaces"));
  EXPECT_EQ(paths(*search(f, "/m/", "alpha")).size(), 1u) << "journal rows within 30 s of a load are tolerated";
  ASSERT_TRUE(other->exec("UPDATE namespaces SET gen = gen + 1"));
  EXPECT_EQ(paths(*search(f, "/m/", "alpha")), (std::vector<std::string>{"/m/alpha.txt", "/m/alphabet.md"}));

  // A dropped index is loaded again even when the stamp matches.
  const auto ns = *f.db.submit_read([key = workspace::storage_identity(m)](db::Connection& c) {
                     return store::db_generation(c, key);
                   }).wait();
  search::forget_index(ns->ns);
  EXPECT_EQ(paths(*search(f, "/m/", "alphabet")), std::vector<std::string>{"/m/alphabet.md"});

  // Writes of this process reach the loaded index at once.
  listing(m, "", {"alpha.txt", "alphabet.md", "alpine"});
  EXPECT_EQ(paths(*search(f, "/m/", "alp")).size(), 3u);
}

// A glob looks at the index in reader jobs of bounded work: its answer is
// whole, and a job sent to the reader meanwhile is not held until the end.
TEST_F(SearchFixture, GlobMatchesInBoundedReaderJobs) {
  const workspace::Mount m = mount("m", "");
  std::vector<std::string> names;
  for (int i = 0; i < 30000; ++i) names.push_back(fmt::format("{:05}", i));
  listing(m, "d/", names);
  const workspace::WorkspaceFs f = fs({m});
  auto glob = [&f](std::string pattern, std::size_t limit) {
    return runtime::spawn([&f, pattern, limit]() {
      return workspace::glob::glob_index(f, *workspace::path::parse("/m/"), pattern, std::nullopt, limit);
    });
  };
  auto sevens = glob("/m/d/*7", 5000).wait();
  ASSERT_TRUE(sevens && *sevens) << (*sevens).error().full();
  EXPECT_EQ((*sevens)->entries.size(), 3000u);
  EXPECT_EQ((*sevens)->entries.front().path, "/m/d/00007");
  EXPECT_EQ((*sevens)->entries.back().path, "/m/d/29997");
  auto page = glob("/m/d/*7", 10).wait();
  ASSERT_TRUE(page && *page);
  EXPECT_EQ((*page)->entries.size(), 10u);
  EXPECT_EQ((*page)->next_cursor, "/m/d/00097");

  // The longest pattern, matching nothing after much work per key.
  std::string costly = "/m/d/";
  while (costly.size() + 2 <= workspace::glob::kMaxPatternBytes) costly += "*0";
  std::atomic<bool> glob_done{false};
  auto running = runtime::spawn([&]() -> boost::asio::awaitable<bool> {
    auto r = co_await workspace::glob::glob_index(f, *workspace::path::parse("/m/"), costly, std::nullopt, 10);
    glob_done = true;
    co_return r.has_value();
  });
  // Short reader jobs one after another while the glob runs: held behind
  // one long job they would get one turn, between bounded ones many.
  int turns = 0;
  while (!glob_done) {
    ASSERT_TRUE(db.submit_read([](db::Connection&) -> Result<int> { return 0; }).wait());
    ++turns;
  }
  ASSERT_TRUE(running.wait().value_or(false));
  EXPECT_GE(turns, 40);
}

}  // namespace
}  // namespace orvo::test
