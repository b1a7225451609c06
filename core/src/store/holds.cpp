#include "store/holds.h"

#include <optional>
#include <vector>

#include "store/totals.h"

namespace orvo::store {

namespace {

// Holds of namespace `ns` whose process no longer runs go; answers how many.
Result<std::size_t> drop_dead_holds(Connection& c, std::int64_t ns) {
  std::vector<std::int64_t> dead;
  {
    ORVO_TRY(st, c.prepare("SELECT id, pid, pid_started FROM index_holds WHERE ns = ?1"));
    st.bind(1, ns);
    for (;;) {
      ORVO_TRY(row, st.step());
      if (!row) break;
      const platform::ProcessStamp owner{st.int64(1), static_cast<std::uint64_t>(st.int64(2))};
      if (!platform::process_running(owner)) dead.push_back(st.int64(0));
    }
  }
  for (std::int64_t id : dead) {
    ORVO_TRY(del, c.prepare("DELETE FROM index_holds WHERE id = ?1"));
    ORVO_CHECK(del.bind_all(id).run());
  }
  return dead.size();
}

Result<std::optional<std::int64_t>> indexed_at(Connection& c, std::int64_t ns) {
  ORVO_TRY(st, c.prepare("SELECT indexed_at FROM namespaces WHERE id = ?1"));
  st.bind(1, ns);
  ORVO_TRY(row, st.step());
  if (!row) return fail("no such namespace");
  return st.opt_int64(0);
}

struct Shared {
  std::optional<std::int64_t> before;
  std::optional<std::int64_t> lowered_to;
};

Result<std::optional<Shared>> shared_times(Connection& c, std::int64_t ns) {
  ORVO_TRY(st, c.prepare("SELECT indexed_before, lowered_to FROM index_holds WHERE ns = ?1 LIMIT 1"));
  st.bind(1, ns);
  ORVO_TRY(row, st.step());
  if (!row) return std::optional<Shared>();
  return std::optional<Shared>(Shared{st.opt_int64(0), st.opt_int64(1)});
}

}  // namespace

Result<std::int64_t> hold_index(Connection& c, std::int64_t ns, std::int64_t now, platform::ProcessStamp owner) {
  ORVO_TRY(tx, db::Transaction::begin(c, db::Transaction::Mode::Immediate));
  ORVO_TRY(dropped, drop_dead_holds(c, ns));
  ORVO_TRY(current, indexed_at(c, ns));
  ORVO_TRY(held, shared_times(c, ns));
  // The time to go back to: the one before the first hold, unless an index
  // run finished since and set a newer one. After a dead hold the index
  // stays as it is now (stale, unless a run has finished since).
  const std::optional<std::int64_t> before =
      dropped == 0 && held && held->lowered_to == current ? held->before : current;
  ORVO_CHECK(lower_indexed_at(c, ns, now));
  ORVO_TRY(lowered, indexed_at(c, ns));
  ORVO_TRY(ins, c.prepare("INSERT INTO index_holds (ns, indexed_before, lowered_to, pid, pid_started)"
                          " VALUES (?1, ?2, ?3, ?4, ?5)"));
  ORVO_CHECK(ins.bind_all(ns, before, lowered, owner.pid, static_cast<std::int64_t>(owner.started)).run());
  const std::int64_t id = c.last_insert_rowid();
  ORVO_TRY(all, c.prepare("UPDATE index_holds SET indexed_before = ?1, lowered_to = ?2 WHERE ns = ?3"));
  ORVO_CHECK(all.bind_all(before, lowered, ns).run());
  ORVO_CHECK(tx.commit());
  return id;
}

Result<void> release_index_hold(Connection& c, std::int64_t id, bool restore) {
  ORVO_TRY(tx, db::Transaction::begin(c, db::Transaction::Mode::Immediate));
  std::int64_t ns = 0;
  {
    ORVO_TRY(st, c.prepare("SELECT ns FROM index_holds WHERE id = ?1"));
    st.bind(1, id);
    ORVO_TRY(row, st.step());
    if (!row) return tx.commit();
    ns = st.int64(0);
  }
  ORVO_TRY(held, shared_times(c, ns));
  {
    ORVO_TRY(del, c.prepare("DELETE FROM index_holds WHERE id = ?1"));
    ORVO_CHECK(del.bind_all(id).run());
  }
  ORVO_TRY(dropped, drop_dead_holds(c, ns));
  ORVO_TRY(left, shared_times(c, ns));
  // A move killed half way left the index stale: nothing brings it back.
  if (dropped > 0) restore = false;
  if (!restore) {
    // The holds still taken must not bring the index back either.
    ORVO_TRY(st, c.prepare("UPDATE index_holds SET indexed_before = lowered_to WHERE ns = ?1"));
    ORVO_CHECK(st.bind_all(ns).run());
  } else if (!left && held) {
    ORVO_TRY(current, indexed_at(c, ns));
    if (current == held->lowered_to) {
      ORVO_TRY(st, c.prepare("UPDATE namespaces SET indexed_at = ?1 WHERE id = ?2"));
      ORVO_CHECK(st.bind_all(held->before, ns).run());
    }
  }
  return tx.commit();
}

}  // namespace orvo::store
