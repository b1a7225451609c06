/*
 * Reports folder totals and the index state of a namespace, and marks a namespace stale. Totals
 * are read as stored in dirs, never summed up here, so both reports carry the totals_exact flag
 * along with the numbers. A row in index_runs means a run is in progress: folder_totals then
 * reports pending, and index_status takes its object count from the run.
 */
#include "store/totals.h"

#include <algorithm>
#include <unordered_set>

#include "store/paths.h"
#include "store/rows.h"

namespace orvo::store {

Result<bool> totals_exact(Connection& c, std::int64_t ns) {
  // A lambda, so that every early return inside it passes the one place below that adds the
  // context.
  auto read = [&]() -> Result<bool> {
    ORVO_TRY(st, c.prepare("SELECT totals_exact FROM namespaces WHERE id = ?1"));
    st.bind(1, ns);
    ORVO_TRY(row, st.step());
    if (!row) return fail("query returned no rows");
    return st.int64(0) != 0;
  };
  auto r = read();
  if (!r) return std::unexpected(std::move(r.error()).context("reading totals_exact"));
  return r;
}

// A child without a row is left out of the report, while a base without one leaves its totals at
// zero.
Result<FolderTotalsReport> folder_totals(Connection& c, std::int64_t ns, std::string_view base,
                                         const std::vector<std::string>& children) {
  FolderTotalsReport out;
  ORVO_TRY(exact, totals_exact(c, ns));
  out.totals_exact = exact;
  {
    ORVO_TRY(st, c.prepare("SELECT (EXISTS (SELECT 1 FROM index_runs WHERE ns = ?1)\n"
                           "OR EXISTS (SELECT 1 FROM totals_rebuild WHERE ns = ?1))"));
    st.bind(1, ns);
    ORVO_TRY(row, st.step());
    out.pending = row && st.int64(0) != 0;
  }
  std::vector<std::string> paths;
  paths.reserve(children.size() + 1);
  paths.emplace_back(base);
  paths.insert(paths.end(), children.begin(), children.end());
  // A folder of many folders stays linear.
  const std::unordered_set<std::string_view> wanted(children.begin(), children.end());
  // The paths travel as one JSON array, so the statement text and its two parameters stay the same
  // for any number of children. A path given twice still yields one row.
  ORVO_TRY(st, c.prepare("SELECT path, bytes, files, folders FROM dirs\n"
                         "WHERE ns = ?1 AND path IN (SELECT value FROM json_each(?2))"));
  st.bind_all(ns, paths_json(paths));
  for (;;) {
    ORVO_TRY(row, st.step());
    if (!row) break;
    const std::string_view path = st.text(0);
    if (path == base) {
      out.bytes = st.int64(1);
      out.files = st.int64(2);
      out.folders = st.int64(3);
    }
    // Not an else: a base that is also among the children is reported in both places.
    if (wanted.contains(path)) {
      out.children.push_back({std::string(path), st.int64(1), st.int64(2), st.int64(3)});
    }
  }
  return out;
}

Result<IndexStatus> index_status(Connection& c, std::int64_t ns) {
  IndexStatus out;
  {
    ORVO_TRY(st, c.prepare("SELECT indexed_at FROM namespaces WHERE id = ?1"));
    st.bind(1, ns);
    ORVO_TRY(row, st.step());
    if (!row) return fail("query returned no rows");
    out.indexed_at = st.opt_int64(0);
  }
  {
    ORVO_TRY(st, c.prepare("SELECT gen, started_at, objects FROM index_runs WHERE ns = ?1"));
    st.bind(1, ns);
    ORVO_TRY(row, st.step());
    // The last field, pending_shards, is filled in below.
    if (row) out.run = RunStatus{st.int64(0), st.int64(1), st.int64(2), 0};
  }
  if (out.run) {
    ORVO_TRY(st, c.prepare("SELECT COUNT(*) FROM index_shards WHERE ns = ?1 AND done = 0"));
    st.bind(1, ns);
    ORVO_CHECK(st.step());
    out.run->pending_shards = st.int64(0);
    // During a run the count is the run's own progress; otherwise the namespace's rows are
    // counted, which costs more the larger it is.
    out.objects = out.run->objects;
  } else {
    ORVO_TRY(st, c.prepare("SELECT COUNT(*) FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = ?1"));
    st.bind(1, ns);
    ORVO_CHECK(st.step());
    out.objects = st.int64(0);
  }
  ORVO_TRY(exact, totals_exact(c, ns));
  out.totals_exact = exact;
  return out;
}

Result<void> lower_indexed_at(Connection& c, std::int64_t ns, std::int64_t t) {
  // The test keeps the subtraction from overflowing for a `t` near INT64_MIN. Otherwise t = 100000
  // gives 78400.
  const std::int64_t stamp = t < INT64_MIN + kStaleBy ? INT64_MIN : t - kStaleBy;
  // The stamp only ever goes down: with 78400, an indexed_at of 90000 is lowered and one of 70000
  // stays.
  ORVO_TRY(st, c.prepare("UPDATE namespaces SET indexed_at = ?1"
                         " WHERE id = ?2 AND (indexed_at IS NULL OR indexed_at > ?1)"));
  ORVO_CHECK(st.bind_all(stamp, ns).run());
  // Marked stale during a folder move: the move's end must not make the
  // index fresh again (store/holds.h).
  ORVO_TRY(holds, c.prepare("UPDATE index_holds SET indexed_before = lowered_to WHERE ns = ?1"));
  // Runs even if the update above changed nothing; without a hold it matches no row, which is no
  // error.
  ORVO_CHECK(holds.bind_all(ns).run());
  return {};
}

}  // namespace orvo::store
