// The folder feed on moto (through the fault proxy) and a real metadata
// database: the order of its items, what it writes back and when not, and
// that dropping it stops the listing.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>

#include "db/open.h"
#include "objects/feed.h"
#include "store/query.h"
#include "support/bucket_fixture.h"
#include "support/objects_namespace.h"
#include "support/test_env.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using Fault = FaultProxy::Fault;

// What a feed gave, pulled to its end or until it gave `stop`.
struct Drained {
  // One word per item; a run of batches is one "batch".
  std::vector<std::string> steps;
  std::vector<Entry> stored;
  std::int64_t listed_at = 0;
  store::FolderTotalsReport totals;
  std::vector<Entry> live;
  std::optional<Result<void>> written;
  std::optional<CoreError> error;
};

Drained drain(objects::FolderFeed& feed, const char* stop = nullptr) {
  return await([&feed, stop]() -> boost::asio::awaitable<Drained> {
    Drained out;
    auto step = [&out](const char* word) {
      if (out.steps.empty() || out.steps.back() != word || std::string(word) != "batch") out.steps.push_back(word);
    };
    while (out.steps.empty() || stop == nullptr || out.steps.back() != stop) {
      auto pulling = feed.next();
      std::optional<objects::FeedItem> item = co_await std::move(pulling);
      if (!item) break;
      if (auto* s = std::get_if<objects::FolderSnapshot>(&*item)) {
        step("snapshot");
        out.stored = std::move(s->entries);
        out.listed_at = s->listed_at;
        out.totals = s->totals;
      } else if (auto* b = std::get_if<objects::LiveBatch>(&*item)) {
        step("batch");
        for (auto& e : b->entries) out.live.push_back(std::move(e));
      } else if (std::holds_alternative<objects::Listed>(*item)) {
        step("listed");
      } else if (auto* w = std::get_if<objects::WrittenBack>(&*item)) {
        step("written");
        out.written = std::move(w->result);
      } else if (std::holds_alternative<objects::Complete>(*item)) {
        step("complete");
      } else {
        step("error");
        out.error = std::get<CoreError>(std::move(*item));
      }
    }
    co_return out;
  });
}

std::vector<std::string> numbered(const std::string& folder, int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back(folder + "k" + std::to_string(10000 + i));
  return keys;
}

struct ObjectsFeed : BucketFixture {
  db::Database database() {
    static db::Database db = [] {
      auto opened = db::open(fresh_dir("feed-db") / "metadata.sqlite", false);
      EXPECT_TRUE(opened) << opened.error().full();
      return std::move(*opened);
    }();
    return db;
  }
  // The stored listing of `folder`, by the handle's namespace key.
  std::optional<store::CachedListing> stored(const objects::Namespace& ns, const std::string& folder) {
    auto got = database()
                   .submit_read([key = ns.identity, folder](db::Connection& c) {
                     return store::db_cached_listing(c, key, folder);
                   })
                   .wait();
    EXPECT_TRUE(got) << got.error().full();
    if (!got || !*got) return std::nullopt;
    return **got;
  }
};

TEST_F(ObjectsFeed, StoredRowsThenLiveThenWriteBackThenComplete) {
  ASSERT_EQ(write_keys(direct, numbered("f/", 1100)), "");
  put("f/sub/inner");
  const auto ns = namespace_for(proxied, "", database());

  // Never listed: live only, then stored.
  auto first = objects::open_folder(ns, "f/");
  auto one = drain(first);
  EXPECT_EQ(one.steps, (std::vector<std::string>{"batch", "listed", "written", "complete"}));
  EXPECT_EQ(one.live.size(), 1101u);
  ASSERT_TRUE(one.written && *one.written) << one.written->error().full();
  ASSERT_TRUE(stored(ns, "f/"));
  EXPECT_EQ(stored(ns, "f/")->entries.size(), 1101u);

  // Listed before: the stored rows and their totals first, then storage as
  // it is now, which replaces them in the index.
  put("f/late", "12345");
  auto second = objects::open_folder(ns, "f/");
  auto two = drain(second);
  EXPECT_EQ(two.steps, (std::vector<std::string>{"snapshot", "batch", "listed", "written", "complete"}));
  EXPECT_EQ(two.stored.size(), 1101u);
  EXPECT_GT(two.listed_at, 0);
  EXPECT_EQ(two.totals.files, 1100);
  EXPECT_EQ(two.totals.folders, 1);
  EXPECT_EQ(two.live.size(), 1102u);
  EXPECT_EQ(stored(ns, "f/")->entries.size(), 1102u);
  EXPECT_EQ(stored(ns, "f/")->totals.bytes, two.totals.bytes + 5);

  // A caller that read the index itself skips the stored rows.
  auto third = objects::open_folder(ns, "f/", {.snapshot = false});
  EXPECT_EQ(drain(third).steps, (std::vector<std::string>{"batch", "listed", "written", "complete"}));
}

// A listing that fails, or one its caller drops before writing it back,
// leaves the stored listing as it was.
TEST_F(ObjectsFeed, NothingIsWrittenBackUnlessTheListingEndedAndWasPulledOn) {
  ASSERT_EQ(write_keys(direct, numbered("big/", 1100)), "");
  const auto ns = namespace_for(proxied, "", database());
  {
    auto seed = objects::open_folder(ns, "big/");
    drain(seed);
  }
  put("big/new");
  const auto before = stored(ns, "big/");
  ASSERT_TRUE(before);

  proxy.push(Fault::None, 1, "GET");
  proxy.push(Fault::Status403, 1, "GET");
  auto failing = objects::open_folder(ns, "big/", {.snapshot = false});
  auto failed = drain(failing);
  EXPECT_EQ(failed.steps, (std::vector<std::string>{"batch", "error"}));
  ASSERT_TRUE(failed.error);
  EXPECT_FALSE(failed.written);
  EXPECT_FALSE(drain(failing).error) << "the feed has ended";

  auto dropped = objects::open_folder(ns, "big/", {.snapshot = false});
  EXPECT_EQ(drain(dropped, "listed").steps, (std::vector<std::string>{"batch", "listed"}));
  dropped = objects::open_folder(ns, "other/");

  std::this_thread::sleep_for(100ms);
  const auto after = stored(ns, "big/");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->listed_at, before->listed_at);
  EXPECT_EQ(after->entries.size(), 1100u);
}

TEST_F(ObjectsFeed, DroppingTheFeedStopsTheListing) {
  ASSERT_EQ(write_keys(direct, numbered("d/", 3100)), "");
  const auto ns = namespace_for(proxied);
  proxy.set_delay(200ms);
  {
    auto feed = objects::open_folder(ns, "d/");
    auto got = drain(feed, "batch");
    ASSERT_EQ(got.steps, (std::vector<std::string>{"batch"}));
  }
  // Requests already sent may still end; no new one starts.
  std::this_thread::sleep_for(600ms);
  const auto settled = proxy.count("GET");
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(proxy.count("GET"), settled);
  proxy.set_delay(0ms);
  auto whole = objects::open_folder(ns, "d/");
  const auto before = proxy.count("GET");
  EXPECT_EQ(drain(whole).live.size(), 3100u);
  EXPECT_LT(settled, proxy.count("GET") - before) << "the dropped listing read fewer pages than a whole one";
}

// No database: storage only. A database whose threads stopped: its stored
// rows are no news, its failed write-back is reported.
TEST_F(ObjectsFeed, WithoutADatabaseOrWithAStoppedOne) {
  put("n/a.txt");
  put("n/b/");
  auto bare = objects::open_folder(namespace_for(direct), "n/");
  auto live = drain(bare);
  EXPECT_EQ(live.steps, (std::vector<std::string>{"batch", "listed", "complete"}));
  EXPECT_EQ(live.live.size(), 2u);

  auto stopped = objects::open_folder(namespace_for(direct, "", db::Database()), "n/");
  auto failed = drain(stopped);
  EXPECT_EQ(failed.steps, (std::vector<std::string>{"batch", "listed", "written", "complete"}));
  ASSERT_TRUE(failed.written);
  ASSERT_FALSE(*failed.written);
  EXPECT_EQ(failed.written->error().full(), db::kWriterStopped);

  // The root lists as "".
  put("top.txt");
  auto root = objects::open_folder(namespace_for(direct), "");
  auto all = drain(root);
  EXPECT_EQ(all.live.size(), 2u);  // "n/" and "top.txt"
}

}  // namespace
}  // namespace orvo::test
