// The browser's storage jobs against moto (through a fault proxy where a
// request must fail), a real favorites.json and a real metadata database;
// presigned links are fetched with curl from s3rver, which checks them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "db/open.h"
#include "favorites/favorites.h"
#include "jobs/browser_jobs.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "runtime/run_on_core.h"
#include "store/index_jobs.h"
#include "store/listing_jobs.h"
#include "store/rows.h"
#include "support/bucket_fixture.h"
#include "support/process.h"
#include "support/test_env.h"

namespace orvo::jobs {
namespace {

using favorites::Favorite;
using favorites::FavoriteList;
using Fault = test::FaultProxy::Fault;

// Runs the job that make builds on the core runtime and blocks until it has a result. The callers'
// lambdas can therefore capture locals by reference.
template <class F>
auto run(F make) {
  return runtime::run_on_core(std::move(make)).wait();
}

// The trailing slash decides whether the entry is a folder, and it must be read before the path is
// moved from.
Entry entry(std::string path) {
  Entry e;
  e.is_dir = path.ends_with('/');
  e.path = std::move(path);
  return e;
}

class BrowserJobs : public test::BucketFixture {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
    // Each test gets its own database file and configuration folder, so index rows and favourites
    // cannot leak between tests. A fatal failure in SetUp keeps the test body from running.
    auto opened = db::open(test::fresh_dir("db") / "metadata.sqlite", false);
    ASSERT_TRUE(opened) << opened.error().full();
    db = *opened;
    auto id = db_jobs::namespace_id(db, "ns-" + bucket).wait();
    ASSERT_TRUE(id) << id.error().full();
    ns = *id;
  }

  // Index rows for `files` (with their folders), as an index run leaves them.
  void index(const std::vector<std::string>& files) {
    // Only files are passed in; the folder rows come from their paths, so d/y/z.txt alone also
    // yields d/ and d/y/.
    std::vector<store::WrittenFile> written;
    for (const auto& f : files) written.push_back({f, 3, 1});
    auto r = db_jobs::upsert_entry(db, written, ns, 1).wait();
    ASSERT_TRUE(r) << r.error().full();
  }

  // Every indexed file and folder, folders with their "/".
  std::set<std::string> indexed() {
    auto rows = db.submit_read([ns = ns](db::Connection& c) -> Result<std::set<std::string>> {
                    // A folder is stored under its name without the slash, which the query adds:
                    // parent path "a/", name "b" and "/" give "a/b/".
                    auto st = c.prepare(
                        "SELECT d.path || o.name || CASE WHEN o.is_dir THEN '/' ELSE '' END FROM objects o "
                        "JOIN dirs d ON o.dir = d.id WHERE d.ns = ?1");
                    if (!st) return std::unexpected(st.error());
                    st->bind(1, ns);
                    std::set<std::string> out;
                    // A step has three outcomes: an error, false at the end of the rows, or true
                    // with a row to read. The text is copied into a string because SQLite's column
                    // buffer does not survive the next step.
                    for (;;) {
                      auto row = st->step();
                      if (!row) return std::unexpected(row.error());
                      if (!*row) return out;
                      out.insert(std::string(st->text(0)));
                    }
                  }).wait();
    EXPECT_TRUE(rows) << rows.error().full();
    return rows ? *rows : std::set<std::string>{};
  }

  // Lists the bucket with a separate tool, so the result does not depend on the client under test.
  std::set<std::string> stored() { return test::s3cmd_keys(srv, bucket); }

  // The handle as the browser makes it, over `client` and `database`.
  objects::Namespace handle(const storage::StorageClient& client, std::optional<db::Database> database = std::nullopt) {
    // The name matches the one SetUp registers, so jobs that get a database write to the rows
    // indexed() reads. Without a database argument the job has no index to update.
    return objects::Namespace{client, "ns-" + bucket, {}, std::move(database), objects::kCopiesInFlight, false, true};
  }

  db::Database db;
  std::int64_t ns = 0;
};

// The marker text keeps a missing file apart from an empty one.
std::string favorites_file() {
  auto bytes = platform::read_file(paths::config_file("favorites.json"));
  return bytes ? *bytes : std::string("<missing>");
}

// A failed ASSERT here leaves only this helper; the calling test records the failure and goes on.
void write_favorites(const FavoriteList& list) {
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("favorites.json")));
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"), favorites::to_json(list)));
}

TEST_F(BrowserJobs, NewFolderWritesMarkerThenIndex) {
  struct Case {
    const char* what;
    std::string folder;
    std::optional<db::Database> db;
    bool with_ns;
    std::string error;
    std::set<std::string> rows;
  };
  // A default-constructed Database is present but has no writer, so the index step fails. With
  // nullopt there is no index step at all, and the job succeeds.
  const Case cases[] = {
      {"with database", "a/b/photos/", db, true, "", {"a/", "a/b/", "a/b/photos/"}},
      {"writer stopped", "w/", db::Database(), true, "database writer stopped", {}},
      {"no database", "n/", std::nullopt, true, "", {}},
      {"no namespace id", "m/", db, false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without its namespace id the browser has no database either.
    auto r = run([&] { return create_folder(c.folder, handle(direct, c.with_ns ? c.db : std::optional<db::Database>())); });
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().full();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().full(), c.error);
    }
    EXPECT_EQ(body(c.folder), "");  // the marker stays whatever the index step did
    for (const auto& row : c.rows) EXPECT_TRUE(indexed().contains(row)) << row;
  }
  // Only the first case leaves rows. Its parent folders a/ and a/b/ are indexed as well, while
  // storage, checked next, holds just the one marker for a/b/photos/.
  EXPECT_EQ(indexed(), (std::set<std::string>{"a/", "a/b/", "a/b/photos/"}));
  EXPECT_EQ(stored(), (std::set<std::string>{"a/b/photos/", "m/", "n/", "w/"}));
}

TEST_F(BrowserJobs, ExistenceCheckAndProperties) {
  // only/ has no marker and exists through its child alone, marker/ has nothing but its marker,
  // and "only" without the slash must not be found as a file.
  put("only/child.txt", "x");
  put("marker/");
  put(R"(q.bin)", "12345");
  struct Case {
    const char* path;
    bool is_dir;
    bool exists;
  };
  for (const Case& c : {Case{"q.bin", false, true}, Case{"absent.bin", false, false}, Case{"only/", true, true},
                        Case{"marker/", true, true}, Case{"none/", true, false}, Case{"only", false, false}}) {
    SCOPED_TRACE(c.path);
    auto r = run([&] { return check_exists(c.path, c.is_dir, handle(direct)); });
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(*r, c.exists);
  }
  // A refused request must be an error, not the answer "absent": the result itself is empty here,
  // whereas absent.bin above gives a valid result holding false.
  proxy.push(Fault::Status403, 1, "HEAD");
  EXPECT_FALSE(run([&] { return check_exists("q.bin", false, handle(proxied)); }));

  auto meta = run([&] { return read_properties("q.bin", handle(direct)); });
  ASSERT_TRUE(meta) << meta.error().full();
  EXPECT_EQ(meta->size, 5u);
  ASSERT_TRUE(meta->etag);
  EXPECT_EQ(*meta->etag, "827ccb0eea8a706c4c34a16891f84e7b");  // MD5 of "12345", quotes gone
  EXPECT_TRUE(meta->modified);
  EXPECT_FALSE(run([&] { return read_properties("absent.bin", handle(direct)); }));
}

TEST(BrowserLinks, PresignedLinksReadTheObjectForTheirValidity) {
  const auto& s3rver = test::s3rver();
  const std::string bucket = test::fresh_bucket(s3rver);
  auto client = test::client_for(s3rver, bucket);
  test::put_object(client, "dir/a b.txt", "linked body");
  struct Case {
    const char* what;
    int seconds;
    bool link;
  };
  // presign_link takes no validity and has to come out at seven days, 7 × 86400 = 604800 s;
  // presign_url signs for the seconds it is given.
  for (const Case& c : {Case{"context menu", 604800, true}, Case{"one hour", 3600, false},
                        Case{"one day", 86400, false}, Case{"seven days", 604800, false}}) {
    SCOPED_TRACE(c.what);
    const objects::Namespace ns{client};
    auto url = c.link ? run([&] { return presign_link("dir/a b.txt", ns); })
                      : run([&] { return presign_url("dir/a b.txt", ns, std::chrono::seconds(c.seconds)); });
    ASSERT_TRUE(url) << url.error().full();
    // The trailing & makes the match exact, so 3600 cannot be satisfied by 36000.
    EXPECT_NE(url->find("X-Amz-Expires=" + std::to_string(c.seconds) + "&"), std::string::npos);
    auto got = test::run({"curl", "-sS", "--fail", *url});
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.out, "linked body");
    // A link signed for another object is refused: the signature is checked.
    std::string other = *url;
    // Swaps the nine characters of a%20b.txt in the path and keeps the query with its signature
    // unchanged.
    other.replace(other.find("a%20b.txt"), 9, "c%20b.txt");
    EXPECT_NE(test::run({"curl", "-sS", "--fail", other}).exit_code, 0);
  }
}

// Storage, then favorites.json, then the index; on a failure part way only
// what storage confirmed gone leaves the favourites and the index.
TEST_F(BrowserJobs, DeleteSelection) {
  using Set = std::set<std::string>;
  // f2.txt.bak begins with the name of a deleted file and must survive, e/ is a marker with no
  // children, and keep.txt is never selected.
  const std::vector<std::string> tree = {"f1.txt", "f2.txt", "f2.txt.bak", "d/x.txt", "d/y/z.txt",
                                         "e/",     "g/k.txt", "keep.txt"};
  const std::string mine = "ns-" + bucket;
  // Some entries are there to catch loose matching: the same path under another namespace,
  // f2.txt.bak beside f2.txt, and dd/x.txt, which starts with "d" but not with "d/".
  const FavoriteList favs = {{mine, "f1.txt", false},  {mine, "f2.txt.bak", false}, {mine, "d/y/", true},
                             {mine, "d/x.txt", false}, {"other-ns", "f1.txt", false}, {mine, "keep.txt", false},
                             {mine, "g/k.txt", false}, {mine, "dd/x.txt", false}};
  struct Case {
    const char* what;
    std::vector<std::string> selection;
    std::vector<Fault> post_faults;  // one per DeleteObjects request, in order
    std::string db;                  // "yes", "none", "stopped" or "no-ns"
    std::string error;
    std::string first_request;  // the method of the first request
    bool lists;                 // whether any folder was listed
    Set store_gone;             // keys of the tree
    Set favs_gone;              // paths of this connection's favourites
    Set rows_gone;
  };
  const Set d_rows = {"d/", "d/x.txt", "d/y/", "d/y/z.txt"};
  // Files go in the first request whatever the order of the selection, and folders are listed and
  // deleted after them. With the second batch refused only f1.txt is gone everywhere; with the
  // first refused no folder is even listed. With the writer gone the favourites are already
  // trimmed when the index step fails. e/ never appears among the rows because the setup does not
  // index it.
  const Case cases[] = {
      {"files only", {"f1.txt", "f2.txt"}, {}, "yes", "", "POST", false,
       {"f1.txt", "f2.txt"}, {"f1.txt"}, {"f1.txt", "f2.txt"}},
      {"folders only, one a bare marker", {"d/", "e/"}, {}, "yes", "", "GET", true,
       {"d/x.txt", "d/y/z.txt", "e/"}, {"d/y/", "d/x.txt"}, d_rows},
      {"mixed: files first", {"d/", "f1.txt", "e/", "f2.txt"}, {}, "yes", "", "POST", true,
       {"f1.txt", "f2.txt", "d/x.txt", "d/y/z.txt", "e/"}, {"f1.txt", "d/y/", "d/x.txt"},
       {"f1.txt", "f2.txt", "d/", "d/x.txt", "d/y/", "d/y/z.txt"}},
      {"no database", {"d/", "f1.txt"}, {}, "none", "", "POST", true,
       {"f1.txt", "d/x.txt", "d/y/z.txt"}, {"f1.txt", "d/y/", "d/x.txt"}, {}},
      {"no namespace id", {"f1.txt"}, {}, "no-ns", "", "POST", false, {"f1.txt"}, {"f1.txt"}, {}},
      {"writer gone", {"d/", "f1.txt"}, {}, "stopped", "database writer stopped", "POST", true,
       {"f1.txt", "d/x.txt", "d/y/z.txt"}, {"f1.txt", "d/y/", "d/x.txt"}, {}},
      {"second batch refused", {"d/", "f1.txt", "g/"}, {Fault::None, Fault::DeleteRefusedIn200}, "yes",
       "refused/key", "POST", true, {"f1.txt"}, {"f1.txt"}, {"f1.txt"}},
      {"first batch refused", {"f1.txt", "d/"}, {Fault::DeleteRefusedIn200}, "yes", "refused/key", "POST", false,
       {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(test::write_keys(direct, tree), "");
    // Clears the rows the previous case left before indexing again, so each case starts from the
    // same index.
    std::vector<store::DeleteItem> all;
    for (const auto& r : indexed()) all.push_back({r, r.ends_with('/')});
    ASSERT_TRUE(db.submit_write([id = ns, all](db::Connection& c) { return store::delete_entries(c, id, all); }).wait());
    index({"f1.txt", "f2.txt", "f2.txt.bak", "d/x.txt", "d/y/z.txt", "g/k.txt", "keep.txt"});
    write_favorites(favs);
    // Taken before the job runs; the expected rows are this set minus those the case names.
    const Set rows_before = indexed();
    ASSERT_EQ(stored(), Set(tree.begin(), tree.end()));

    // Faults are used up in order, one per POST, so Fault::None lets the first batch through and
    // the refusal meets the second.
    for (auto f : c.post_faults) proxy.push(f, 1, "POST");
    // Forgets earlier traffic, so the first request seen below is the job's own.
    proxy.clear_seen();
    std::vector<Entry> sel;
    for (const auto& p : c.selection) sel.push_back(entry(p));
    std::optional<db::Database> handle;
    if (c.db == "yes" || c.db == "no-ns") handle = db;
    if (c.db == "stopped") handle = db::Database();
    // Without its namespace id the browser has no database either.
    if (c.db == "no-ns") handle.reset();
    // The local variable handle hides the member function of that name, hence this->.
    auto r = run([&, sel, handle] { return delete_selection(sel, mine, this->handle(proxied, handle)); });
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().full();
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().full().find(c.error), std::string::npos) << r.error().full();
    }

    const auto seen = proxy.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().method, c.first_request);
    // A GET stands for a folder listing; deleting files alone must not cause one.
    EXPECT_EQ(proxy.count("GET") > 0, c.lists);

    Set expect_store;
    for (const auto& k : tree) {
      if (!c.store_gone.contains(k)) expect_store.insert(k);
    }
    EXPECT_EQ(stored(), expect_store);

    FavoriteList expect_favs;
    for (const auto& f : favs) {
      // A favourite leaves only if both its namespace and its path match. The rest must stay in
      // their original order, since the lists are compared as a whole.
      if (f.ns != mine || !c.favs_gone.contains(f.path)) expect_favs.push_back(f);
    }
    auto left = favorites::load();
    ASSERT_TRUE(left) << left.error().full();
    EXPECT_EQ(*left, expect_favs);

    Set expect_rows;
    for (const auto& row : rows_before) {
      if (!c.rows_gone.contains(row)) expect_rows.insert(row);
    }
    EXPECT_EQ(indexed(), expect_rows);
  }
}

// A favourites step that fails (here the file cannot be read) ends the job
// before the index, and the file keeps its content.
TEST_F(BrowserJobs, FailedFavouritesStepLeavesIndex) {
  put("f.txt", "x");
  index({"f.txt"});
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("favorites.json")));
  // JSON cut off in the middle of an entry: the file is there but cannot be parsed.
  const std::string broken = R"([{"namespace": "n", "path": )";
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"), broken));
  auto r = run([&] { return delete_selection({entry("f.txt")}, "ns-" + bucket, handle(direct, db)); });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().full().find("favorites"), std::string::npos) << r.error().full();
  // Storage comes first, so the object is already gone when the favourites fail.
  EXPECT_EQ(body("f.txt"), "<missing>");
  EXPECT_EQ(favorites_file(), broken);
  // The row outlives its object, which shows that the job stopped before the index step.
  EXPECT_TRUE(indexed().contains("f.txt"));
}

}  // namespace
}  // namespace orvo::jobs
