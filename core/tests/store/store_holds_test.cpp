// The index held stale during folder moves: what indexed_at reads after
// each way a set of moves can end, on a real database file.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "store/holds.h"
#include "store/rows.h"
#include "store/totals.h"
#include "support/store_fixture.h"

namespace orvo::store {
namespace {

// kNow is the time passed to hold_index, kFresh an index time 60 earlier, and kLowered what the
// column reads while a hold is in place. A case ending at kFresh was restored; one ending at
// kLowered was left stale.
constexpr std::int64_t kNow = 1'000'000;
constexpr std::int64_t kFresh = kNow - 60;
constexpr std::int64_t kLowered = kNow - kStaleBy;

// A NULL column comes back as nullopt, which is how a never indexed namespace reads.
std::optional<std::int64_t> indexed_at(Connection& c, std::int64_t ns) {
  auto st = c.prepare("SELECT indexed_at FROM namespaces WHERE id = ?1");
  st->bind(1, ns);
  EXPECT_TRUE(*st->step());
  return st->opt_int64(0);
}

// Writes the column directly, past the hold code, so it can set a starting value or play an index
// run that finishes.
void set_indexed_at(Connection& c, std::int64_t ns, std::optional<std::int64_t> t) {
  auto st = c.prepare("UPDATE namespaces SET indexed_at = ?1 WHERE id = ?2");
  ASSERT_TRUE(st->bind_all(t, ns).run());
}

TEST(StoreHolds, IndexedAtAfterEachWayMovesEnd) {
  const platform::ProcessStamp self = platform::current_process();
  // Same pid with another start time matches no running process, so a hold under this stamp
  // belongs to one that is gone.
  const platform::ProcessStamp dead{self.pid, self.started + 1};
  struct Case {
    const char* name;
    std::optional<std::int64_t> before;
    std::function<void(Connection&, std::int64_t)> moves;
    std::optional<std::int64_t> after;
  };
  auto hold = [&](Connection& c, std::int64_t ns) { return test::ok(hold_index(c, ns, kNow, self)); };
  auto release = [](Connection& c, std::int64_t id, bool restore) { test::ok(release_index_hold(c, id, restore)); };
  const std::vector<Case> cases = {
      {"a move that ended well", kFresh,
       [&](Connection& c, std::int64_t ns) {
         const auto id = hold(c, ns);
         EXPECT_EQ(indexed_at(c, ns), kLowered);
         release(c, id, true);
       },
       kFresh},
      {"a move that failed", kFresh, [&](Connection& c, std::int64_t ns) { release(c, hold(c, ns), false); },
       kLowered},
      {"two moves that ended well, either order", kFresh,
       [&](Connection& c, std::int64_t ns) {
         const auto a = hold(c, ns);
         const auto b = hold(c, ns);
         // b still holds the index, so a good release of a must not bring kFresh back yet.
         release(c, a, true);
         EXPECT_EQ(indexed_at(c, ns), kLowered);
         release(c, b, true);
       },
       kFresh},
      {"a failed move beside one that ended well", kFresh,
       [&](Connection& c, std::int64_t ns) {
         const auto a = hold(c, ns);
         const auto b = hold(c, ns);
         // One failure is enough: b's release below asks for a restore and the time still stays
         // lowered.
         release(c, a, false);
         release(c, b, true);
       },
       kLowered},
      {"marked stale during the move", kFresh,
       [&](Connection& c, std::int64_t ns) {
         const auto id = hold(c, ns);
         test::ok(lower_indexed_at(c, ns, kNow + 10));
         release(c, id, true);
       },
       kLowered},
      {"an index run finished during the move", kFresh,
       [&](Connection& c, std::int64_t ns) {
         const auto id = hold(c, ns);
         // The column no longer has the lowered value when the hold ends, so the release must keep
         // kNow + 5 and not write back the older kFresh.
         set_indexed_at(c, ns, kNow + 5);
         release(c, id, true);
       },
       kNow + 5},
      {"a move killed half way, then one that ended well", kFresh,
       [&](Connection& c, std::int64_t ns) {
         (void)test::ok(hold_index(c, ns, kNow, dead));
         release(c, hold(c, ns), true);
       },
       kLowered},
      {"a move killed beside one that ended well", kFresh,
       [&](Connection& c, std::int64_t ns) {
         // Here the live hold comes first and has seen kFresh, yet the dead one beside it still
         // prevents the restore.
         const auto id = hold(c, ns);
         (void)test::ok(hold_index(c, ns, kNow, dead));
         release(c, id, true);
       },
       kLowered},
      {"a never indexed namespace", std::nullopt, [&](Connection& c, std::int64_t ns) {
         const auto id = hold(c, ns);
         EXPECT_EQ(indexed_at(c, ns), kLowered);
         release(c, id, true);
       },
       std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = test::fresh_store();
    const auto ns = test::ok(namespace_id(c, "ns"));
    set_indexed_at(c, ns, k.before);
    k.moves(c, ns);
    EXPECT_EQ(indexed_at(c, ns), k.after);
    // Only this process's holds must be gone. Those of the dead stamp carry started + 1 and are
    // not counted.
    EXPECT_EQ(test::scalar(c, "SELECT count(*) FROM index_holds WHERE pid_started = " + std::to_string(self.started)), 0);
  }
}

}  // namespace
}  // namespace orvo::store
