// The sharded listing stream over an in-memory source: every key exactly
// once whatever the splits, folders once, the bounds of shards, errors,
// sources that ignore start-after, dropping the stream, and no splitting
// beyond the probe where side-by-side readers do not pay.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "listing/foreground.h"
#include "listing/sharded.h"
#include "runtime/runtime.h"
#include "support/storage_client.h"

namespace orvo::listing {
namespace {

namespace asio = boost::asio;

// Serves listings from a sorted vector in memory and counts the lists opened and alive, so that
// the lister's events, its concurrency and its clean-up can be checked without a server. list_from
// finds the start position and hands out a List, which walks the entries by index to the end. A
// List keeps a plain pointer to its source, so the source must outlive it. The switches are set
// before a listing starts, since running lists read them without a lock.
struct FakeSource : ShardSource {
  std::vector<Entry> entries;  // sorted by path
  bool ignore_start_after = false;
  std::optional<std::string> fail_at;  // an error instead of this key
  // The counters are mutable because list_from is const, and atomic because lists and the test's
  // thread may touch them at the same time.
  mutable std::atomic<int> opened{0};
  mutable std::atomic<int> alive{0};
  mutable std::atomic<int> max_alive{0};
  // When set, every list moves this clock (in nanoseconds) on by one
  // request's time per 1000 entries it serves: a server that answers one
  // request at a time, where nothing else takes time.
  std::atomic<std::int64_t>* request_clock = nullptr;

  struct List : EntryList {
    const FakeSource* src;
    std::size_t pos;
    std::size_t served = 0;
    List(const FakeSource* s, std::size_t p) : src(s), pos(p) {
      const int now = ++src->alive;
      int seen = src->max_alive.load();
      // Raises the peak only while ours is higher. A failed exchange reloads seen: with now at 3
      // and another list having just stored 4, the loop ends and the 4 stays.
      while (now > seen && !src->max_alive.compare_exchange_weak(seen, now)) {
      }
    }
    ~List() override { --src->alive; }
    asio::awaitable<std::optional<Result<Entry>>> next() override {
      // A page fetch every 100 entries gives the other shards a turn.
      if (pos % 100 == 0) co_await runtime::sleep_for(std::chrono::microseconds(50));
      // Adds 100 ms on the first call, on the 1001st and so on. It comes before the end check, so
      // after exactly 1000 entries the call that finds the end costs one more request.
      if (src->request_clock && served++ % kPageEntries == 0) src->request_clock->fetch_add(100'000'000);
      if (pos >= src->entries.size()) co_return std::nullopt;
      const Entry& e = src->entries[pos++];
      if (src->fail_at && e.path == *src->fail_at) {
        co_return std::optional<Result<Entry>>(std::unexpected(CoreError("listing broke")));
      }
      co_return std::optional<Result<Entry>>(e);
    }
  };

  asio::awaitable<Result<std::unique_ptr<EntryList>>> list_from(std::optional<std::string> after) const override {
    ++opened;
    std::size_t pos = 0;
    if (after && !ignore_start_after) {
      // upper_bound makes the start exclusive: after "b" in a, b, c the list begins at "c". A key
      // that is not in the vector works too, and starts at the next greater path.
      pos = static_cast<std::size_t>(
          std::upper_bound(entries.begin(), entries.end(), *after,
                           [](const std::string& k, const Entry& e) { return k < e.path; }) -
          entries.begin());
    }
    std::unique_ptr<EntryList> l = std::make_unique<List>(this, pos);
    co_return l;
  }
};

// The sort is required by the binary search in list_from. is_dir has to be read before the key is
// moved into the path.
std::shared_ptr<FakeSource> source_of(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  auto s = std::make_shared<FakeSource>();
  for (auto& k : keys) {
    Entry e;
    e.is_dir = k.ends_with('/');
    e.path = std::move(k);
    s->entries.push_back(std::move(e));
  }
  return s;
}

// 7919 shares no factor with 100000, so the numbers do not repeat for n up to 100000 and the keys
// are distinct. They spread over six folders: i = 13 with prefix "p/" gives "p/b/02947-f".
std::vector<std::string> many_keys(std::string_view prefix, int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    keys.push_back(fmt::format("{}{}/{:05}-{}", prefix, "abcxyz"[i % 6], i * 7919 % 100000, i % 3 ? "f" : "g.txt"));
  }
  return keys;
}

struct Collected {
  std::vector<ListingEvent> events;
};

// Reads until the stream ends. A listing error is kept as an event like the others and does not
// throw, so tests can check where it came.
Collected drain(std::string prefix, std::vector<ShardBounds> bounds, std::shared_ptr<FakeSource> src,
                std::size_t limit, bool background = false, ListingClock clock = {}) {
  return test::await([=]() mutable -> asio::awaitable<Collected> {
    auto s = lister_in_range(std::move(prefix), std::move(bounds), std::move(src), limit, background,
                             std::move(clock));
    Collected c;
    for (;;) {
      auto ev = co_await s->next();
      if (!ev) break;
      c.events.push_back(std::move(*ev));
    }
    co_return c;
  });
}

// A multiset, so that a key delivered twice shows up as a difference. It also checks each page on
// the way: not empty, and last equal to the path of its final entry.
std::multiset<std::string> paths_of(const Collected& c) {
  std::multiset<std::string> out;
  for (const auto& ev : c.events) {
    if (auto* p = std::get_if<PageEvent>(&ev)) {
      EXPECT_FALSE(p->entries.empty());
      EXPECT_EQ(p->last, p->entries.back().path);
      for (const auto& e : p->entries) out.insert(e.path);
    }
  }
  return out;
}

template <class T>
int count_of(const Collected& c) {
  return static_cast<int>(std::count_if(c.events.begin(), c.events.end(),
                                        [](const ListingEvent& e) { return std::holds_alternative<T>(e); }));
}

TEST(ShardedListing, EveryKeyOnceWhateverTheLimit) {
  auto keys = many_keys("p/", 12000);
  keys.push_back("p/");  // the listed folder itself
  keys.push_back("/");
  auto src = source_of(keys);
  std::multiset<std::string> want(keys.begin(), keys.end());
  // Neither the listed folder's own marker nor "/" may come out as an entry.
  want.erase("p/");
  want.erase("/");
  for (std::size_t limit : {1u, 2u, 3u, 8u}) {
    // The source is reused for every limit, so the peak of the previous round must be cleared.
    src->max_alive = 0;
    auto c = drain("p/", {ShardBounds{}}, src, limit);
    EXPECT_EQ(paths_of(c), want) << limit;
    EXPECT_LE(src->max_alive.load(), static_cast<int>(limit));
    const int splits = count_of<SplitEvent>(c);
    // The listing begins with one shard and each split adds one, so the shards that finish are one
    // more than the splits.
    EXPECT_EQ(count_of<ShardDoneEvent>(c), splits + 1);
    if (limit == 1) EXPECT_EQ(splits, 0);
    if (limit == 8) EXPECT_GT(splits, 0);
    EXPECT_EQ(count_of<ErrorEvent>(c), 0);
  }
}

TEST(ShardedListing, ServerAnsweringOneRequestAtATimeGetsOnlyTheProbingSplit) {
  const auto keys = many_keys("", 12000);
  auto src = source_of(keys);
  auto ticks = std::make_shared<std::atomic<std::int64_t>>(0);
  // The source holds a plain pointer; ticks stays in scope until the last drain is over.
  src->request_clock = ticks.get();
  ListingClock clock = [ticks] {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ticks->load()));
  };
  for (std::size_t limit : {2u, 8u}) {
    src->opened = 0;
    // Limit 2 runs as a background listing and limit 8 as a foreground one, so both kinds are
    // covered.
    auto c = drain("", {ShardBounds{}}, src, limit, limit == 2, clock);
    EXPECT_EQ(paths_of(c), std::multiset<std::string>(keys.begin(), keys.end())) << limit;
    // Side by side no page comes faster: one split to find out, no more.
    EXPECT_EQ(count_of<SplitEvent>(c), 1) << limit;
    EXPECT_EQ(count_of<ShardDoneEvent>(c), 2) << limit;
    EXPECT_EQ(src->opened.load(), 2) << limit;
  }
}

TEST(ShardedListing, FoldersReportedByTwoShardsComeOnce) {
  // Overlapping bounds stand in for a delimited listing that repeats a
  // common prefix: folders once, files as listed.
  auto src = source_of({"a/", "b/", "c", "d/"});
  auto c = drain("", {ShardBounds{}, ShardBounds{}}, src, 2);
  std::multiset<std::string> want{"a/", "b/", "c", "c", "d/"};
  EXPECT_EQ(paths_of(c), want);
}

TEST(ShardedListing, BoundsAreExclusiveAfterInclusiveUntil) {
  auto src = source_of({"a", "b", "c", "d", "e"});
  // The first shard gives b and c, the second just e. The key d belongs to neither, since one
  // stops at c and the other starts after d.
  auto c = drain("", {ShardBounds{"a", "c"}, ShardBounds{"d", std::nullopt}}, src, 2);
  EXPECT_EQ(paths_of(c), (std::multiset<std::string>{"b", "c", "e"}));
  // Exactly 1000 entries: done comes with the next, empty page.
  std::vector<std::string> k;
  for (int i = 0; i < 1000; ++i) k.push_back(fmt::format("{:04}", i));
  auto full = drain("", {ShardBounds{}}, source_of(k), 1);
  ASSERT_EQ(full.events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<PageEvent>(full.events[0]));
  EXPECT_TRUE(std::holds_alternative<ShardDoneEvent>(full.events[1]));
}

TEST(ShardedListing, EmptyBoundsAndZeroLimitEndAtOnce) {
  auto src = source_of({"a"});
  EXPECT_TRUE(drain("", {}, src, 8).events.empty());
  EXPECT_TRUE(drain("", {ShardBounds{}}, src, 0).events.empty());
  // Not even one list may be opened when there is nothing to read or no reader allowed.
  EXPECT_EQ(src->opened.load(), 0);
}

TEST(ShardedListing, SourceIgnoringStartAfterStopsSplitting) {
  auto keys = many_keys("", 6000);
  auto src = source_of(keys);
  src->ignore_start_after = true;
  auto c = drain("", {ShardBounds{}}, src, 8);
  // Splits made before the first repeat may stand, none after it; and
  // still every key once.
  EXPECT_EQ(paths_of(c), std::multiset<std::string>(keys.begin(), keys.end()));
  // With a limit of 8 and one shard at the start, seven splits already fill every place.
  EXPECT_LE(count_of<SplitEvent>(c), 7);
}

TEST(ShardedListing, ErrorEndsTheStreamAfterEarlierPages) {
  auto keys = many_keys("", 5000);
  // source_of sorts its own copy, so keys must be sorted here too for index 3500 to name the same
  // entry in both.
  std::sort(keys.begin(), keys.end());
  auto src = source_of(keys);
  src->fail_at = keys[3500];
  auto c = drain("", {ShardBounds{}}, src, 1);
  ASSERT_FALSE(c.events.empty());
  EXPECT_TRUE(std::holds_alternative<ErrorEvent>(c.events.back()));
  EXPECT_EQ(count_of<ErrorEvent>(c), 1);
  // Three full pages of 1000 arrive before the failure. The 500 entries already read for the
  // fourth page are not delivered.
  EXPECT_EQ(paths_of(c).size(), 3000u);
  EXPECT_EQ(src->alive.load(), 0);
}

TEST(ShardedListing, DroppingTheStreamReleasesEveryShardList) {
  auto src = source_of(many_keys("", 20000));
  auto got = test::await([src]() -> asio::awaitable<int> {
    // The stream is local to the coroutine and is destroyed after one page, with most of the
    // 20,000 keys unread.
    auto s = lister(std::string(), src);
    auto first = co_await s.next();
    co_return first && *first ? static_cast<int>((*first)->size()) : -1;
  });
  EXPECT_GT(got, 0);
  // The lists may be released a little after the stream is gone, so this waits up to a second
  // before the count is checked.
  for (int i = 0; i < 200 && src->alive.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(src->alive.load(), 0);
  // A steady count over the next 50 ms shows that no shard left behind goes on opening lists.
  const int opened = src->opened.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(src->opened.load(), opened);
}

TEST(ShardedListing, BackgroundWaitsForForegroundListings) {
  auto src = source_of(many_keys("", 100));
  // Must come before the task is spawned, or the background listing could open its list before the
  // foreground count is raised.
  begin_foreground_listing();
  auto task = runtime::spawn([src]() -> asio::awaitable<std::size_t> {
    auto s = lister_in_range("", {ShardBounds{}}, src, 2, true);
    std::size_t n = 0;
    while (auto ev = co_await s->next()) ++n;
    co_return n;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(src->opened.load(), 0);
  end_foreground_listing();
  auto n = task.wait();
  ASSERT_TRUE(n);
  EXPECT_GT(*n, 0u);
  end_foreground_listing();  // at zero: stays zero
  EXPECT_EQ(foreground_listings().get(), 0u);
}

}  // namespace
}  // namespace orvo::listing
