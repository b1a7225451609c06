/*
 * Appends to, prunes and reads the change journal. A reader polls with its last id, gets a page of
 * rows and the id to continue from, then has the rows resolved into index entries or namespaces to
 * reload. The functions taking a Connection do the work; those taking a Database submit them as
 * read or write jobs.
 */
#include "store/changes.h"

#include <utility>

#include "store/rows.h"

namespace orvo::store {

Result<void> record_change(db::Connection& c, std::int64_t ns, std::string_view path, std::string_view kind,
                           std::int64_t at) {
  ORVO_TRY(st, c.prepare("INSERT INTO changes (ns, path, kind, at) VALUES (?1, ?2, ?3, ?4)"));
  ORVO_CHECK(st.bind_all(ns, path, kind, at).run());
  return {};
}

Result<void> prune_changes_at(db::Connection& c, std::int64_t now) {
  // Clamped because the subtraction would overflow for a `now` near INT64_MIN. The delete below is
  // strict: with now = 100000 the cut is 13600, and a row at 13600 stays.
  const std::int64_t cut = now < INT64_MIN + kJournalKeep ? INT64_MIN : now - kJournalKeep;
  ORVO_TRY(st, c.prepare("DELETE FROM changes WHERE at < ?1"));
  ORVO_CHECK(st.bind(1, cut).run());
  return {};
}

db::Reply<void> prune_changes(const db::Database& db, std::int64_t now) {
  return db.submit_write([now](db::Connection& c) -> Result<void> {
    ORVO_CHECK(prune_changes_at(c, now));
    return Result<void>{};
  });
}

}  // namespace orvo::store

namespace orvo::db_jobs {

Result<std::int64_t> read_changes_max_id(db::Connection& c) {
  // COALESCE turns the NULL of an empty journal into 0.
  ORVO_TRY(st, c.prepare("SELECT COALESCE(MAX(id), 0) FROM changes"));
  ORVO_TRY(row, st.step());
  if (!row) return std::int64_t{0};
  return st.int64(0);
}

Result<ChangeBatch> read_changes_since(db::Connection& c, std::int64_t last, std::size_t page) {
  ChangeBatch out;
  ORVO_TRY(max_id, read_changes_max_id(c));
  out.max_id = max_id;
  // The common idle poll ends here with one single-value query.
  if (last >= max_id) return out;
  ORVO_TRY(st, c.prepare("SELECT id, ns, path, kind FROM changes WHERE id > ?1 ORDER BY id LIMIT ?2"));
  st.bind_all(last, static_cast<std::int64_t>(page));
  for (;;) {
    ORVO_TRY(row, st.step());
    if (!row) break;
    out.rows.push_back(store::Change{st.int64(0), st.int64(1), std::string(st.text(2)), std::string(st.text(3))});
  }
  // With page 3, last 4 and ids 5 to 9 waiting, rows hold 5, 6, 7 and max_id drops from 9 to 7;
  // otherwise 8 and 9 would be skipped. The page > 0 test keeps back() off an empty vector.
  if (page > 0 && out.rows.size() == page) out.max_id = out.rows.back().id;
  return out;
}

Result<ResolvedChanges> read_resolved_changes(db::Connection& c, const std::vector<store::Change>& rows) {
  ResolvedChanges out;
  // One read snapshot for the page: a lookup outside a transaction opens
  // and closes one of its own, which costs more than the lookup itself.
  ORVO_TRY(snapshot, db::Transaction::begin(c, db::Transaction::Mode::Deferred));
  for (const auto& change : rows) {
    if (change.kind == "delete") {
      out.reload.push_back(change.ns);
      continue;
    }
    ORVO_TRY(found, store::find_object(c, change.ns, change.path));
    if (found) {
      // The name is taken from the index row, not from the journal's path.
      out.found.push_back(ResolvedName{change.ns, std::move(found->name), found->id, found->dir});
    } else {
      out.reload.push_back(change.ns);
    }
  }
  ORVO_CHECK(snapshot.commit());
  return out;
}

db::Reply<std::int64_t> changes_max_id(const db::Database& db) {
  return db.submit_read([](db::Connection& c) { return read_changes_max_id(c); });
}

db::Reply<ChangeBatch> changes_since(const db::Database& db, std::int64_t last) {
  return db.submit_read([last](db::Connection& c) { return read_changes_since(c, last); });
}

db::Reply<ResolvedChanges> resolve_changes(const db::Database& db, std::vector<store::Change> rows) {
  // The job owns the rows, so the caller's vector need not outlive this call.
  return db.submit_read([rows = std::move(rows)](db::Connection& c) { return read_resolved_changes(c, rows); });
}

}  // namespace orvo::db_jobs
