/*
 * Recomputes the folder totals of one namespace with a stored state machine that moves on by one
 * step per transaction. Direct sums go into totals_stage, each level is then added into the one
 * above it, deepest first, and the results are copied to dirs. The State row commits together with
 * the rows a step wrote, so a step that is rolled back can simply be run again. The namespace's
 * totals_stamp, read when a pass starts, shows later whether totals changed in the meantime, in
 * which case the pass is thrown away.
 */
#include "store/totals_rebuild.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "store/listing.h"
#include "store/paths.h"
#include "store/rows.h"
#include "store/write.h"

namespace orvo::store {

namespace {

// Filled by position from brace lists and from the SELECT in rebuild_totals_step, so the field
// order has to match both.
struct State {
  std::int64_t phase = 1;
  // Last folder id handled in the current phase or level; 0 starts from the front.
  std::int64_t cursor = 0;
  // The level phase 2 is adding into its parents.
  std::int64_t depth = 0;
  // The totals_stamp read at the start of this pass.
  std::int64_t seen = 0;
  // Restarts so far, 0 during the first pass.
  std::int64_t passes = 0;
};

Result<void> save(Connection& c, std::int64_t ns, const State& s) {
  ORVO_TRY(st, c.prepare("INSERT INTO totals_rebuild (ns, phase, cursor, depth, seen, passes)\n"
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
                         "ON CONFLICT(ns) DO UPDATE SET\n"
                         "phase = excluded.phase,\n"
                         "cursor = excluded.cursor,\n"
                         "depth = excluded.depth,\n"
                         "seen = excluded.seen,\n"
                         "passes = excluded.passes"));
  ORVO_CHECK(st.bind_all(ns, s.phase, s.cursor, s.depth, s.seen, s.passes).run());
  return {};
}

Result<void> run_ns(Connection& c, const char* sql, std::int64_t ns) {
  ORVO_TRY(st, c.prepare(sql));
  ORVO_CHECK(st.bind(1, ns).run());
  return {};
}

// Serves as a folder's depth, since folder paths end in "/" and the root is empty: "" gives 0,
// "a/" gives 1 and "a/b/" gives 2.
std::int64_t slash_count(std::string_view p) { return std::count(p.begin(), p.end(), '/'); }

// Phase 1: one batch of folders with their direct sums into the stage.
Result<TotalsStep> stage(Connection& c, std::int64_t ns, State& s) {
  struct Row {
    std::int64_t id;
    std::string path;
    std::int64_t bytes, files, folders;
  };
  std::vector<Row> batch;
  {
    // The LEFT JOIN keeps folders without objects, with sums of 0. LIMIT applies after the
    // grouping, so it counts folders, and one folder's sums are never split over two steps.
    ORVO_TRY(st, c.prepare("SELECT d.id, d.path,\n"
                           "COALESCE(SUM(CASE WHEN o.is_dir = 0 THEN o.size ELSE 0 END), 0),\n"
                           "COALESCE(SUM(CASE WHEN o.is_dir = 0 THEN 1 ELSE 0 END), 0),\n"
                           "COALESCE(SUM(CASE WHEN o.is_dir = 1 THEN 1 ELSE 0 END), 0)\n"
                           "FROM dirs d\n"
                           "LEFT JOIN objects o ON o.dir = d.id\n"
                           "WHERE d.ns = ?1 AND d.id > ?2\n"
                           "GROUP BY d.id, d.path\n"
                           "ORDER BY d.id\n"
                           "LIMIT ?3"));
    st.bind_all(ns, s.cursor, kRebuildBatch);
    for (;;) {
      ORVO_TRY(more, st.step());
      if (!more) break;
      batch.push_back({st.int64(0), std::string(st.text(1)), st.int64(2), st.int64(3), st.int64(4)});
    }
  }
  // No folder is left above the cursor, so the deepest level is now known. With only the root
  // staged it is 0 and phase 2 is skipped.
  if (batch.empty()) {
    s.phase = 2;
    s.cursor = 0;
    ORVO_TRY(st, c.prepare("SELECT COALESCE(MAX(depth), 0) FROM totals_stage WHERE ns = ?1"));
    st.bind(1, ns);
    ORVO_CHECK(st.step());
    s.depth = st.int64(0);
    if (s.depth <= 0) s.phase = 3;
    ORVO_CHECK(save(c, ns, s));
    return TotalsStep{};
  }
  std::vector<std::optional<std::string>> parents;
  std::vector<std::string> lookup;
  for (const auto& r : batch) {
    parents.push_back(parent_path(r.path));
    if (parents.back()) lookup.push_back(*parents.back());
  }
  std::unordered_map<std::string, std::int64_t> parent_ids;
  if (!lookup.empty()) {
    ORVO_TRY(st, c.prepare("SELECT path, id FROM dirs WHERE ns = ?1 AND path IN (SELECT value FROM json_each(?2))"));
    st.bind_all(ns, paths_json(lookup));
    for (;;) {
      ORVO_TRY(more, st.step());
      if (!more) break;
      parent_ids.emplace(std::string(st.text(0)), st.int64(1));
    }
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto& r = batch[i];
    // Stays unset when the folder has no parent path or the parent has no row; phase 2 reads only
    // rows that have a parent.
    std::optional<std::int64_t> parent;
    if (parents[i]) {
      if (auto it = parent_ids.find(*parents[i]); it != parent_ids.end()) parent = it->second;
    }
    ORVO_TRY(ins, c.prepare("INSERT INTO totals_stage (dir, ns, parent, bytes, files, folders, depth)\n"
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    ORVO_CHECK(ins.bind_all(r.id, ns, parent, r.bytes, r.files, r.folders, slash_count(r.path)).run());
  }
  s.cursor = batch.back().id;
  ORVO_CHECK(save(c, ns, s));
  return TotalsStep{};
}

// Phase 2: one batch of the current level added into its parents.
Result<TotalsStep> roll_up(Connection& c, std::int64_t ns, State& s) {
  if (s.depth <= 0) {
    s.phase = 3;
    s.cursor = 0;
    ORVO_CHECK(save(c, ns, s));
    return TotalsStep{};
  }
  // Grouped so that siblings in a batch cost one update: "a/b/" with 10 bytes and "a/c/" with 20
  // add 30 to "a/" at once. Children spread over several batches add to the parent once per batch.
  std::map<std::int64_t, TotalsDelta> sums;
  std::int64_t last = -1;
  {
    ORVO_TRY(st, c.prepare("SELECT dir, parent, bytes, files, folders FROM totals_stage\n"
                           "WHERE ns = ?1 AND depth = ?2 AND dir > ?3 AND parent IS NOT NULL\n"
                           "ORDER BY dir\n"
                           "LIMIT ?4"));
    st.bind_all(ns, s.depth, s.cursor, kRebuildBatch);
    for (;;) {
      ORVO_TRY(more, st.step());
      if (!more) break;
      auto& sum = sums[st.int64(1)];
      sum.bytes = sat_add(sum.bytes, st.int64(2));
      sum.files += st.int64(3);
      // The child folder itself is not added here, because its own entry was already counted in
      // the parent's direct sums.
      sum.folders += st.int64(4);
      last = st.int64(0);
    }
  }
  // Nothing was read, so this level is used up and the one above it has its full sums. Moving up
  // any earlier would pass on incomplete ones.
  if (last < 0) {
    s.depth -= 1;
    s.cursor = 0;
    if (s.depth <= 0) s.phase = 3;
    ORVO_CHECK(save(c, ns, s));
    return TotalsStep{};
  }
  for (const auto& [parent, sum] : sums) {
    ORVO_TRY(up, c.prepare("UPDATE totals_stage SET bytes = bytes + ?1, files = files + ?2, folders = folders + ?3 "
                           "WHERE dir = ?4"));
    ORVO_CHECK(up.bind_all(sum.bytes, sum.files, sum.folders, parent).run());
  }
  s.cursor = last;
  ORVO_CHECK(save(c, ns, s));
  return TotalsStep{};
}

// Ends a pass: either records the result or, when the stamp moved, starts again. Both deletes come
// before the save below, which would otherwise lose its new row.
Result<TotalsStep> finish(Connection& c, std::int64_t ns, State& s) {
  ORVO_TRY(stamp, totals_stamp(c, ns));
  ORVO_TRY(running, has_index_run(c, ns));
  ORVO_CHECK(run_ns(c, "DELETE FROM totals_stage WHERE ns = ?1", ns));
  ORVO_CHECK(run_ns(c, "DELETE FROM totals_rebuild WHERE ns = ?1", ns));
  // No total changed since the pass began. The totals still count as exact only if has_index_run
  // answers false.
  if (stamp == s.seen) {
    ORVO_TRY(st, c.prepare("UPDATE namespaces SET totals_exact = ?1 WHERE id = ?2"));
    ORVO_CHECK(st.bind_all(running ? 0 : 1, ns).run());
    return TotalsStep{true, !running};
  }
  // With passes starting at 0, restarts are made with 1, 2 and 3, so a namespace under constant
  // change gets at most four passes before the rebuild ends as not exact.
  if (s.passes + 1 <= 3) {
    s = State{1, 0, 0, stamp, s.passes + 1};
    ORVO_CHECK(save(c, ns, s));
    return TotalsStep{};
  }
  ORVO_CHECK(run_ns(c, "UPDATE namespaces SET totals_exact = 0 WHERE id = ?1", ns));
  return TotalsStep{true, false};
}

// Phase 3: one batch of staged sums written to the folders.
Result<TotalsStep> apply(Connection& c, std::int64_t ns, State& s) {
  // Checked in each step before writing, so that stale sums stop being copied as soon as a change
  // shows. finish reads the same stamp in this transaction and takes its restart or give-up
  // branch.
  ORVO_TRY(stamp, totals_stamp(c, ns));
  if (stamp != s.seen) return finish(c, ns, s);
  struct Row {
    std::int64_t dir, bytes, files, folders;
  };
  std::vector<Row> batch;
  {
    ORVO_TRY(st, c.prepare("SELECT dir, bytes, files, folders FROM totals_stage\n"
                           "WHERE ns = ?1 AND dir > ?2\n"
                           "ORDER BY dir\n"
                           "LIMIT ?3"));
    st.bind_all(ns, s.cursor, kRebuildBatch);
    for (;;) {
      ORVO_TRY(more, st.step());
      if (!more) break;
      batch.push_back({st.int64(0), st.int64(1), st.int64(2), st.int64(3)});
    }
  }
  if (batch.empty()) return finish(c, ns, s);
  for (const auto& r : batch) {
    ORVO_TRY(up, c.prepare("UPDATE dirs SET bytes = ?1, files = ?2, folders = ?3 WHERE id = ?4"));
    ORVO_CHECK(up.bind_all(r.bytes, r.files, r.folders, r.dir).run());
  }
  s.cursor = batch.back().dir;
  ORVO_CHECK(save(c, ns, s));
  return TotalsStep{};
}

}  // namespace

// The counter that add_totals_delta raises with each change. A namespace without a row is an
// error, not a stamp of 0.
Result<std::int64_t> totals_stamp(Connection& c, std::int64_t ns) {
  auto read = [&]() -> Result<std::int64_t> {
    ORVO_TRY(st, c.prepare("SELECT totals_stamp FROM namespaces WHERE id = ?1"));
    st.bind(1, ns);
    ORVO_TRY(row, st.step());
    if (!row) return fail("query returned no rows");
    return st.int64(0);
  };
  auto r = read();
  if (!r) return std::unexpected(std::move(r.error()).context("reading the totals stamp"));
  return r;
}

// Runs one step; the caller repeats it until `done`. A call after that finds no stored state and
// begins a new rebuild.
Result<TotalsStep> rebuild_totals_step(Connection& c, std::int64_t ns) {
  TotalsStep out;
  auto r = write_transaction(c, ns, [&](search::NameChanges&) -> Result<void> {
    State s;
    bool found = false;
    {
      ORVO_TRY(st, c.prepare("SELECT phase, cursor, depth, seen, passes FROM totals_rebuild WHERE ns = ?1"));
      st.bind(1, ns);
      ORVO_TRY(row, st.step());
      if (row) {
        s = State{st.int64(0), st.int64(1), st.int64(2), st.int64(3), st.int64(4)};
        found = true;
      }
    }
    // A fresh start: leftover stage rows go first, and the stamp is read before any folder is
    // summed, so later changes are noticed. The totals count as not exact until finish says
    // otherwise.
    if (!found) {
      ORVO_CHECK(run_ns(c, "DELETE FROM totals_stage WHERE ns = ?1", ns));
      ORVO_TRY(stamp, totals_stamp(c, ns));
      ORVO_CHECK(run_ns(c, "UPDATE namespaces SET totals_exact = 0 WHERE id = ?1", ns));
      s = State{1, 0, 0, stamp, 0};
      ORVO_CHECK(save(c, ns, s));
    }
    Result<TotalsStep> step = s.phase == 1 ? stage(c, ns, s) : s.phase == 2 ? roll_up(c, ns, s) : apply(c, ns, s);
    if (!step) return std::unexpected(std::move(step.error()));
    // Handed to the caller only if the commit below succeeds as well.
    out = *step;
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

db::Reply<TotalsStep> rebuild_totals_step_job(const db::Database& db, std::int64_t ns) {
  return db.submit_write([ns](Connection& c) { return rebuild_totals_step(c, ns); });
}

}  // namespace orvo::store
