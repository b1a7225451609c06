// Index runs over an in-memory page source into a real database file:
// every key indexed with exact totals, resuming after a failure or a
// cancel, sweeping what went away, trash upkeep, background yielding, and
// one run per namespace in a process.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "indexer/state.h"
#include "indexer/trash.h"
#include "indexer_fixture.h"
#include "listing/foreground.h"
#include "platform/clock.h"
#include "runtime/runtime.h"
#include "store/index_run.h"

namespace orvo::indexer {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::TestControl;

// Serves a sorted key list from memory as the source of an index run. It counts what is read, so a
// test can tell a resumed or shared listing from a repeated one. The lists it hands out read
// entries without a lock, so set_keys may only be called while no run is reading.
struct FakeSource : listing::ShardSource {
  std::vector<Entry> entries;  // sorted by path
  std::atomic<std::size_t> fail_at{SIZE_MAX};  // an error instead of the entry at this index
  // Totals over all lists opened from this source. An entry read by two lists counts twice, which
  // is why the tests allow some slack above the number of keys.
  std::atomic<std::size_t> served{0};
  std::atomic<int> opened{0};
  std::chrono::microseconds delay{0};  // per entry

  // One reader's cursor. It holds a plain pointer to the source, so the source has to outlive it;
  // the shared pointer in RunIo keeps the source alive even when the Env is gone.
  struct List : listing::EntryList {
    FakeSource* src;
    std::size_t pos;
    List(FakeSource* s, std::size_t p) : src(s), pos(p) {}
    asio::awaitable<std::optional<Result<Entry>>> next() override {
      // With no delay set, the list still suspends at positions 0, 200, 400 and so on, for at
      // least 20us, so several readers can take turns. With a delay it suspends before every
      // entry.
      if (src->delay.count() > 0 || pos % 200 == 0) {
        co_await runtime::sleep_for(std::max<std::chrono::microseconds>(src->delay, 20us));
      }
      if (pos >= src->entries.size()) co_return std::nullopt;
      // The position is not advanced, so asking again gives the same error. The index is one in
      // the whole key list: a reader that starts behind it never meets the error.
      if (pos == src->fail_at.load()) {
        co_return std::optional<Result<Entry>>(std::unexpected(CoreError("listing broke")));
      }
      ++src->served;
      co_return std::optional<Result<Entry>>(src->entries[pos++]);
    }
  };

  // Opens a list at the first entry strictly after the given key, or at the start when there is
  // none. With entries a, b, c and after = "b" it begins at index 2, so a saved position is not
  // served again.
  asio::awaitable<Result<std::unique_ptr<listing::EntryList>>> list_from(
      std::optional<std::string> after) const override {
    // The interface method is const, but the counters change and List needs a mutable source.
    auto* self = const_cast<FakeSource*>(this);
    ++self->opened;
    std::size_t pos = 0;
    if (after) {
      pos = static_cast<std::size_t>(
          std::upper_bound(entries.begin(), entries.end(), *after,
                           [](const std::string& k, const Entry& e) { return k < e.path; }) -
          entries.begin());
    }
    std::unique_ptr<listing::EntryList> l = std::make_unique<List>(self, pos);
    co_return l;
  }

  // Replaces the whole bucket. Sorting comes first because upper_bound in list_from relies on it.
  void set_keys(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    entries.clear();
    for (auto& k : keys) {
      Entry e;
      e.is_dir = k.ends_with('/');
      e.size = e.is_dir ? 0 : k.size();
      e.modified = 1000;
      e.etag = "e";
      // The path is moved last, since the lines above still read the key.
      e.path = std::move(k);
      entries.push_back(std::move(e));
    }
  }
  std::size_t index_of(const std::string& key) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].path == key) return i;
    return SIZE_MAX;
  }
};

// Builds n distinct keys over six top folders, with 17 possible second-level folders, plus a few
// awkward ones. For i = 13 the key is "b/13/02947.txt": 13 * 7919 = 102947, cut to five digits.
std::vector<std::string> bucket_keys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    keys.push_back(fmt::format("{}/{:02}/{:05}{}", "abcdef"[i % 6], i % 17, i * 7919 % 100000, i % 4 ? ".txt" : ""));
  }
  // Covers an empty folder name, folder markers with and without content, a key at the root, and
  // folders that exist only as part of a deeper key.
  for (const char* k : {"a//b", "a//", "marker/", "marker/in", "empty/", "top.txt", "x/y/z/deep.bin"}) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Without a remover or trash folders the run only gets a source to list.
RunIo io_of(std::shared_ptr<FakeSource> src, std::vector<std::string> trash = {},
            std::function<asio::awaitable<Result<void>>(std::vector<std::string>)> remove = nullptr) {
  RunIo io;
  io.source = std::move(src);
  io.remove = std::move(remove);
  io.trash_folders = std::move(trash);
  return io;
}

// A new database with one namespace and a source for it. The order of the members matters: ns is
// looked up through db, so db has to be declared first.
struct Env {
  db::Database db = test::open_index_db();
  std::int64_t ns = test::namespace_of(db, "fake\nr\nb\n");
  std::shared_ptr<FakeSource> src = std::make_shared<FakeSource>();

  // Blocks until the run ends. An io without a source gets this Env's source and loses whatever
  // else was set in it, so tests with trash folders build theirs with io_of.
  RunOutcome run(std::shared_ptr<TestControl> control = std::make_shared<TestControl>(), RunIo io = {}) {
    if (!io.source) io = io_of(src);
    return test::run_index(db, ns, std::move(io), std::move(control));
  }
  // A run's row stays after a failure or a cancel, and is gone once the run completes.
  std::int64_t pending_runs() { return test::db_scalar(db, fmt::format("SELECT count(*) FROM index_runs WHERE ns = {}", ns)); }
};

TEST(IndexRun, IndexesEveryKeyWithExactTotals) {
  Env env;
  const auto keys = bucket_keys(5000);
  env.src->set_keys(keys);
  auto control = std::make_shared<TestControl>();
  const auto outcome = env.run(control);
  const auto want = test::rows_for(keys);
  ASSERT_TRUE(std::holds_alternative<Completed>(outcome));
  const auto& done = std::get<Completed>(outcome);
  // The outcome counts rows, folders included, while the progress checked below counts listed
  // entries. Keys "a/b" and "c" would give three rows but two entries.
  EXPECT_EQ(done.objects, static_cast<std::int64_t>(want.size()));
  EXPECT_TRUE(done.totals_exact);
  EXPECT_GT(done.indexed_at, 0);
  EXPECT_EQ(test::indexed_paths(env.db, env.ns), want);
  test::expect_exact_totals(env.db, env.ns);
  EXPECT_EQ(env.pending_runs(), 0);
  // The listing split at least once (two readers), and every listed entry
  // was saved once.
  EXPECT_GT(env.src->opened.load(), 1);
  EXPECT_EQ(control->progress->objects.load(), keys.size());
  EXPECT_EQ(control->progress->shards.load(), 0u);
  // A split shard reads on to the first key past its new end.
  EXPECT_LT(env.src->served.load(), keys.size() + 100);
}

TEST(IndexRun, FailedRunResumesItsUnfinishedShardsAndThenSweeps) {
  Env env;
  auto keys = bucket_keys(6000);
  env.src->set_keys(keys);
  ASSERT_TRUE(std::holds_alternative<Completed>(env.run()));

  // Some objects go away, others come; then the next run breaks midway.
  std::vector<std::string> next;
  for (const auto& k : keys) {
    if (!k.starts_with("b/")) next.push_back(k);
  }
  next.push_back("new/one.txt");
  env.src->set_keys(next);
  // The key list has 5008 entries here (6007, less 1000 under "b/", plus one), so the error sits
  // at index 3004.
  env.src->fail_at = next.size() * 3 / 5;
  env.src->served = 0;
  const auto broken = env.run();
  ASSERT_TRUE(std::holds_alternative<Failed>(broken)) << broken.index();
  EXPECT_EQ(std::get<Failed>(broken).message, "listing broke");
  EXPECT_EQ(env.pending_runs(), 1);
  const auto first_pass = env.src->served.load();
  EXPECT_GT(first_pass, 1000u);
  // Nothing swept yet: the "b/" rows wait for a finished generation.
  EXPECT_TRUE(test::indexed_paths(env.db, env.ns).contains("b/"));

  // The error has to be lifted before resuming, or the shard that stopped there would meet it
  // again at the same entry.
  env.src->fail_at = SIZE_MAX;
  // Counted afresh, so that the sum with first_pass below shows the work of both passes. Starting
  // over would serve all 5008 entries again and break the bound of 7008 whenever the first pass
  // had served 2000 or more.
  env.src->served = 0;
  auto control = std::make_shared<TestControl>();
  const auto resumed = env.run(control);
  ASSERT_TRUE(std::holds_alternative<Completed>(resumed));
  // The saved positions held: well short of a second full listing.
  EXPECT_LT(env.src->served.load() + first_pass, next.size() + 2000);
  EXPECT_EQ(test::indexed_paths(env.db, env.ns), test::rows_for(next));
  test::expect_exact_totals(env.db, env.ns);
  EXPECT_EQ(env.pending_runs(), 0);
}

TEST(IndexRun, CancelledRunIsInterruptedAndResumes) {
  Env env;
  const auto keys = bucket_keys(4000);
  env.src->set_keys(keys);

  // Cancelled before the first event: nothing saved, the run row stays.
  auto early = std::make_shared<TestControl>();
  early->cancel = true;
  EXPECT_EQ(env.run(early), RunOutcome(Interrupted{0}));
  EXPECT_EQ(test::db_scalar(env.db, "SELECT count(*) FROM objects"), 0);
  EXPECT_EQ(env.pending_runs(), 1);

  // Cancelled after some pages: the count so far comes back and is carried.
  auto mid = std::make_shared<TestControl>();
  // publish stores the new counts before it calls this hook, so the hook sees the current count
  // and the cancel comes after at least 1500 saved entries.
  mid->on_publish = [](TestControl& c) {
    if (c.progress->objects.load() >= 1500) c.cancel = true;
  };
  const auto stopped = env.run(mid);
  ASSERT_TRUE(std::holds_alternative<Interrupted>(stopped));
  const auto carried = std::get<Interrupted>(stopped).objects;
  EXPECT_GE(carried, 1500);
  EXPECT_LT(carried, static_cast<std::int64_t>(keys.size()));

  auto rest = std::make_shared<TestControl>();
  std::atomic<std::uint64_t> first_published{0};
  rest->on_publish = [&first_published](TestControl& c) {
    std::uint64_t zero = 0;
    // Only the first publish gets through, as the exchange needs a stored zero. The added one
    // keeps a first count of 0 apart from "nothing published yet": a carried count of 1600 is
    // stored as 1601.
    first_published.compare_exchange_strong(zero, c.progress->objects.load() + 1);
  };
  ASSERT_TRUE(std::holds_alternative<Completed>(env.run(rest)));
  EXPECT_EQ(first_published.load(), static_cast<std::uint64_t>(carried) + 1);
  EXPECT_EQ(test::indexed_paths(env.db, env.ns), test::rows_for(keys));
  test::expect_exact_totals(env.db, env.ns);
}

TEST(IndexRun, ResumedRunWithEveryShardDoneFinishesWithoutListing) {
  Env env;
  env.src->set_keys({"a", "b"});
  auto begun = env.db.submit_write([ns = env.ns](db::Connection& c) -> Result<void> {
    ORVO_TRY(run, store::begin_index_run(c, ns, 5));
    // Leaves the state of a run that stopped between its last shard and its end: shard 0 has a
    // position past both keys and is marked done, yet the run row still exists.
    ORVO_CHECK(store::save_index_page(c, ns, run.gen, 5, store::ShardPage{0, {}, "zz"}));
    return store::save_index_page(c, ns, run.gen, 5, store::ShardDone{0});
  }).wait();
  ASSERT_TRUE(begun) << begun.error().full();
  const auto first = env.run();
  ASSERT_TRUE(std::holds_alternative<Completed>(first));
  EXPECT_EQ(std::get<Completed>(first).objects, 0);
  EXPECT_EQ(env.src->opened.load(), 0);
  // The resumed run is finished, so this one begins anew and lists both keys.
  const auto second = env.run();
  ASSERT_TRUE(std::holds_alternative<Completed>(second));
  EXPECT_EQ(std::get<Completed>(second).objects, 2);
}

TEST(IndexRun, EmptyBucketSweepsEverything) {
  Env env;
  env.src->set_keys({"a/b", "c"});
  ASSERT_TRUE(std::holds_alternative<Completed>(env.run()));
  env.src->set_keys({});
  const auto outcome = env.run();
  ASSERT_TRUE(std::holds_alternative<Completed>(outcome));
  // An empty listing that reaches its end is a full run like any other, so the three rows of the
  // first run are swept.
  EXPECT_EQ(std::get<Completed>(outcome).objects, 0);
  EXPECT_TRUE(test::indexed_paths(env.db, env.ns).empty());
}

TEST(IndexRun, ExpiredMountTrashIsDeletedAfterTheRunAndNothingElse) {
  Env env;
  const auto fresh = fmt::format("{}", platform::unix_millis());
  // The number after the trash folder is a time in milliseconds: 5 expired long ago, the current
  // time has not. The folder marker "dir/" and the trash under "other/", which is not among the
  // run's trash folders, must stay in the bucket.
  env.src->set_keys({"keep.txt", "agent/.tavik-trash/5/old.txt", "agent/.tavik-trash/" + fresh + "/new.txt",
                     "agent/.tavik-trash/5/dir/", "other/.tavik-trash/5/theirs.txt", "agent/work.txt"});
  std::vector<std::string> removed;
  // The coroutine reaches removed through the lambda's capture, not its own frame, so the copy in
  // RunIo has to live until the removal is done.
  auto remover = [&removed](std::vector<std::string> paths) -> asio::awaitable<Result<void>> {
    removed.insert(removed.end(), paths.begin(), paths.end());
    co_return Result<void>{};
  };
  auto outcome = env.run(std::make_shared<TestControl>(), io_of(env.src, {"agent/.tavik-trash/"}, remover));
  ASSERT_TRUE(std::holds_alternative<Completed>(outcome));
  EXPECT_EQ(removed, (std::vector<std::string>{"agent/.tavik-trash/5/old.txt"}));
  // Trash gets no rows wherever it lies, so "other/", which holds nothing else, has no row either.
  EXPECT_EQ(test::indexed_paths(env.db, env.ns),
            (std::set<std::string>{"keep.txt", "agent/", "agent/work.txt"}));

  // A refusal stops the upkeep of the namespace for good; other failures
  // are reported and leave the run completed.
  auto refusing = [](std::vector<std::string>) -> asio::awaitable<Result<void>> {
    co_return Result<void>(fail("denied", ErrorKind::AccessDenied));
  };
  // Emptied so that the third run, which has a working remover again, proves by leaving it empty
  // that upkeep stayed off.
  removed.clear();
  ASSERT_FALSE(trash_upkeep_denied(env.ns));
  // The capture spans all runs up to the comparison at the end, which thereby also shows that the
  // refusal itself prints nothing.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(std::holds_alternative<Completed>(
      env.run(std::make_shared<TestControl>(), io_of(env.src, {"agent/.tavik-trash/"}, refusing))));
  EXPECT_TRUE(trash_upkeep_denied(env.ns));
  EXPECT_TRUE(std::holds_alternative<Completed>(
      env.run(std::make_shared<TestControl>(), io_of(env.src, {"agent/.tavik-trash/"}, remover))));
  EXPECT_TRUE(removed.empty());

  // The refusal is looked up by namespace id alone, without a database, so an equal id in this
  // second database would count as denied too.
  Env other;
  other.ns = test::namespace_of(other.db, "another");  // not the denied id
  other.src->set_keys({".tavik-trash/5/x"});
  auto broken = [](std::vector<std::string>) -> asio::awaitable<Result<void>> {
    co_return Result<void>(fail("socket closed"));
  };
  EXPECT_TRUE(std::holds_alternative<Completed>(
      other.run(std::make_shared<TestControl>(), io_of(other.src, {".tavik-trash/"}, broken))));
  const auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "trash maintenance skipped: socket closed\n");
  EXPECT_FALSE(trash_upkeep_denied(other.ns));
}

TEST(IndexRun, WaitsWhileAForegroundListingRuns) {
  Env env;
  env.src->set_keys(bucket_keys(300));
  listing::begin_foreground_listing();
  auto control = std::make_shared<TestControl>();
  // Spawned rather than run through env.run, which would block here with the foreground listing
  // never ended.
  auto task = runtime::spawn([db = env.db, ns = env.ns, io = io_of(env.src), control]() mutable {
    return index_with(db, ns, std::move(io), control);
  });
  std::this_thread::sleep_for(150ms);
  // These checks do not leave the test on failure, so the foreground listing is ended in any case
  // and the task can finish.
  EXPECT_EQ(env.src->opened.load(), 0);
  EXPECT_EQ(control->progress->objects.load(), 0u);
  listing::end_foreground_listing();
  auto outcome = task.wait();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<Completed>(*outcome));
}

TEST(IndexRun, StartsOfOneNamespaceShareOneRun) {
  Env env;
  const auto keys = bucket_keys(3000);
  env.src->set_keys(keys);
  // One reader alone needs at least 150 ms for the 3007 keys, which leaves room for the 30 ms
  // pauses below to fall inside a run.
  env.src->delay = 50us;
  storage::ClientConfig cfg;
  cfg.bucket = "unused";
  auto client = storage::StorageClient::create(cfg);
  ASSERT_TRUE(client);
  // Starts a run as one connection would, with its own progress and cancel flag. The pages come
  // from the fake source, not from the client.
  auto start = [&](std::uint64_t id, CancelFlag cancel = std::make_shared<std::atomic<bool>>(false)) {
    StartRun args{env.db, *client, std::make_shared<IndexProgress>(), std::move(cancel), id, env.ns, {}};
    // Copied before args is moved from, which would leave its pointer empty.
    auto progress = args.progress;
    auto spawned = spawn_index_run(std::move(args), io_of(env.src));
    EXPECT_EQ(spawned.run_id, id);
    return std::make_pair(std::move(spawned), progress);
  };

  // Two connections to one storage: one listing, one generation, one outcome.
  auto a = start(1);
  std::this_thread::sleep_for(30ms);
  auto b = start(2);
  auto oa = a.first.outcome.wait();
  auto ob = b.first.outcome.wait();
  ASSERT_TRUE(oa && ob);
  ASSERT_TRUE(std::holds_alternative<Completed>(*oa));
  EXPECT_EQ(*oa, *ob);
  EXPECT_LT(env.src->served.load(), keys.size() + 100);
  EXPECT_EQ(test::db_scalar(env.db, "SELECT gen FROM namespaces WHERE id = " + std::to_string(env.ns)), 1);
  EXPECT_EQ(b.second->objects.load(), keys.size());  // the joiner saw the progress too

  // A connection that lets go while another still wants the run: the run
  // goes on. A start after every member let go is never lost: it joins, or
  // runs next when the old run already stopped.
  env.src->served = 0;
  auto c_cancel = std::make_shared<std::atomic<bool>>(false);
  auto c = start(3, c_cancel);
  auto d = start(4);
  std::this_thread::sleep_for(30ms);
  c_cancel->store(true);
  auto od = d.first.outcome.wait();
  ASSERT_TRUE(od);
  EXPECT_TRUE(std::holds_alternative<Completed>(*od));
  // The connection that let go still receives the outcome of the run the other one kept alive.
  EXPECT_EQ(c.first.outcome.wait(), od);

  auto e_cancel = std::make_shared<std::atomic<bool>>(false);
  auto e = start(5, e_cancel);
  std::this_thread::sleep_for(30ms);
  e_cancel->store(true);
  auto f = start(6);
  auto of = f.first.outcome.wait();
  ASSERT_TRUE(of);
  EXPECT_TRUE(std::holds_alternative<Completed>(*of));
  auto oe = e.first.outcome.wait();
  ASSERT_TRUE(oe);
  // Which of the two happens depends on whether the start of 6 came before the run noticed the
  // cancel, so both are accepted for 5, while 6 has to complete.
  EXPECT_TRUE(std::holds_alternative<Completed>(*oe) || std::holds_alternative<Interrupted>(*oe));
  EXPECT_EQ(test::indexed_paths(env.db, env.ns), test::rows_for(keys));
  test::expect_exact_totals(env.db, env.ns);

  // A dropped receiver does not stop the run.
  env.src->set_keys({"only.txt"});
  { auto g = start(7); }
  // With no outcome to wait for, the rows are polled, for about five seconds at least. A single
  // row appears only after the old ones were swept.
  for (int i = 0; i < 500 && test::indexed_paths(env.db, env.ns).size() != 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(test::indexed_paths(env.db, env.ns), (std::set<std::string>{"only.txt"}));
}

TEST(ShardMap, PersistedNumbersAndSplits) {
  store::IndexRun start;
  start.gen = 4;
  start.max_shard = 9;
  // The listing numbers the shards of a resumed run by position, 0 and 1, while the database knows
  // them as 3 and 9. The second has no upper end.
  start.shards = {{3, "c", "f", false}, {9, "f", std::nullopt, false}};
  ShardMap map(start);
  EXPECT_EQ(map.gen(), 4);
  ASSERT_EQ(map.ranges().size(), 2u);
  EXPECT_EQ(map.ranges()[0].after, "c");
  EXPECT_EQ(map.ranges()[1].until, std::nullopt);
  EXPECT_EQ(map.persisted_shard(1).value(), 9);
  EXPECT_EQ(map.persisted_shard(2).error().full(), "unknown index shard 2");

  // Listing shard 2, unknown just above, is introduced by this split and gets the number after
  // max_shard: 9 + 1 = 10. The page event below relies on that mapping.
  auto split = map.to_shard_update(listing::SplitEvent{0, 2, "d", "f"});
  ASSERT_TRUE(split);
  const auto& s = std::get<store::ShardSplit>(*split);
  EXPECT_EQ(s.shard, 3);
  EXPECT_EQ(s.new_shard, 10);
  EXPECT_EQ(s.split_key, "d");
  EXPECT_EQ(s.old_until, "f");
  auto page = map.to_shard_update(listing::PageEvent{2, {}, "e"});
  EXPECT_EQ(std::get<store::ShardPage>(*page).shard, 10);
  EXPECT_EQ(std::get<store::ShardDone>(*map.to_shard_update(listing::ShardDoneEvent{1})).shard, 9);
  EXPECT_EQ(map.to_shard_update(listing::ShardDoneEvent{5}).error().full(), "unknown index shard 5");
  // An error event has no stored form and comes back as the error itself.
  EXPECT_EQ(map.to_shard_update(listing::ErrorEvent{CoreError("gone")}).error().full(), "gone");
}

}  // namespace
}  // namespace orvo::indexer
