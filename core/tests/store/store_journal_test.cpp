// The change journal's pruning, the listing-cache eviction, and the store
// writing while a second connection writes the same file.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "db/open.h"
#include "platform/clock.h"
#include "runtime/runtime.h"
#include "store/changes.h"
#include "store/evict.h"
#include "store/listing.h"
#include "store/rows.h"
#include "store/write.h"
#include "support/store_fixture.h"

namespace orvo::store {
namespace {

using test::ok;
using test::scalar;
using namespace std::chrono_literals;

constexpr const char* kKey = "https://s3.example\nus-east-1\nbucket\nroot";

TEST(StoreJournal, PruningKeepsADayAndNeverReusesIds) {
  std::filesystem::path path = test::fresh_dir("journal") / "metadata.sqlite";
  auto db = ok(db::open(path, true));
  auto c = ok(db::open_connection(path));
  const auto ns = ok(namespace_id(c, kKey));
  for (const char* p : {"a/b.txt", "x/", "not-there.txt"}) ok(record_change(c, ns, p, "write", -90000));
  const auto last = scalar(c, "SELECT max(id) FROM changes");
  ok(c.exec("INSERT INTO changes (ns, path, kind, at) VALUES (1, 'old', 'write', 1000 - 86401),"
            " (1, 'day', 'write', 1000 - 86400)"));
  ok(prune_changes(db, 1000).wait());
  EXPECT_EQ(test::text(c, "SELECT group_concat(path, ',') FROM changes"), "day");
  ok(record_change(c, 1, "new", "write", 5));
  EXPECT_GT(scalar(c, "SELECT max(id) FROM changes"), last + 2);
}

Entry file(std::string name) {
  Entry e;
  e.name = e.path = std::move(name);
  e.size = 1;
  return e;
}

TEST(StoreEviction, LeastRecentlyUsedFoldersOfUnindexedNamespacesGo) {
  auto c = test::fresh_store();
  const auto cold = ok(namespace_id(c, "cold"));
  const auto indexed = ok(namespace_id(c, "indexed"));
  const auto running = ok(namespace_id(c, "running"));
  auto list = [&](std::int64_t ns, const std::string& folder, int n, std::int64_t now) {
    std::vector<Entry> entries;
    for (int i = 0; i < n; ++i) entries.push_back(file("f" + std::to_string(i)));
    ok(save_listing(c, ns, folder, entries, now));
  };
  list(indexed, "old/", 50, 1);
  list(running, "old/", 50, 1);
  ok(c.exec("UPDATE namespaces SET indexed_at = 5 WHERE key = 'indexed';"
            "INSERT INTO index_runs (ns, gen, started_at) SELECT id, 1, 0 FROM namespaces WHERE key = 'running'"));
  // Folder listings that also refresh the parents' last_used; "empty/" is
  // older than everything and holds nothing.
  ok(upsert_entries(c, cold, "empty/", 2));
  list(cold, "p/", 10, 3);
  list(cold, "q/", 10, 4);
  list(cold, "r/", 10, 4);
  ok(c.exec("UPDATE dirs SET last_used = 2 WHERE path = 'empty/'; UPDATE dirs SET last_used = 9 WHERE path = ''"));
  // Cold rows: 10 + 10 + 10 + the root's four folder entries = 34.
  ASSERT_EQ(scalar(c, "SELECT count(*) FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = " +
                          std::to_string(cold)),
            34);
  test::NameSpy spy(cold);
  const auto p_ids = scalar(c, "SELECT count(*) FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.path = 'p/'");
  ok(evict_cached_listings(c, 24));  // ten over: p/ (and the empty one before it)
  EXPECT_EQ(test::text(c, "SELECT group_concat(path, ' ') FROM (SELECT path FROM dirs WHERE ns = " +
                              std::to_string(cold) + " ORDER BY path)"),
            " q/ r/");
  EXPECT_FALSE(ok(cached_listing(c, cold, "p/")));
  // The parent still holds p's entry.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects WHERE name = 'p' AND is_dir = 1"), 1);
  ASSERT_EQ(spy.batches().size(), 1u);
  EXPECT_EQ(static_cast<std::int64_t>(spy.batches()[0].removed.size()), p_ids);

  // Equal last_used: the smaller id goes first.
  ok(evict_cached_listings(c, 14));
  EXPECT_EQ(test::text(c, "SELECT group_concat(path, ' ') FROM (SELECT path FROM dirs WHERE ns = " +
                              std::to_string(cold) + " ORDER BY path)"),
            " r/");
  ok(evict_cached_listings(c, 0));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM dirs WHERE ns = " + std::to_string(cold)), 0);
  for (auto ns : {indexed, running}) EXPECT_EQ(scalar(c, "SELECT count(*) FROM dirs WHERE ns = " + std::to_string(ns)), 2);
}

// Two writers on one file, as when both programs run: the store's
// transactions take the write lock up front and wait out the other's.
TEST(StoreConcurrency, TheStoreAndASecondWriterShareTheFile) {
  std::filesystem::path path = test::fresh_dir("two") / "metadata.sqlite";
  auto db = ok(db::open(path, false));
  std::atomic<bool> stop{false};
  std::atomic<int> other_commits{0};
  std::thread other([&] {
    auto c = ok(db::open_connection(path));
    const auto ns = ok(namespace_id(c, "other"));
    for (int i = 0; !stop; ++i) {
      // A read before the write, inside one transaction: it must not meet
      // a commit of ours in between.
      auto r = upsert_entry(c, ns, {{"o/" + std::to_string(i % 50), static_cast<std::uint64_t>(i), 0}}, i);
      ASSERT_TRUE(r) << r.error().full();
      ++other_commits;
    }
  });
  // Start ours only once the other writer is under way, so the two overlap
  // however the threads are scheduled.
  while (other_commits.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<db::Reply<ListingCounts>> replies;
  for (int i = 0; i < 200; ++i) {
    replies.push_back(db.submit_write([i](db::Connection& c) -> Result<ListingCounts> {
      ORVO_TRY(ns, namespace_id(c, "mine"));
      std::vector<Entry> entries;
      for (int j = 0; j <= i % 20; ++j) entries.push_back(file("e" + std::to_string(j)));
      return save_listing(c, ns, "d" + std::to_string(i % 7) + "/", entries, i);
    }));
  }
  for (auto& r : replies) {
    auto got = r.wait();
    EXPECT_TRUE(got) << got.error().full();
  }
  stop = true;
  other.join();
  EXPECT_GT(other_commits.load(), 0);
  auto c = ok(db::open_connection(path));
  for (const char* key : {"mine", "other"}) {
    const auto ns = ok(namespace_id(c, key));
    EXPECT_EQ(test::stored_totals(c, ns), test::recount(c, ns)) << key;
  }
}

}  // namespace
}  // namespace orvo::store
