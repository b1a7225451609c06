#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/thread.h"
#include "search/fold.h"
#include "search/name_index.h"
#include "search/registry.h"

namespace orvo::search {
namespace {

using namespace std::chrono_literals;

NameIndex index_of_names(std::initializer_list<std::pair<std::int64_t, const char*>> rows, std::uint32_t dir = 1) {
  NameIndex ix;
  for (auto& [id, name] : rows) ix.push(id, dir, lowercase_query(name));
  return ix;
}

std::string name_at(const NameIndex& ix, std::size_t i) { return std::string(ix.names.data() + ix.offsets[i]); }

// Live entries (id not 0, not removed) as "id:name".
std::vector<std::string> live(const NameIndex& ix) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ix.size(); ++i)
    if (ix.ids[i] != 0 && !ix.removed.contains(ix.ids[i])) out.push_back(std::to_string(ix.ids[i]) + ":" + name_at(ix, i));
  return out;
}

NameChanges adds(std::initializer_list<AddedName> a, std::vector<std::int64_t> removed = {}) {
  NameChanges c;
  c.added = a;
  c.removed = std::move(removed);
  return c;
}

// Waits until no reload thread runs for the slot.
void wait_idle(const std::shared_ptr<IndexSlot>& slot) {
  // A thread that is ending leaves both flags clear; one that goes on sets
  // `reloading` again before it clears `again`.
  auto busy = [&] { return slot->reloading.load() || slot->again.load(); };
  for (int i = 0; i < 5000 && busy(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(busy());
}

NameIndex snapshot(std::int64_t ns) {
  auto slot = index_of(ns);
  std::shared_lock lock(slot->lock);
  return slot->index;
}

TEST(NameFolding, CaseAccentsSigmaAndNormalForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"README.Md", "readme.md"},
      {"ÄRGER.TXT", "ärger.txt"},
      {"ΟΔΟΣ", "οδοσ"},  // full folding: final and medial sigma are one letter
      {"οδος", "οδοσ"},
      {"Stra\xC3\x9F" "e", "strasse"},
      {"a\xCC\x8A", "\xC3\xA5"},  // decomposed å folds to the precomposed bytes
      {"\xC3\x85", "\xC3\xA5"},
      {"报告.PDF", "报告.pdf"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase_query(c.in), c.out) << c.in;
  EXPECT_EQ(strip_nul(std::string("a\0b\0", 4)), "ab");
  // Ill-formed UTF-8 folds without failing.
  EXPECT_EQ(lowercase_query("\xFF" "A"), "\xEF\xBF\xBD" "a");
}

TEST(NameIndex, RenameDeleteAndFolderLimit) {
  NameIndex ix = index_of_names({{7, "a.txt"}, {9, "c.txt"}});
  ix.apply_batch(adds({{"B.txt", 7, 1}}, {7}));  // rename
  EXPECT_FALSE(ix.removed.contains(7));
  EXPECT_EQ(ix.ids[0], 0);
  EXPECT_EQ(live(ix), (std::vector<std::string>{"9:c.txt", "7:b.txt"}));

  ix.apply_batch(adds({}, {9}));  // deletion keeps the entry but kills it
  EXPECT_TRUE(ix.removed.contains(9));
  EXPECT_EQ(ix.size(), 3u);
  EXPECT_EQ(live(ix), (std::vector<std::string>{"7:b.txt"}));

  ix.apply_batch(adds({{"big", 11, 4294967296LL}, {"neg", 12, -1}, {"edge", 13, 4294967295LL}}));
  EXPECT_EQ(live(ix), (std::vector<std::string>{"7:b.txt", "13:edge"}));
  ASSERT_EQ(ix.offsets.size(), ix.ids.size());
  ASSERT_EQ(ix.dirs.size(), ix.ids.size());
  EXPECT_EQ(ix.names.back(), '\0');
}

TEST(NameRegistry, BatchWithoutSlotCreatesNothing) {
  apply_changes(101, adds({{"x", 1, 1}}));
  apply_feed_changes(101, adds({{"x", 1, 1}}));
  request_reload(101);
  EXPECT_EQ(index_of(101), nullptr);
  EXPECT_FALSE(index_state(101));
}

TEST(NameRegistry, QueuedBatchesReplayAtInstall) {
  begin_load(102, nullptr, 5);
  EXPECT_FALSE(index_state(102));
  // Arrive while loading: an addition the load also read, a removal of a row
  // the load never saw, a rename of a row the load read, and a new row.
  apply_changes(102, adds({{"one", 1, 1}}));
  apply_changes(102, adds({}, {50}));
  apply_changes(102, adds({{"two-renamed", 2, 1}, {"three", 3, 1}}, {2}));
  install_index(102, 5, index_of_names({{1, "one"}, {2, "two"}}));
  ASSERT_TRUE(index_state(102));
  NameIndex ix = snapshot(102);
  EXPECT_EQ(live(ix), (std::vector<std::string>{"1:one", "2:two-renamed", "3:three"}));
  EXPECT_TRUE(ix.removed.contains(50));
  EXPECT_EQ(index_of(102)->changes.load(), 0u);  // install leaves the counter alone
  forget_index(102);
  EXPECT_EQ(index_of(102), nullptr);
}

TEST(NameRegistry, StaleGenerationsAreDropped) {
  begin_load(103, nullptr, 1);
  begin_load(103, nullptr, 2);
  install_index(103, 1, index_of_names({{1, "first"}}));
  EXPECT_FALSE(index_state(103));
  abandon_load(103, 1);  // stale: the slot stays
  ASSERT_NE(index_of(103), nullptr);
  install_index(103, 2, index_of_names({{2, "second"}}));
  EXPECT_EQ(live(snapshot(103)), (std::vector<std::string>{"2:second"}));
  abandon_load(103, 2);
  EXPECT_EQ(index_of(103), nullptr);
}

TEST(NameRegistry, FeedChangesDropWhatTheIndexHolds) {
  begin_load(104, nullptr, 1);
  // Enough entries that one removal starts no reload.
  install_index(104, 1, index_of_names({{1, "a"}, {2, "b"}, {4, "d"}, {5, "e"}, {6, "f"}, {7, "g"}}));
  apply_changes(104, adds({}, {2}));  // 2 is removed but still present
  apply_feed_changes(104, adds({{"a-again", 1, 1}, {"c", 3, 1}}, {2, 99}));
  NameIndex ix = snapshot(104);
  EXPECT_EQ(live(ix), (std::vector<std::string>{"1:a", "4:d", "5:e", "6:f", "7:g", "3:c"}));
  EXPECT_FALSE(ix.removed.contains(99));
  forget_index(104);
}

// A loader over a fake table whose calls the test can count and hold.
struct FakeTable {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::int64_t, std::string>> rows;
  int calls = 0;
  bool hold = false;
  bool broken = false;

  NameLoader loader() {
    return [this](std::int64_t) -> Result<NameIndex> {
      std::unique_lock lock(mutex);
      ++calls;
      cv.notify_all();
      cv.wait(lock, [&] { return !hold; });
      if (broken) return fail("database reader stopped");
      NameIndex ix;
      for (auto& [id, name] : rows) ix.push(id, 1, lowercase_query(name));
      return ix;
    };
  }
  void wait_calls(int n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return calls >= n; }));
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    cv.notify_all();
  }
};

TEST(NameReload, StartsWhenRemovedExceedsAFifth) {
  FakeTable table;
  for (int i = 1; i <= 10; ++i) table.rows.emplace_back(i, "n" + std::to_string(i));
  begin_load(105, table.loader(), 1);
  NameIndex ix;
  for (auto& [id, name] : table.rows) ix.push(id, 1, name);
  install_index(105, 1, std::move(ix));
  auto slot = index_of(105);
  apply_changes(105, adds({}, {1, 2}));  // 5 x 2 = 10: not above 10 entries
  wait_idle(slot);
  EXPECT_EQ(table.calls, 0);
  table.rows.erase(table.rows.begin(), table.rows.begin() + 3);
  apply_changes(105, adds({}, {3}));  // 15 > 10
  table.wait_calls(1);
  wait_idle(slot);
  NameIndex now = snapshot(105);
  EXPECT_EQ(now.size(), 7u);  // compacted
  EXPECT_TRUE(now.removed.empty());
  EXPECT_EQ(slot->generation, 1u);
  forget_index(105);

  // An empty index never reloads, whatever it has removed.
  begin_load(106, table.loader(), 1);
  install_index(106, 1, NameIndex{});
  apply_changes(106, adds({}, {1, 2, 3}));
  wait_idle(index_of(106));
  EXPECT_EQ(table.calls, 1);
  forget_index(106);
}

TEST(NameReload, RequestsDuringALoadLoadOnceMore) {
  FakeTable table;
  table.rows = {{1, "old"}};
  begin_load(107, table.loader(), 1);
  install_index(107, 1, index_of_names({{1, "old"}}));
  auto slot = index_of(107);
  table.hold = true;
  request_reload(107);
  table.wait_calls(1);
  {
    std::lock_guard lock(table.mutex);
    table.rows = {{1, "new"}};
  }
  request_reload(107);  // both served by the running thread
  request_reload(107);
  table.release();
  wait_idle(slot);
  EXPECT_GE(table.calls, 2);
  EXPECT_EQ(live(snapshot(107)), (std::vector<std::string>{"1:new"}));

  // A batch applied while a reload loads is not lost: the reload loads again.
  table.hold = true;
  const int before = table.calls;
  request_reload(107);
  table.wait_calls(before + 1);
  {
    std::lock_guard lock(table.mutex);
    table.rows.emplace_back(2, "added");
  }
  apply_changes(107, adds({{"added", 2, 1}}));
  table.release();
  wait_idle(slot);
  EXPECT_EQ(live(snapshot(107)), (std::vector<std::string>{"1:new", "2:added"}));
  forget_index(107);
}

TEST(NameReload, FailureKeepsTheOldIndexAndSaysSo) {
  FakeTable table;
  table.broken = true;
  begin_load(108, table.loader(), 1);
  install_index(108, 1, index_of_names({{1, "kept"}}));
  auto slot = index_of(108);
  testing::internal::CaptureStderr();
  request_reload(108);
  table.wait_calls(1);
  wait_idle(slot);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "search index reload failed: database reader stopped\n");
  EXPECT_EQ(live(snapshot(108)), (std::vector<std::string>{"1:kept"}));
  forget_index(108);
}

TEST(NameReload, RequestJustAfterAnInstallIsNotLost) {
  // The old index's removed set takes a while to free after the install, which
  // holds the thread between installing and clearing its flag: a request that
  // lands there must still be served.
  FakeTable table;
  table.rows = {{1, "v1"}};
  begin_load(109, table.loader(), 1);
  NameIndex heavy;
  for (std::int64_t id = 1; id <= 1'000'000; ++id) heavy.removed.insert(id);
  install_index(109, 1, std::move(heavy));
  auto slot = index_of(109);
  request_reload(109);
  table.wait_calls(1);
  std::this_thread::sleep_for(3ms);
  {
    std::lock_guard lock(table.mutex);
    table.rows = {{2, "v2"}};
  }
  request_reload(109);
  wait_idle(slot);
  EXPECT_EQ(live(snapshot(109)), (std::vector<std::string>{"2:v2"}));
  forget_index(109);
}

TEST(NameReload, ThreadKeepsItsFullNameForDiagnostics) {
  std::string seen;
  std::mutex m;
  begin_load(110, [&](std::int64_t) -> Result<NameIndex> {
    std::lock_guard lock(m);
    seen = platform::current_thread_name() + "|" + platform::os_thread_name();
    return NameIndex{};
  }, 1);
  install_index(110, 1, NameIndex{});
  request_reload(110);
  wait_idle(index_of(110));
  std::lock_guard lock(m);
  EXPECT_EQ(seen, "orvo-search-reload|orvo-search-rel");
  forget_index(110);
}

}  // namespace
}  // namespace orvo::search
