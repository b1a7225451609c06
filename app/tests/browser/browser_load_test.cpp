// The browser's listing load, folder sizes, write-back and status against
// moto (through the fault proxy) and a real metadata database file, on Qt's
// offscreen platform. No window: the browser is a model.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <QApplication>

#include "browser/browser.h"
#include "browser/data.h"
#include "db/open.h"
#include "framework/timers.h"
#include "log/log.h"
#include "store/listing.h"
#include "objects/feed.h"
#include "store/listing_jobs.h"
#include "store/rows.h"
#include "store/totals.h"
#include "support/bucket_fixture.h"
#include "support/qt_app.h"
#include "support/test_env.h"

namespace orvo::browser {
namespace {

using namespace std::chrono_literals;
using Fault = test::FaultProxy::Fault;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::set<std::string> shown_paths(const Browser& b) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < b.folder_model.rows->size(); ++i) out.insert((*b.folder_model.rows)[i].path());
  return out;
}

struct BrowserLoad : test::BucketFixture {
  BrowserLoad() { test::qt_app(); }

  static const std::filesystem::path& db_path() {
    static const std::filesystem::path path = test::fresh_dir("browser-db") / "metadata.sqlite";
    return path;
  }
  db::Database database() {
    static db::Database db = [] {
      auto opened = db::open(db_path(), false);
      EXPECT_TRUE(opened) << opened.error().full();
      return std::move(*opened);
    }();
    return db;
  }
  // A statement's one number, on a connection of the test's own.
  std::int64_t sql(const std::string& statement) {
    auto c = db::open_connection(db_path());
    EXPECT_TRUE(c) << c.error().full();
    auto st = c->prepare(statement);
    EXPECT_TRUE(st) << statement << ": " << st.error().full();
    auto row = st->step();
    EXPECT_TRUE(row && *row) << statement;
    return st->int64(0);
  }
  void exec(const std::string& statement) {
    auto r = database().submit_write([statement](db::Connection& c) { return c.exec(statement); }).wait();
    ASSERT_TRUE(r) << r.error().full();
  }
  std::int64_t namespace_for(const std::string& key) {
    auto id = database().submit_write([key](db::Connection& c) { return store::namespace_id(c, key); }).wait();
    EXPECT_TRUE(id) << id.error().full();
    return *id;
  }
  // `key`: the namespace's key in the index, the bucket's name by default.
  // The handle and the namespace id name the same namespace, as after the
  // attach.
  ui::Handle<Browser> browser(bool indexed, const storage::StorageClient& client, std::string key = {}) {
    if (key.empty()) key = bucket;
    auto b = Browser::create(client, shared_text("t"), key);
    if (indexed) {
      b->database = database();
      b->namespace_id = namespace_for(key);
    }
    return b;
  }
  std::optional<store::CachedListing> indexed(std::int64_t ns, const std::string& folder) {
    auto got =
        database().submit_read([ns, folder](db::Connection& c) { return store::cached_listing(c, ns, folder); }).wait();
    EXPECT_TRUE(got) << got.error().full();
    return got ? *got : std::nullopt;
  }
  static bool done(const Browser& b) { return !b.listing.loading; }
};

void load(Browser& b, std::string folder) {
  ui::update(b, [&](Browser& x) {
    x.folder = std::move(folder);
    data::load_listing(x);
  });
}

std::vector<std::string> numbered(const std::string& folder, int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back(folder + "k" + std::to_string(10000 + i));
  return keys;
}

// The four sources in order: live batches growing an empty view, then the
// index listing while nothing is shown, then the row cache at once.
TEST_F(BrowserLoad, SourcesInOrder) {
  ASSERT_EQ(test::write_keys(direct, numbered("f/", 2100)), "");
  put("f/sub/inner");
  put("f/.orvo/state");

  // Never listed: the rows grow batch by batch and are saved back.
  auto first = browser(true, proxied);
  std::vector<std::size_t> sizes;
  auto watch = first->observe([&] { sizes.push_back(first->folder_model.rows->size()); });
  load(*first, "f/");
  EXPECT_TRUE(first->listing.loading);
  ASSERT_TRUE(wait_until([&] { return done(*first); }));
  EXPECT_EQ(*first->status.text, kReady);
  EXPECT_EQ(first->folder_model.rows->size(), 2102u);
  EXPECT_EQ(first->folder_model.visible->size(), 2101u);  // ".orvo/" is hidden
  EXPECT_FALSE(first->listing.cached_at);
  EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [](std::size_t n) { return n > 0 && n < 2102; }))
      << "no batch was shown before the end";
  ASSERT_TRUE(wait_until([&] {
    auto got = indexed(*first->namespace_id, "f/");
    return got && got->entries.size() == 2102;
  }));

  // Another browser on the same index: the index rows come first, with
  // their time, while the live listing is held at the proxy.
  proxy.push(Fault::Held, 1, "GET");
  auto second = browser(true, proxied);
  load(*second, "f/");
  ASSERT_TRUE(wait_until([&] { return second->folder_model.rows->size() == 2102; }));
  EXPECT_TRUE(second->listing.cached_at);
  EXPECT_TRUE(second->listing.loading);
  put("f/late");
  proxy.release_held();
  ASSERT_TRUE(wait_until([&] { return done(*second); }));
  EXPECT_FALSE(second->listing.cached_at);
  EXPECT_EQ(second->folder_model.rows->size(), 2103u);

  // Back to a folder listed before: its cached rows at once, replaced once
  // the live listing is complete.
  load(*second, "f/sub/");
  ASSERT_TRUE(wait_until([&] { return done(*second); }));
  EXPECT_EQ(shown_paths(*second), (std::set<std::string>{"f/sub/inner"}));
  auto removed = test::await([&] { return direct.remove("f/late"); });
  ASSERT_TRUE(removed) << removed.error().full();
  // The first hold opened the proxy for good: slow it down instead.
  proxy.set_delay(500ms);
  const auto seen = proxy.count("GET");
  load(*second, "f/");
  EXPECT_EQ(second->folder_model.rows->size(), 2103u) << "the row cache is shown before any event";
  ASSERT_TRUE(wait_until([&] { return proxy.count("GET") > seen; }));
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_EQ(second->folder_model.rows->size(), 2103u);
  proxy.set_delay(0ms);
  ASSERT_TRUE(wait_until([&] { return done(*second); }));
  EXPECT_EQ(second->folder_model.rows->size(), 2102u);
  EXPECT_FALSE(shown_paths(*second).contains("f/late"));
}


std::vector<Entry> one_entry(const std::string& path) {
  Entry e;
  e.path = path;
  e.name = path.substr(path.rfind('/') + 1);
  e.size = 3;
  return {e};
}

// A listing that fails at its start or after two pages keeps what is shown,
// writes nothing back and leaves the row cache alone.
TEST_F(BrowserLoad, FailuresKeepRowsAndIndex) {
  ASSERT_EQ(test::write_keys(direct, numbered("big/", 2100)), "");
  // Each case has a proxy of its own, so no fault is left for the next one;
  // a short policy makes the time-out quick. Faults that are retried come
  // once per attempt.
  storage::RequestPolicy policy = test::fast_policy();
  policy.operation_timeout = 2s;
  policy.step_timeout = 2s;
  const int attempts = policy.max_retries + 1;
  struct Case {
    const char* what;
    std::function<void(test::FaultProxy&)> arm;
    bool missing_bucket = false;
  };
  const Case cases[] = {
      {"403 at the start", [](test::FaultProxy& p) { p.push(Fault::Status403, 1, "GET"); }},
      {"no such bucket", [](test::FaultProxy&) {}, true},
      {"a time-out", [&](test::FaultProxy& p) { p.push(Fault::Hang, attempts, "GET"); }},
      {"a connection dropped mid-page", [&](test::FaultProxy& p) { p.push(Fault::DropMidBody, attempts, "GET"); }},
      {"403 after two pages",
       [](test::FaultProxy& p) {
         p.push(Fault::None, 2, "GET");
         p.push(Fault::Status403, 1, "GET");
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FaultProxy faults{srv.host};
    const std::string key = bucket + "-failure-" + std::to_string(n++);
    const std::int64_t ns = namespace_for(key);
    ASSERT_TRUE(database()
                    .submit_write([ns, entries = one_entry("big/old")](db::Connection& c) {
                      return store::save_listing(c, ns, "big/", entries, 1'700'000'000);
                    })
                    .wait());
    const auto before = indexed(ns, "big/");
    auto b = browser(true, test::client_for(srv, c.missing_bucket ? bucket + "-missing" : bucket, policy, false,
                                            faults.endpoint()),
                     key);
    c.arm(faults);
    load(*b, "big/");
    ASSERT_TRUE(wait_until([&] { return done(*b); }, 120s));
    EXPECT_TRUE(b->status.text->starts_with(kReadFailed)) << *b->status.text;
    EXPECT_GT(b->status.text->size(), kReadFailed.size());
    EXPECT_EQ(shown_paths(*b), (std::set<std::string>{"big/old"}));
    EXPECT_FALSE(b->listing.cache.contains("big/"));
    for (int i = 0; i < 50; ++i) QApplication::processEvents();
    const auto after = indexed(ns, "big/");
    ASSERT_TRUE(after && before);
    EXPECT_EQ(after->listed_at, before->listed_at);
    EXPECT_EQ(after->entries.size(), 1u);
  }

  // Without an index the batches received before the error stay, and the
  // row cache keeps its old entry.
  auto bare = browser(false, proxied);
  auto old_rows = data::rows_from_cached(one_entry("big/cached"));
  bare->listing.cache.insert("big/", old_rows);
  proxy.push(Fault::None, 2, "GET");
  proxy.push(Fault::Status403, 1, "GET");
  ui::update(*bare, [](Browser& x) {
    x.listing.cache.clear();  // as the context menu's refresh does
    x.listing.cache.insert("other/", data::rows_from_cached(one_entry("other/x")));
    x.folder = "big/";
    data::load_listing(x);
  });
  ASSERT_TRUE(wait_until([&] { return done(*bare); }, 120s));
  EXPECT_TRUE(bare->status.text->starts_with(kReadFailed));
  EXPECT_GT(bare->folder_model.rows->size(), 0u);
  EXPECT_LT(bare->folder_model.rows->size(), 2100u);
  EXPECT_TRUE(bare->listing.cache.contains("other/"));
  EXPECT_FALSE(bare->listing.cache.contains("big/"));
  // A failure with cached rows on screen keeps them and the cache entry. A
  // proxy of its own: requests of the failed sharded listing may still be
  // under way on the other.
  test::FaultProxy refusing{srv.host};
  refusing.push(Fault::Status403, 1, "GET");
  bare->operator_ = test::client_for(srv, bucket, test::fast_policy(), false, refusing.endpoint());
  bare->listing.cache.insert("big/", old_rows);
  load(*bare, "big/");
  ASSERT_TRUE(wait_until([&] { return done(*bare); }, 120s));
  EXPECT_TRUE(bare->status.text->starts_with(kReadFailed));
  EXPECT_EQ(bare->folder_model.rows, old_rows);
  EXPECT_EQ(bare->listing.cache.get("big/"), old_rows);
  // Without a database the live listing still works and is cached.
  bare->operator_ = direct;
  load(*bare, "big/");
  ASSERT_TRUE(wait_until([&] { return done(*bare); }, 120s));
  EXPECT_EQ(*bare->status.text, kReady);
  EXPECT_EQ(bare->folder_model.rows->size(), 2100u);
  EXPECT_TRUE(bare->listing.cache.contains("big/"));
}

// Keys that stress paths list, sort, save back and read back byte-exact;
// the root lists "/" but reads and saves under ""; an empty folder is saved
// as empty.
TEST_F(BrowserLoad, PathsRootAndEmptyFolders) {
  const std::string long_name(1022, 'x');
  const std::vector<std::string> keys = {"s/a//b", "s/a/../b", "s/%",           "s/+",          "s/#",
                                         "s/with space", "s/e\xCC\x81", "s/\x01" "ctl", "s/" + long_name,
                                         "empty/", "top.txt"};
  ASSERT_EQ(test::write_keys(direct, keys), "");
  auto b = browser(true, proxied);
  const std::int64_t ns = *b->namespace_id;
  const std::pair<const char*, std::set<std::string>> folders[] = {
      {"", {"s/", "empty/", "top.txt"}},
      {"s/", {"s/a/", "s/%", "s/+", "s/#", "s/with space", "s/e\xCC\x81", "s/\x01" "ctl", "s/" + long_name}},
      {"s/a/", {"s/a//", "s/a/../"}},
      {"s/a//", {"s/a//b"}},
      {"s/a/../", {"s/a/../b"}},
      {"empty/", {}},
  };
  for (const auto& [folder, expected] : folders) {
    SCOPED_TRACE(folder);
    load(*b, folder);
    ASSERT_TRUE(wait_until([&] { return done(*b); }));
    ASSERT_EQ(*b->status.text, kReady);
    EXPECT_EQ(shown_paths(*b), expected);
    ASSERT_TRUE(wait_until([&] {
      auto got = indexed(ns, folder);
      return got && got->entries.size() == expected.size();
    }));
    std::set<std::string> stored;
    const auto listing = indexed(ns, folder);
    for (const auto& e : listing->entries) stored.insert(e.path);
    EXPECT_EQ(stored, expected);
    // Each folder row leads back up to this folder.
    for (std::size_t i = 0; i < b->folder_model.rows->size(); ++i) EXPECT_EQ(model::parent_prefix((*b->folder_model.rows)[i].path()), folder);
  }
  // The root's row is the empty path; the empty folder has no objects.
  EXPECT_GT(sql("SELECT listed_at FROM dirs WHERE ns = " + std::to_string(ns) + " AND path = ''"), 0);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = " + std::to_string(ns) +
                " AND d.path = 'empty/'"),
            0);
  EXPECT_GT(sql("SELECT listed_at FROM dirs WHERE ns = " + std::to_string(ns) + " AND path = 'empty/'"), 0);
  // A second browser reads the same rows back from the index alone.
  proxy.push(Fault::Held, 1, "GET");
  auto reader = browser(true, proxied);
  load(*reader, "s/");
  ASSERT_TRUE(wait_until([&] { return reader->listing.cached_at.has_value(); }));
  EXPECT_EQ(shown_paths(*reader), folders[1].second);
  proxy.release_held();
  ASSERT_TRUE(wait_until([&] { return done(*reader); }));
}

// A newer load never mixes its folder with an older one; a write-back the
// older load started still lands; a reveal selects its row once visible.
TEST_F(BrowserLoad, NewerLoadsAndReveal) {
  ASSERT_EQ(test::write_keys(direct, numbered("m1/", 1500)), "");
  ASSERT_EQ(test::write_keys(direct, {"m2/a", "m2/b", "m3/x"}), "");
  auto b = browser(true, proxied);
  bool mixed = false;
  auto watch = b->observe([&] {
    for (std::size_t i = 0; i < b->folder_model.rows->size(); ++i) {
      if (!(*b->folder_model.rows)[i].path().starts_with(b->folder)) mixed = true;
    }
  });
  proxy.push(Fault::None, 1, "GET");
  proxy.push(Fault::Held, 1, "GET");
  load(*b, "m1/");
  ASSERT_TRUE(wait_until([&] { return b->folder_model.rows->size() == 1000; }));
  load(*b, "m2/");
  proxy.release_held();
  ASSERT_TRUE(wait_until([&] { return done(*b); }));
  EXPECT_EQ(shown_paths(*b), (std::set<std::string>{"m2/a", "m2/b"}));
  EXPECT_FALSE(mixed);
  EXPECT_FALSE(b->listing.cache.contains("m1/"));

  // m2's write-back was started when its listing ended: it lands although
  // the next load starts in the same turn.
  load(*b, "m3/");
  b->history.pending_reveal = "m3/x";
  ASSERT_TRUE(wait_until([&] {
    auto got = indexed(*b->namespace_id, "m2/");
    return got && got->entries.size() == 2;
  }));
  ASSERT_TRUE(wait_until([&] { return done(*b); }));
  EXPECT_FALSE(b->history.pending_reveal);
  ASSERT_EQ(b->selection_model.entries->size(), 1u);
  EXPECT_EQ(b->selection_model.entries->front().path, "m3/x");
  EXPECT_EQ(b->selection_model.cursor, std::optional<std::size_t>(0));
  // A path that never shows up stays pending.
  b->history.pending_reveal = "m3/never";
  ui::update(*b, [](Browser& x) { data::apply_view(data::ListedRows(x)); });
  EXPECT_EQ(b->history.pending_reveal, std::optional<std::string>("m3/never"));
}

// Folder sizes: exact, about, missing, negative; a stale answer ignored; a
// stopped reader keeps the earlier sizes.
TEST_F(BrowserLoad, FolderSizes) {
  ASSERT_EQ(test::write_keys(direct, {"z/big/a", "z/small/a", "z/none/a", "z/file"}), "");
  auto b = browser(true, proxied);
  const std::int64_t ns = *b->namespace_id;
  const std::string nss = std::to_string(ns);
  load(*b, "z/");
  ASSERT_TRUE(wait_until([&] { return done(*b); }));
  // Totals as an index run would leave them.
  exec("INSERT OR IGNORE INTO dirs (ns, path, last_used) VALUES (" + nss + ", 'z/big/', 0), (" + nss +
       ", 'z/small/', 0)");
  exec("UPDATE dirs SET bytes = 3221225472, files = 3, folders = 0 WHERE ns = " + nss + " AND path = 'z/big/'");
  exec("UPDATE dirs SET bytes = -5 WHERE ns = " + nss + " AND path = 'z/small/'");
  exec("UPDATE dirs SET bytes = 0 WHERE ns = " + nss + " AND path = 'z/none/'");
  exec("DELETE FROM dirs WHERE ns = " + nss + " AND path = 'z/none/'");
  auto size_of = [&](const std::string& path) {
    for (std::size_t i = 0; i < b->folder_model.rows->size(); ++i)
      if ((*b->folder_model.rows)[i].path() == path) return std::string((*b->folder_model.rows)[i].size_text());
    return std::string("<no row>");
  };
  struct Case {
    bool exact;
    std::string big, small;
  };
  for (const auto& c : {Case{true, "3.0 GB", "0 B"}, Case{false, "约 3.0 GB", "约 0 B"}}) {
    exec("UPDATE namespaces SET totals_exact = " + std::string(c.exact ? "1" : "0") + " WHERE id = " + nss);
    ui::update(*b, [](Browser& x) { data::load_folder_sizes(x); });
    ASSERT_TRUE(wait_until([&] { return b->folder_model.sizes_exact == c.exact && size_of("z/big/") == c.big; }));
    EXPECT_EQ(size_of("z/small/"), c.small);
    EXPECT_EQ(size_of("z/none/"), "");
    EXPECT_EQ(size_of("z/file"), "6 B");
  }
  // An answer for an older listing changes nothing.
  exec("UPDATE dirs SET bytes = 1024 WHERE ns = " + nss + " AND path = 'z/big/'");
  ui::update(*b, [](Browser& x) {
    data::load_folder_sizes(x);
    ++x.listing.generation;
  });
  for (int i = 0; i < 200; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(size_of("z/big/"), "约 3.0 GB");
  // A stopped reader: the status says so and the sizes stay.
  b->database = db::Database();
  ui::update(*b, [](Browser& x) { data::load_folder_sizes(x); });
  ASSERT_TRUE(wait_until([&] { return b->status.text->starts_with(kSizesUnavailable); }));
  EXPECT_EQ(*b->status.text, std::string(kSizesUnavailable) + db::kReaderStopped);
  EXPECT_EQ(size_of("z/big/"), "约 3.0 GB");
  EXPECT_EQ(b->folder_model.folder_sizes->size(), 2u);
}

// A load's feed pulled until its listing ended, as LoadTask leaves it.
std::shared_ptr<objects::FolderFeed> listed_feed(const objects::Namespace& ns, const std::string& folder) {
  auto feed = std::make_shared<objects::FolderFeed>(objects::open_folder(ns, folder));
  const bool listed = test::await([feed]() -> boost::asio::awaitable<bool> {
    for (;;) {
      auto pulling = feed->next();
      auto item = co_await std::move(pulling);
      if (!item || std::holds_alternative<CoreError>(*item)) co_return false;
      if (std::holds_alternative<objects::Listed>(*item)) co_return true;
    }
  });
  EXPECT_TRUE(listed) << folder;
  return feed;
}

// Write-backs land in the order the loads ended, also behind a full writer
// queue with other threads submitting.
TEST_F(BrowserLoad, LaterListingWinsBehindFullWriterQueue) {
  auto b = browser(true, proxied);
  const std::int64_t ns = *b->namespace_id;
  // The k-th listing holds k objects.
  std::vector<std::shared_ptr<objects::FolderFeed>> feeds;
  for (int k = 1; k <= 100; ++k) {
    put("w/" + std::to_string(k));
    feeds.push_back(listed_feed(b->objects_namespace(), "w/"));
  }
  // Three threads keep the writer's queue of 64 full while the saves come.
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t) {
    others.emplace_back([&] {
      for (int k = 0; k < 100; ++k) {
        database().submit_write([](db::Connection&) -> Result<void> {
          std::this_thread::sleep_for(1ms);
          return {};
        });
      }
    });
  }
  std::vector<runtime::JobReply<void>> replies;
  for (auto& feed : feeds) {
    feed->write_back();
    replies.push_back(data::write_back(std::move(feed)));
  }
  for (auto& t : others) t.join();
  for (auto& r : replies) ASSERT_TRUE(r.wait());
  EXPECT_EQ(indexed(ns, "w/")->entries.size(), 100u);
}

// A save that fails is logged with its target; the other writers are quiet.
TEST_F(BrowserLoad, WriteBackFailuresAndStaleness) {
  std::vector<std::pair<std::string, std::string>> records;
  std::mutex mu;
  log::install(
      [&](const log::Record& r) {
        std::lock_guard lock(mu);
        records.emplace_back(std::string(r.target), std::string(r.text));
      },
      log::LevelFilter::Warn);
  ASSERT_TRUE(data::write_back(listed_feed(objects::Namespace{direct, "k", {}, db::Database()}, "x/")).wait());
  ASSERT_TRUE(data::lower_indexed_at(objects::Namespace{direct, "k", {}, db::Database()}).wait());
  log::install(nullptr, log::LevelFilter::Off);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, data::kLogTarget);
  EXPECT_EQ(records[0].second, std::string("Listing save failed: ") + db::kWriterStopped);

  const std::string key = bucket + "-written";
  const std::int64_t ns = namespace_for(key);
  // Marking stale moves indexed_at back six hours, never forward.
  exec("UPDATE namespaces SET indexed_at = 4102444800 WHERE id = " + std::to_string(ns));
  auto b = browser(true, proxied, key);
  data::mark_index_stale(data::IndexedNamespace(*b));
  ASSERT_TRUE(wait_until([&] {
    return sql("SELECT indexed_at FROM namespaces WHERE id = " + std::to_string(ns)) < 4102444800;
  }));
  const std::int64_t lowered = sql("SELECT indexed_at FROM namespaces WHERE id = " + std::to_string(ns));
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(static_cast<double>(lowered), static_cast<double>(now - store::kStaleBy), 5.0);
  ASSERT_TRUE(data::lower_indexed_at(objects::Namespace{direct, key, {}, database()}).wait());
  EXPECT_EQ(sql("SELECT indexed_at FROM namespaces WHERE id = " + std::to_string(ns)), lowered);
}

Entry named(std::string name, bool is_dir = false) {
  Entry e;
  e.name = name;
  e.path = "v/" + name + (is_dir ? "/" : "");
  e.is_dir = is_dir;
  e.size = name.size();
  return e;
}

SharedRows many_rows(std::size_t n) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < n; ++i) entries.push_back(named("n" + std::to_string(1000000 + i)));
  return data::rows_from_cached(std::move(entries));
}

// The filter box, the 19,999 / 20,000 boundary, a stale background order,
// cursor and anchor.
TEST_F(BrowserLoad, FilterAndVisibleOrder) {
  auto b = browser(false, proxied);
  ui::update(*b, [](Browser& x) {
    x.folder_model.rows = data::rows_from_cached({named("xabcx"), named("XABC"), named("other"), named("Dir", true)});
    data::apply_view(data::ListedRows(x));
  });
  const auto gen = b->folder_model.view_generation;
  // Typed, as a user would: a programmatic set_text is no change event.
  ui::update(*b->filter_input, [](text_input::TextInput& in) { in.replace_range(0, 0, "ABC", false, false); });
  QApplication::processEvents();
  EXPECT_EQ(b->folder_model.filter, "abc");
  EXPECT_EQ(b->folder_model.visible->size(), 2u);
  EXPECT_EQ(b->folder_model.view_generation, gen + 1);
  for (auto event : {text_input::TextInputEvent::Submit, text_input::TextInputEvent::Cancel}) {
    ui::update(*b->filter_input, [&](text_input::TextInput& in) { in.emit(event); });
    QApplication::processEvents();
  }
  EXPECT_EQ(b->folder_model.view_generation, gen + 1);

  // Cursor and anchor stay while in range; the selection is untouched.
  ui::update(*b, [](Browser& x) {
    x.folder_model.filter.clear();
    x.folder_model.rows = many_rows(10);
    x.selection_model.cursor = 7;
    x.selection_model.anchor = 3;
    x.selection_model.rows = {9};
    x.folder_model.filter = "n100000";  // all ten
    data::apply_view(data::ListedRows(x));
  });
  EXPECT_EQ(b->selection_model.cursor, std::optional<std::size_t>(7));
  ui::update(*b, [](Browser& x) {
    x.folder_model.filter = "n100000";
    x.folder_model.rows = many_rows(5);
    data::apply_view(data::ListedRows(x));
  });
  EXPECT_FALSE(b->selection_model.cursor);
  EXPECT_EQ(b->selection_model.anchor, std::optional<std::size_t>(3));
  EXPECT_EQ(b->selection_model.rows, (std::unordered_set<std::uint32_t>{9}));
  b->folder_model.filter.clear();

  // 19,999 rows are ordered before apply_view returns; 20,000 keep the old
  // order until the background result arrives.
  ui::update(*b, [](Browser& x) {
    x.folder_model.rows = many_rows(19'999);
    data::apply_view(data::ListedRows(x));
  });
  EXPECT_EQ(b->folder_model.visible->size(), 19'999u);
  ui::update(*b, [](Browser& x) {
    x.folder_model.rows = many_rows(20'000);
    x.folder_model.sort_ascending = false;
    data::apply_view(data::ListedRows(x));
    x.folder_model.sort_ascending = true;
    data::apply_view(data::ListedRows(x));  // the second request overtakes the first
  });
  EXPECT_EQ(b->folder_model.visible->size(), 19'999u);
  ASSERT_TRUE(wait_until([&] { return b->folder_model.visible->size() == 20'000u; }));
  EXPECT_EQ((*b->folder_model.rows)[b->folder_model.visible->front()].name(), "n1000000");
  for (int i = 0; i < 100; ++i) QApplication::processEvents();
  EXPECT_EQ((*b->folder_model.rows)[b->folder_model.visible->front()].name(), "n1000000");
  // A synchronous order after a background one: the late result is dropped.
  ui::update(*b, [](Browser& x) {
    x.folder_model.rows = many_rows(30'000);
    data::apply_view(data::ListedRows(x));
    x.folder_model.rows = many_rows(3);
    data::apply_view(data::ListedRows(x));
  });
  EXPECT_EQ(b->folder_model.visible->size(), 3u);
  for (int i = 0; i < 300; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(b->folder_model.visible->size(), 3u);
  // An empty listing gives an empty order.
  ui::update(*b, [](Browser& x) {
    x.selection_model.cursor = 0;
    x.folder_model.rows = many_rows(0);
    data::apply_view(data::ListedRows(x));
  });
  EXPECT_TRUE(b->folder_model.visible->empty());
  EXPECT_FALSE(b->selection_model.cursor);
}

// The notice goes three seconds after the newest message; the text stays.
TEST_F(BrowserLoad, StatusNotice) {
  ui::ScopedManualTimers timers;
  auto b = browser(false, proxied);
  ui::update(*b, [](Browser& x) { x.set_status(shared_text("已保存"), StatusKind::Info); });
  timers.advance(1000ms);
  ui::update(*b, [](Browser& x) { x.set_status(shared_text("操作失败：x"), StatusKind::Error); });
  timers.advance(2500ms);
  ASSERT_TRUE(b->status.notice);
  EXPECT_EQ(b->status.notice->first, StatusKind::Error);
  EXPECT_EQ(*b->status.notice->second, "操作失败：x");
  timers.advance(600ms);
  EXPECT_FALSE(b->status.notice);
  EXPECT_EQ(*b->status.text, "操作失败：x");
  // A browser dropped before its timer fires leaves nothing to run.
  ui::update(*b, [](Browser& x) { x.set_status(shared_text("已保存"), StatusKind::Info); });
  b.reset();
  timers.advance(5000ms);
  EXPECT_EQ(timers.active(), 0u);
}

// A browser dropped while its tasks await ends them without touching it.
TEST_F(BrowserLoad, DroppedBrowserEndsItsTasks) {
  ASSERT_EQ(test::write_keys(direct, numbered("d/", 30)), "");
  {
    // Held in the live listing, with a background order pending.
    auto b = browser(true, proxied);
    proxy.push(Fault::Held, 1, "GET");
    load(*b, "d/");
    ui::update(*b, [](Browser& x) {
      x.folder_model.rows = many_rows(25'000);
      data::apply_view(data::ListedRows(x));
      data::load_folder_sizes(x);
    });
    ASSERT_TRUE(wait_until([&] { return proxy.count("GET") >= 1; }));
    ASSERT_TRUE(b->listing.loading);
  }
  proxy.release_held();
  {
    // Dropped while the index read is answered.
    auto b = browser(true, proxied);
    load(*b, "d/");
  }
  for (int i = 0; i < 500; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(1ms);
  }
}

// What the change feed asks of a browser: its namespace, its folder, one
// row-cache entry dropped, a reload.
TEST_F(BrowserLoad, ChangeFeedInterface) {
  ASSERT_EQ(test::write_keys(direct, {"c/a", "c/b"}), "");
  auto b = browser(true, proxied);
  load(*b, "c/");
  ASSERT_TRUE(wait_until([&] { return done(*b); }));
  b->listing.cache.insert("other/", data::rows_from_cached(one_entry("other/x")));
  changes::FollowedBrowser& followed = *b->followed();
  EXPECT_EQ(followed.namespace_id(), b->namespace_id);
  EXPECT_EQ(followed.current_folder(), "c/");
  followed.forget_cached_folder("c/");
  EXPECT_FALSE(b->listing.cache.contains("c/"));
  EXPECT_TRUE(b->listing.cache.contains("other/"));
  EXPECT_EQ(b->listing.cache.total_rows(), 1u);
  ASSERT_EQ(test::write_keys(direct, {"c/new"}), "");
  const auto gen = b->listing.generation;
  ui::update(*b, [&](Browser&) { followed.reload_listing(); });
  EXPECT_EQ(b->listing.generation, gen + 1);
  EXPECT_TRUE(b->folder_model.rows->empty()) << "the dropped entry is not shown again";
  ASSERT_TRUE(wait_until([&] { return done(*b); }));
  EXPECT_EQ(shown_paths(*b), (std::set<std::string>{"c/a", "c/b", "c/new"}));
}

}  // namespace
}  // namespace orvo::browser
